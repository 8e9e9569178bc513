// The keyboard pass-through with a real emulator dongle in its keyboard-only
// form over a pty: the ready notices it asks for, and the Ctrl+Alt+Delete
// pair as the fake dongle takes it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "EmulatorFixture.h"
#include "KVMIPDongleStatePayload.h"
#include "KeyboardPassthrough.h"
#include "MinFrameId.h"

namespace {

KVMIPDongleStatePayload passthroughState(std::uint8_t state, std::uint16_t connectionId = kEmuConnection)
{
    KVMIPDongleStatePayload payload;
    payload.connectionId = connectionId;
    payload.address = kEmuAddress;
    payload.state = state;
    return payload;
}

class KeyboardPassthroughTest : public EmulatorFixture {
protected:
    void SetUp() override
    {
        EmulatorFixture::SetUp();
        settings->set(kPassthroughKey, "1");
        ASSERT_NO_FATAL_FAILURE(open());
        passthrough = std::make_unique<KeyboardPassthrough>(dongle->boundDevice());
    }

    void TearDown() override
    {
        passthrough.reset();
        EmulatorFixture::TearDown();
    }

    std::unique_ptr<KeyboardPassthrough> passthrough;
};

TEST_F(KeyboardPassthroughTest, tellsItsOwnDongleItIsReadyOnEachChangeToAReadyState)
{
    ASSERT_EQ(passthrough->lastDongleState(), 0x20);

    // 3 and 0x0B both have 3 in their low three bits; the repeated 3 is no
    // change. The reply to a state query counts as a report.
    Bus::post(BUS_DONGLE_STATE, passthroughState(0x03));
    Bus::post(BUS_DONGLE_STATE, passthroughState(0x03));
    Bus::post(BUS_DONGLE_STATE_REPLY, passthroughState(0x0B));
    ASSERT_TRUE(pumpUntil([&] { return peer->framesWithId(MIN_ID_READY_NOTIFY) >= 2; }, kEmuLimit))
        << peer->output();
    EXPECT_EQ(passthrough->lastDongleState(), 0x0B);

    // Another dongle's states, ready or not: nothing asked, nothing kept.
    EXPECT_EQ(framesOf({}), std::vector<std::string> {}) << peer->output();
    Bus::post(BUS_DONGLE_STATE, passthroughState(0x03, kEmuConnection + 1));
    Bus::post(BUS_DONGLE_STATE_REPLY, passthroughState(0x13, kEmuConnection + 1));
    // A state that is not ready is kept, and asks nothing.
    Bus::post(BUS_DONGLE_STATE, passthroughState(0x02));
    EXPECT_EQ(framesOf({}), std::vector<std::string> {}) << peer->output();
    EXPECT_EQ(passthrough->lastDongleState(), 0x02);
    EXPECT_EQ(peer->framesWithId(MIN_ID_READY_NOTIFY), 2u);
    // Every state went on to the other handlers.
    EXPECT_EQ(events.passedOn(BUS_DONGLE_STATE), 4u);
    EXPECT_EQ(events.passedOn(BUS_DONGLE_STATE_REPLY), 2u);
}

TEST_F(KeyboardPassthroughTest, theHotKeySendsCtrlAltDeletePressedAndReleasedAndIsTakenHere)
{
    Bus::post(BUS_KVM_CTRL_ALT_DEL_HOTKEY);
    EXPECT_EQ(framesOf({}), (std::vector<std::string> { "7:01054c0000000000", "7:0100000000000000" }))
        << peer->output();
    EXPECT_EQ(events.passedOn(BUS_KVM_CTRL_ALT_DEL_HOTKEY), 0u);

    // Gone, it answers nothing more.
    passthrough.reset();
    Bus::post(BUS_KVM_CTRL_ALT_DEL_HOTKEY);
    Bus::post(BUS_DONGLE_STATE, passthroughState(0x03));
    EXPECT_EQ(framesOf({}), std::vector<std::string> {}) << peer->output();
    EXPECT_EQ(events.passedOn(BUS_KVM_CTRL_ALT_DEL_HOTKEY), 1u);
}

} // namespace
