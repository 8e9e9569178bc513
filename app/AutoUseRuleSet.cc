#include "AutoUseRuleSet.h"

#include <charconv>

#include "AutoUseRuleKeys.h"
#include "ConfigurationStore.h"
#include "MutexLock.h"

namespace {

const wxString kGroup = "/AutoShare";

// Appends the number in decimal, as "%d" and "%u" write it, without the
// toolkit's formatter and its scratch buffer.
void appendDecimal(wxString& text, long long value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
}

} // namespace

AutoUseRuleSet::DeviceRules AutoUseRuleSet::deviceRules(Application& application, ConfigurationStore* store,
    const wxString& serverKey, std::uint16_t productId, std::uint16_t vendorId, std::uint32_t address)
{
    DeviceRules rules;
    if (!store) {
        const AutoUseRuleKeys keys(serverKey, productId, vendorId, address);
        rules.devicePort = AutoUseRuleKeys::isOn(application, keys.devicePort);
        rules.device = AutoUseRuleKeys::isOn(application, keys.device);
        rules.port = AutoUseRuleKeys::isOn(application, keys.port);
        rules.server = AutoUseRuleKeys::isOn(application, keys.server);
        rules.all = AutoUseRuleKeys::isOn(application, keys.all);
        return rules;
    }
    MutexLock lock(mutex_);
    refresh(*store);
    // Nothing on, the common case: no name need be made.
    if (on_.empty())
        return rules;
    // The names of AutoUseRuleKeys under "/AutoShare/", in lower case; the
    // numbers have no case.
    const wxString server = serverKey.Lower();
    wxString device = server;
    device += '.';
    appendDecimal(device, productId);
    device += '.';
    appendDecimal(device, vendorId);
    wxString devicePort = device;
    devicePort += '.';
    appendDecimal(devicePort, address);
    wxString port = server;
    port += '.';
    appendDecimal(port, address);
    rules.devicePort = contains(devicePort);
    rules.device = contains(device);
    rules.port = contains(port);
    // A server without a key has no rule of its own.
    rules.server = !server.empty() && contains(server);
    rules.all = contains("all");
    return rules;
}

bool AutoUseRuleSet::serverRule(Application& application, ConfigurationStore* store, const wxString& serverKey)
{
    if (!store)
        return AutoUseRuleKeys::isOn(application, AutoUseRuleKeys::serverKeyFor(serverKey));
    if (serverKey.empty())
        return false;
    MutexLock lock(mutex_);
    refresh(*store);
    return !on_.empty() && contains(serverKey.Lower());
}

bool AutoUseRuleSet::contains(const wxString& lowerName) const
{
    return on_.find(lowerName) != on_.end();
}

void AutoUseRuleSet::refresh(ConfigurationStore& store)
{
    // Asked before the keys are read: a change made meanwhile moves the
    // stamp again, and the next call reads them anew.
    const std::uint64_t stamp = store.changeStamp();
    if (changeStamp_ == stamp)
        return;
    on_.clear();
    for (const wxString& name : store.keysWithValue(kGroup, "1"))
        on_.insert(name.Lower());
    changeStamp_ = stamp;
}
