/*
 * Follows a device password through its life: typed and waiting, saved once the server accepts the
 * use, sent from the settings on request, and forgotten when refused. The tests play the user with
 * remember() and the server with acknowledge(), then look at the settings entry, the waiting
 * passwords and the recorded events. Time comes from a member the tests move by hand, because a
 * repeated request means a refusal or a new attempt depending on how long ago the password was
 * sent.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "BindAckEvent.h"
#include "Bus.h"
#include "RequestDevicePasswordPayload.h"
#include "UseFlowFixture.h"

namespace {

constexpr const char* kKey = "/General/PresavedPasswords";
// The form in which the typed text must reach the settings; when it is sent later, it goes out
// exactly as stored.
constexpr const char* kRightSaved = "{MD5}7c4f29407893c334a6cb7a87bf045c0d"; // "right"
// Both codes start the password step; they differ in the flag handed to the user's prompt, 0 for
// this one and 1 for the next.
constexpr std::int32_t kNeedsPassword = 6;
constexpr std::int32_t kNeedsUserAndPassword = 7;

class LocalApplicationPasswordsTest : public UseFlowFixture {
protected:
    void SetUp() override
    {
        // Installed ahead of the base class's SetUp. The function reads the member on each call,
        // so raising "now" moves the application's clock.
        appServices.utcMillisecondsNow = [this] {
            return now;
        };
        UseFlowFixture::SetUp();
        connect(1);
        device(1, 7, DeviceEvent::kStateAttached);
    }

    // An empty text means forget instead of remember, and address 0 on connection 0 with an empty
    // text forgets all devices.
    void remember(std::uint32_t address, std::uint16_t connectionId, const wxString& text)
    {
        Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(address, connectionId, text));
        settle();
    }
    // Speaks for connection 1; a test with a second connection posts its own event.
    void acknowledge(std::int32_t code, std::uint32_t address = 7)
    {
        Bus::post(BUS_BIND_ACK, BindAckEvent(address, 1, code));
        settle();
    }

    // The events of the password step, in the order they were posted.
    std::vector<BusEventId> stepEvents() const
    {
        std::vector<BusEventId> ids;
        // Other events on the bus are left out, so the tests can compare the exact order of these
        // three.
        for (const BusEventId id : posted->order())
            if (id == BUS_REQUEST_DEVICE_PASSWORD || id == BUS_USE_DEVICE_WITH_PASSWORD
                || id == BUS_UPDATE_PRESAVED_PASSWORD)
                ids.push_back(id);
        return ids;
    }

    // In milliseconds.
    std::int64_t now = 5'000'000;
};

TEST_F(LocalApplicationPasswordsTest, aTypedPasswordIsSavedOnlyWhenTheServerAcceptsTheUse)
{
    remember(7, 1, "first");
    remember(7, 1, "right"); // replaces the first before any answer
    EXPECT_EQ(key(kKey), "<absent>");
    acknowledge(kNeedsPassword);
    EXPECT_EQ(key(kKey), "<absent>") << "a refusal never saves";
    EXPECT_TRUE(app->pendingPasswords.empty()) << "the refused password is dropped";

    remember(7, 1, "right");
    acknowledge(0, 12); // another device's success saves nothing of this one
    EXPECT_EQ(key(kKey), "<absent>");
    // Success for the same device moves the waiting password into the settings, under the server
    // name and address joined by a dot.
    acknowledge(0);
    EXPECT_EQ(key(kKey), wxString("SER1.7,") + kRightSaved);
    EXPECT_TRUE(app->pendingPasswords.empty());

    // Only the bind the password opened saves it: a later success finds
    // nothing waiting.
    setKey(kKey, "SER1.7,kept");
    acknowledge(0);
    EXPECT_EQ(key(kKey), "SER1.7,kept");
}

TEST_F(LocalApplicationPasswordsTest, forgettingOneDeviceOrAll)
{
    // The list alternates device and password. "SER1.70" begins like "SER1.7" and "OTHER.7" has
    // the same address, so matching by prefix or by address alone would remove too much.
    setKey(kKey, "SER1.7,a,SER1.70,b,OTHER.7,c");
    remember(7, 1, "waiting");
    remember(70, 1, "waiting too");
    // Drops both the saved entry and the waiting password of device 7, while the one waiting for
    // device 70 stays.
    remember(7, 1, wxString());
    EXPECT_EQ(key(kKey), "SER1.70,b,OTHER.7,c");
    ASSERT_EQ(app->pendingPasswords.size(), 1U);
    EXPECT_EQ(app->pendingPasswords.front().address, 70U);

    // A connection without a record drops what waits and keeps the file.
    remember(70, 9, "elsewhere");
    remember(70, 9, wxString());
    EXPECT_EQ(app->pendingPasswords.size(), 1U);
    EXPECT_EQ(key(kKey), "SER1.70,b,OTHER.7,c");

    remember(0, 0, wxString());
    // The entry is left empty, not removed; key() would give "<absent>" otherwise.
    EXPECT_EQ(key(kKey), "");
    EXPECT_TRUE(app->pendingPasswords.empty());
}

TEST_F(LocalApplicationPasswordsTest, aSavedPasswordIsSentAndForgottenWhenRefusedWithinTwoSeconds)
{
    setKey(kKey, wxString("SER1.7,") + kRightSaved);
    acknowledge(kNeedsPassword);
    EXPECT_EQ(stepEvents(), std::vector<BusEventId> { BUS_USE_DEVICE_WITH_PASSWORD });
    EXPECT_EQ(posted->records<AddressConnIdStringPayload>(BUS_USE_DEVICE_WITH_PASSWORD).at(0),
        AddressConnIdStringPayload(7, 1, kRightSaved));
    EXPECT_TRUE(log.contains("Sending presaved password for device 7 on connection 1"));

    // Three seconds on the server asks again: sent again.
    now += 3000;
    // Cleared before each step, so that the comparison sees just the events of that step.
    posted->clear();
    acknowledge(kNeedsPassword);
    EXPECT_EQ(stepEvents(), std::vector<BusEventId> { BUS_USE_DEVICE_WITH_PASSWORD });

    // Refused 500 ms after that: forgotten first, then the user asked.
    now += 500;
    posted->clear();
    acknowledge(kNeedsUserAndPassword);
    EXPECT_EQ(stepEvents(),
        (std::vector<BusEventId> { BUS_UPDATE_PRESAVED_PASSWORD, BUS_REQUEST_DEVICE_PASSWORD }));
    EXPECT_EQ(posted->records<AddressConnIdStringPayload>(BUS_UPDATE_PRESAVED_PASSWORD).at(0),
        AddressConnIdStringPayload(7, 1, wxString()));
    const auto asked = posted->records<RequestDevicePasswordPayload>(BUS_REQUEST_DEVICE_PASSWORD).at(0);
    EXPECT_EQ(asked.address, 7U);
    EXPECT_EQ(asked.connectionId, 1);
    EXPECT_EQ(asked.wrongPassword, 1) << "code 7 asks for a user name as well";
    EXPECT_EQ(key(kKey), "");

    // Nothing saved any more: the user is asked straight away.
    now += 100;
    posted->clear();
    acknowledge(kNeedsPassword);
    EXPECT_EQ(stepEvents(), std::vector<BusEventId> { BUS_REQUEST_DEVICE_PASSWORD });
    EXPECT_EQ(
        posted->records<RequestDevicePasswordPayload>(BUS_REQUEST_DEVICE_PASSWORD).at(0).wrongPassword, 0);
}

TEST_F(LocalApplicationPasswordsTest, attemptsAreKeptPerDevice)
{
    connect(2, "SER2");
    device(2, 7, DeviceEvent::kStateAttached);
    setKey(kKey, "SER1.7,one,SER2.7,two");
    acknowledge(kNeedsPassword);
    // Well inside the two seconds on purpose: if attempts were kept by address alone, the second
    // request would pass for a refusal and the user would be asked.
    now += 10;
    Bus::post(BUS_BIND_ACK, BindAckEvent(7, 2, kNeedsPassword));
    settle();
    // The same address on another server is another device: both sent.
    const auto sent = posted->records<AddressConnIdStringPayload>(BUS_USE_DEVICE_WITH_PASSWORD);
    EXPECT_EQ(sent,
        (std::vector<AddressConnIdStringPayload> {
            AddressConnIdStringPayload(7, 1, "one"), AddressConnIdStringPayload(7, 2, "two") }));
    EXPECT_EQ(posted->count(BUS_REQUEST_DEVICE_PASSWORD), 0U);
}

} // namespace
