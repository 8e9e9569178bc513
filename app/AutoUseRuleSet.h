#pragma once

#include <cstdint>
#include <unordered_set>

#include <wx/hashmap.h> // for wxStringHash, wxStringEqual
#include <wx/string.h>

#include "ClientRegistry.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

class Application;
class ConfigurationStore;

// Whether auto-use rules are on, answered from one set of the "/AutoShare"
// keys that hold "1" instead of a read of the configuration per rule.
//
// Every device report asks five rules, and so does every device line of
// "LIST" and "GET CLIENT STATE"; a read of the file's tree costs far more
// than the rest of such a line. The set is taken again from the
// configuration whenever the configuration has changed since (its change
// stamp moved, which it also does for another store), so the answers are
// always those that reads of the keys would give (AutoUseRuleKeys).
//
// The keys are matched without regard to case, as the configuration
// matches them. Any thread; each call holds the set's lock for its run.
class AutoUseRuleSet {
public:
    // The five rules that can cover one device (see AutoUseRuleKeys), as
    // the local interface reports them.
    using DeviceRules = ClientRegistry::AutoUse;

    AutoUseRuleSet() = default;

    AutoUseRuleSet(const AutoUseRuleSet&) = delete;
    AutoUseRuleSet& operator=(const AutoUseRuleSet&) = delete;
    AutoUseRuleSet(AutoUseRuleSet&&) = delete;
    AutoUseRuleSet& operator=(AutoUseRuleSet&&) = delete;

    // The rules of the device with these ids at address on the server of
    // serverKey (LocalApplication::qualifiedServerKey). store is the
    // application's configuration, or null when none is open: then the
    // keys are read through application, as before.
    [[nodiscard]] DeviceRules deviceRules(Application& application, ConfigurationStore* store,
        const wxString& serverKey, std::uint16_t productId, std::uint16_t vendorId, std::uint32_t address)
        QV_EXCLUDES(mutex_);
    // Only the server's own rule.
    [[nodiscard]] bool serverRule(Application& application, ConfigurationStore* store, const wxString& serverKey)
        QV_EXCLUDES(mutex_);

private:
    void refresh(ConfigurationStore& store) QV_REQUIRES(mutex_);
    [[nodiscard]] bool contains(const wxString& lowerName) const QV_REQUIRES(mutex_);

    // lock order: after the registry's lock (the listings ask under it),
    // before the configuration's, which refresh takes.
    Mutex mutex_;
    // The store's stamp when the set was taken; 0 before the first time.
    std::uint64_t changeStamp_ QV_GUARDED_BY(mutex_) = 0;
    // Lower-case names of the keys of "/AutoShare" whose value is "1".
    std::unordered_set<wxString, wxStringHash, wxStringEqual> on_ QV_GUARDED_BY(mutex_);
};
