/*
 * Posts a failed bind acknowledgement on the bus and compares everything the application does
 * about it. Each table row sets up connection 1, perhaps a device, the sharing rules and two
 * settings; the one test body then posts the row's code and checks the error box, the five rules,
 * the retry, the log and the password step in turn. A field left at its default is mostly a check
 * too: no message means no box may appear, no retry field means no use request, and rules not
 * listed must keep their text. A null log line alone leaves its subject unchecked.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BindAckEvent.h"
#include "Bus.h"
#include "MessageBoxEvent.h"
#include "RequestDevicePasswordPayload.h"
#include "UseFlowFixture.h"

namespace {

using namespace std::chrono_literals;

// The five rules of the stick at address 7 of server SER1.
constexpr const char* kAll = "/AutoShare/All";
constexpr const char* kServer = "/AutoShare/SER1";
constexpr const char* kDevicePort = "/AutoShare/SER1.21863.1921.7";
constexpr const char* kDevice = "/AutoShare/SER1.21863.1921";
constexpr const char* kPort = "/AutoShare/SER1.7";
// The text key() is expected to give for a rule without an entry, which keeps a missing rule
// distinct from one set to "0".
constexpr const char* kAbsent = "<absent>";

// Compared as a whole, so the line break at the end counts.
constexpr const char* kErrorUsing = "There was a error using this device.\n";
constexpr const char* kNotAuthorized = "You are not authorized to access this device.";

using Keys = std::vector<std::pair<const char*, const char*>>;

// The rows use designated initializers, which must follow the order of declaration here; moving a
// field means reordering the rows that set it.
struct FailedUseRow {
    const char* name;
    // The result code carried by the acknowledgement. The table covers 1, 3, 4, 6, 7 and 8, all of
    // them failures.
    std::int32_t code;
    // Zero stands for an acknowledgement that names no device; such a row expects the general
    // error even with code 4 and a rule set.
    std::uint32_t address = 7;
    // When false the device is not announced before the acknowledgement, and a refusal then has no
    // device rules to switch off.
    bool deviceKnown = true;
    Keys before = {}; // rules set before the acknowledgement
    const char* retrySetting = nullptr; // "/General/RetryAutoUseDelaySec", absent when null
    const char* saved = nullptr; // "/General/PresavedPasswords", absent when null
    // What comes of it.
    std::optional<std::string> message = std::nullopt; // the one error box, if any
    // Laid over the rules in "before": a listed rule replaces or adds its entry.
    Keys after = {}; // the five rules afterwards; unlisted ones as before
    // The wait expected ahead of the retry; setting it also says that a retry is expected at all.
    std::optional<std::chrono::seconds> retryWait = std::nullopt;
    // Needed beside retryWait, because an empty retryWait by itself means that no retry may
    // happen.
    bool retriedAtOnce = false; // retried, without a wait
    // May be just a part of the line; null skips the check.
    const char* logLine = nullptr;
    // The password step's outcome: the user asked (with the user-name flag),
    // or the saved password sent.
    std::optional<std::uint8_t> passwordAsked = std::nullopt;
    // The text expected to go out, which is the part after the comma in "saved".
    const char* passwordSent = nullptr;
};

// Found by GoogleTest through the argument's type, so that a failing case prints its name instead
// of the raw bytes of the row.
void PrintTo(const FailedUseRow& row, std::ostream* out)
{
    *out << row.name;
}

class FailedUseTest : public UseFlowFixture, public ::testing::WithParamInterface<FailedUseRow> { };

TEST_P(FailedUseTest, eachCodeTellsTheUserAndChangesTheRulesAsItShould)
{
    // Connection, device and settings must all be in place before the acknowledgement is posted,
    // since the outcome depends on each of them.
    const FailedUseRow& row = GetParam();
    connect(1);
    if (row.deviceKnown)
        device(1, 7, DeviceEvent::kStateAttached);
    for (const auto& [k, value] : row.before)
        setKey(k, value);
    if (row.retrySetting)
        setKey("/General/RetryAutoUseDelaySec", row.retrySetting);
    if (row.saved)
        setKey("/General/PresavedPasswords", row.saved);

    // The single event under test; the checks below look at what it has left behind once settle()
    // returns.
    Bus::post(BUS_BIND_ACK, BindAckEvent(row.address, 1, row.code));
    settle();

    const auto boxes = posted->records<MessageBoxEvent>(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX);
    if (row.message) {
        // An assertion that ends the test, because the next lines read the first element.
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].message, wxString::FromUTF8(*row.message));
        EXPECT_EQ(boxes[0].style, 516);
    } else {
        EXPECT_TRUE(boxes.empty());
    }

    // Builds the full expectation from both lists. With "All" and the port rule at "1" before and
    // kDeviceRulesOff after, "All" stays "1", the server rule stays absent, and the
    // device-and-port, device and port rules are "0".
    Keys expected = row.before;
    // Not a structured binding: clang 14 (the ThreadSanitizer build) cannot
    // capture one in the lambda.
    for (const auto& change : row.after) {
        // One side is made a std::string so that the characters are compared and not the two
        // pointers.
        const auto found = std::find_if(expected.begin(), expected.end(),
            [&](const auto& entry) { return std::string(entry.first) == change.first; });
        if (found != expected.end())
            found->second = change.second;
        else
            expected.emplace_back(change.first, change.second);
    }
    // Goes through all five rules and not just the expected ones, so a rule written by mistake
    // shows up as a value where kAbsent was expected.
    for (const char* k : { kAll, kServer, kDevicePort, kDevice, kPort }) {
        const auto found = std::find_if(expected.begin(), expected.end(),
            [&](const auto& entry) { return std::string(entry.first) == k; });
        EXPECT_EQ(key(k), found == expected.end() ? kAbsent : found->second) << k;
    }

    if (row.retryWait || row.retriedAtOnce) {
        // The retry is waited for here, as it may arrive after settle() has returned.
        ASSERT_TRUE(pumpUntil([&] { return posted->count(BUS_USE_DEVICE) == 1; }));
        EXPECT_EQ(posted->records<QualifiedAddressPayload>(BUS_USE_DEVICE)[0], at(7, 1));
        // For a retry at once the list of waits must be empty; a wait of zero seconds would fail.
        EXPECT_EQ(delays(),
            row.retryWait ? std::vector<std::chrono::seconds> { *row.retryWait }
                          : std::vector<std::chrono::seconds> {});
    } else {
        // Holds just for what was posted by the end of settle(); nothing is pumped any further
        // here.
        EXPECT_EQ(posted->count(BUS_USE_DEVICE), 0U);
    }

    if (row.logLine) {
        EXPECT_TRUE(log.contains(row.logLine)) << row.logLine;
    }
    const auto asked = posted->records<RequestDevicePasswordPayload>(BUS_REQUEST_DEVICE_PASSWORD);
    if (row.passwordAsked) {
        ASSERT_EQ(asked.size(), 1U);
        EXPECT_EQ(asked[0].address, row.address);
        EXPECT_EQ(asked[0].connectionId, 1);
        // Despite its name the field carries the user-name flag in these rows: 0 for code 6, 1 for
        // code 7.
        EXPECT_EQ(asked[0].wrongPassword, *row.passwordAsked);
    } else {
        EXPECT_TRUE(asked.empty());
    }
    const auto sent = posted->records<AddressConnIdStringPayload>(BUS_USE_DEVICE_WITH_PASSWORD);
    if (row.passwordSent) {
        // Asking and sending are checked independently, so a row that expects one of them also
        // proves that the other did not happen.
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0], AddressConnIdStringPayload(row.address, 1, row.passwordSent));
    } else {
        EXPECT_TRUE(sent.empty());
    }
}

// Rules that had no entry before are expected to be written as "0" as well: the row with code 8
// sets just the port rule and ends with five entries.
const Keys kEveryRuleOff
    = { { kAll, "0" }, { kServer, "0" }, { kDevicePort, "0" }, { kDevice, "0" }, { kPort, "0" } };
// Leaves out the "All" and server rules, which a refusal for one device must not change.
const Keys kDeviceRulesOff = { { kDevicePort, "0" }, { kDevice, "0" }, { kPort, "0" } };
const char* const kRetryLine
    = "Retrying to use device at address 7 on server server (10.0.0.1:7575), the previous "
      "bind failed with an error (see server log)";

// The rows pin some borders. A rule is in force with the text "1"; "true" and " 1" do not count.
// Retry delays of "0" and "x" both give 2 s, "9" gives 9 s, and "-5" retries without a wait. A
// password saved for "SER1.70" does not serve the device "SER1.7". The row names become test
// names, so they must be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LocalApplication, FailedUseTest,
    ::testing::Values(FailedUseRow { .name = "noAddressShowsTheErrorWhateverTheCode",
                          .code = 4,
                          .address = 0,
                          .before = { { kAll, "1" } },
                          .message = kErrorUsing },
        FailedUseRow { .name = "serverFailureWithoutRuleShowsTheError", .code = 1, .message = kErrorUsing },
        FailedUseRow { .name = "serverFailureUnderARuleRetriesAfterTwoSeconds",
            .code = 1,
            .before = { { kPort, "1" } },
            .retryWait = 2s,
            .logLine = kRetryLine },
        FailedUseRow { .name = "retryDelayZeroMeansTwo",
            .code = 1,
            .before = { { kAll, "1" } },
            .retrySetting = "0",
            .retryWait = 2s },
        FailedUseRow { .name = "retryDelayTextMeansTwo",
            .code = 1,
            .before = { { kAll, "1" } },
            .retrySetting = "x",
            .retryWait = 2s },
        FailedUseRow { .name = "retryDelayAsConfigured",
            .code = 1,
            .before = { { kDevice, "1" } },
            .retrySetting = "9",
            .retryWait = 9s },
        FailedUseRow { .name = "negativeRetryDelayRetriesAtOnce",
            .code = 1,
            .before = { { kDevice, "1" } },
            .retrySetting = "-5",
            .retriedAtOnce = true },
        FailedUseRow { .name = "ruleTextTrueIsNotInForce",
            .code = 1,
            .before = { { kPort, "true" }, { kAll, " 1" } },
            .message = kErrorUsing },
        FailedUseRow { .name = "notAuthorizedWithoutRule", .code = 4, .message = kNotAuthorized },
        FailedUseRow { .name = "notAuthorizedForAnUnknownDevice",
            .code = 4,
            .deviceKnown = false,
            .before = { { kAll, "1" } },
            .message = kNotAuthorized },
        FailedUseRow { .name = "notAuthorizedUnderTheDeviceRule",
            .code = 4,
            .before = { { kDevice, "1" } },
            .message = kNotAuthorized,
            .after = kDeviceRulesOff },
        FailedUseRow { .name = "notAuthorizedUnderTheServerRuleKeepsItAndOnlyLogs",
            .code = 4,
            .before = { { kServer, "1" } },
            .after = kDeviceRulesOff,
            .logLine
            = "Note, you are auto-using server '10.0.0.1' but you are not authorized to use attached "
              "device 'Stick'" },
        FailedUseRow { .name = "notAuthorizedUnderTheAllRuleKeepsItAndOnlyLogs",
            .code = 4,
            .before = { { kAll, "1" }, { kPort, "1" } },
            .after = kDeviceRulesOff,
            .logLine = "Note, you are auto-using server" },
        FailedUseRow { .name = "inUseElsewhereSwitchesEveryRuleOffQuietly",
            .code = 8,
            .before = { { kPort, "1" } },
            .after = kEveryRuleOff },
        FailedUseRow { .name = "inUseElsewhereWithoutRuleDoesNothing", .code = 8 },
        FailedUseRow { .name = "unknownCodeSwitchesEveryRuleOff",
            .code = 3,
            .before = { { kServer, "1" } },
            .after = kEveryRuleOff },
        FailedUseRow { .name = "passwordUnderARuleWithoutSavedPasswordSwitchesRulesOffAndAsks",
            .code = 6,
            .before = { { kAll, "1" } },
            .after = kEveryRuleOff,
            .passwordAsked = 0 },
        FailedUseRow { .name = "passwordUnderARuleWithASavedPasswordKeepsTheRulesAndSendsIt",
            .code = 6,
            .before = { { kAll, "1" }, { kPort, "1" } },
            .saved = "SER1.7,secret",
            .logLine = "Sending presaved password for device 7 on connection 1",
            .passwordSent = "secret" },
        FailedUseRow { .name = "aPasswordSavedForAnotherDeviceDoesNotKeepTheRules",
            .code = 7,
            .before = { { kDevice, "1" } },
            .saved = "SER1.70,secret",
            .after = kEveryRuleOff,
            .passwordAsked = 1 },
        FailedUseRow { .name = "userAndPasswordWithoutRuleAsksForBoth", .code = 7, .passwordAsked = 1 }),
    [](const ::testing::TestParamInfo<FailedUseRow>& info) { return std::string(info.param.name); });

} // namespace
