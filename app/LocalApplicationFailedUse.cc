// What LocalApplication does when a server refuses a use: tell the user,
// retry an automatic use the server failed, or switch off the rules that
// would only repeat a refused one.
#include "LocalApplication.h"

#include <climits> // for INT_MIN, INT_MAX
#include <initializer_list>

#include <wx/log.h>

#include "AutoUseRuleKeys.h"
#include "BindAckEvent.h"
#include "Bus.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "Language.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"
#include "TextRules.h"

namespace {

// The bind-acknowledge codes handled here; any other is only switched off.
constexpr std::int32_t kBindFailed = 1; // the server failed while binding
constexpr std::int32_t kNotAuthorized = 4; // also every status without a code of its own
constexpr std::int32_t kNeedsPassword = 6;
constexpr std::int32_t kNeedsUserAndPassword = 7;

constexpr std::int64_t kStyleOkError = 516; // OK button, error icon
constexpr int kDefaultRetryDelaySeconds = 2;

// "/General/RetryAutoUseDelaySec" as the C library reads a number; 0, or
// text without a number, means the default, so a failing server is never
// asked again at once unless a negative value says so.
int retryDelaySeconds(Application& application)
{
    const std::int64_t value
        = leadingInteger(application.configReadString("/General/RetryAutoUseDelaySec", "2"));
    if (value == 0)
        return kDefaultRetryDelaySeconds;
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// Puts the texts in place of the "%s" of a translated message, in order.
// The texts are not read as formats, so a device or server name can hold
// any character.
wxString fillTexts(const wxString& format, std::initializer_list<wxString> texts)
{
    wxString out;
    auto text = texts.begin();
    for (std::size_t i = 0; i < format.length(); ++i) {
        if (format[i] == '%' && i + 1 < format.length() && format[i + 1] == 's' && text != texts.end()) {
            out += *text++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void showError(const wxString& message)
{
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent(message, kStyleOkError));
}

} // namespace

void LocalApplication::handleBindAckFailed(const BindAckEvent& event)
{
    const std::uint32_t address = event.address;
    const std::uint16_t connectionId = event.connectionId;
    const std::int32_t code = event.code;
    if (address == 0) {
        showError(fillTexts(translate("ERROR_USING_DEVICE"), { wxString() }));
        return;
    }
    bool allOn = false;
    bool serverOn = false;
    wxString host;
    wxString product;
    {
        const auto found = registry_.findDevice(connectionId, address);
        if (found) {
            const ConnectionEvent& connection = found->connection;
            const DeviceEvent* device = &found->device;
            const AutoUseRuleKeys keys(
                serverKeyOf(connection), device->idProduct, device->idVendor, device->address);
            allOn = AutoUseRuleKeys::isOn(*this, keys.all);
            serverOn = AutoUseRuleKeys::isOn(*this, keys.server);
            const bool devicePortOn = AutoUseRuleKeys::isOn(*this, keys.devicePort);
            const bool deviceOn = AutoUseRuleKeys::isOn(*this, keys.device);
            const bool portOn = AutoUseRuleKeys::isOn(*this, keys.port);
            const bool underARule = allOn || serverOn || devicePortOn || deviceOn || portOn;
            // A saved password may still open the device: the rules stand
            // until it too is refused.
            const bool passwordSaved = (code == kNeedsPassword || code == kNeedsUserAndPassword)
                && !getPresavedPassword(address, connectionId).empty();
            if (underARule && !passwordSaved) {
                if (code == kBindFailed) {
                    // The server's own trouble, which may pass: try again
                    // later, for as long as the rule stands.
                    startDelayedAutoUse(address, connectionId, retryDelaySeconds(*this));
                    QV_LOG_INFO(
                        "Retrying to use device at address %u on server %s (%s:%u), the previous bind "
                        "failed with an error (see server log)",
                        address, connection.serverName, connection.host,
                        static_cast<unsigned>(connection.port));
                    return;
                }
                // A refusal would only repeat. A server-wide rule stays when
                // just this device is not ours to use.
                if (code != kNotAuthorized) {
                    AutoUseRuleKeys::write(*this, keys.all, "0");
                    AutoUseRuleKeys::write(*this, keys.server, "0");
                }
                AutoUseRuleKeys::write(*this, keys.devicePort, "0");
                AutoUseRuleKeys::write(*this, keys.device, "0");
                AutoUseRuleKeys::write(*this, keys.port, "0");
                host = connection.host;
                product = device->product;
            }
        }
    }
    switch (code) {
    case kBindFailed:
        showError(fillTexts(translate("ERROR_USING_DEVICE"), { wxString() }));
        break;
    case kNotAuthorized:
        if (!allOn && !serverOn)
            showError(translate("NOT_AUTHORIZED"));
        else
            QV_LOG_INFO("%s", fillTexts(translate("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"), { host, product }));
        break;
    case kNeedsPassword:
    case kNeedsUserAndPassword:
        // A password typed for the device was just refused: it must not be
        // saved by a later use that succeeds without it.
        dropPendingPassword(address, connectionId);
        sendPresavedPassword(address, connectionId, code);
        break;
    default:
        // In use by another client (8) and unknown codes: nothing to tell.
        break;
    }
}
