// The capture kit over its synthetic back-end: devices connected to the
// system's capture-device centre, their formats, the documented picture of
// every frame, the failures a test injects, and one device's close and
// open on two threads never overlapping.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio> // for std::snprintf
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureDeviceCenter.h"
#include "CaptureKit.h"
#include "SyntheticCaptureBackend.h"
#include "SyntheticPicture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Failures = SyntheticCaptureBackend::Failures;

// Only an upper bound: waitUntil returns as soon as its condition holds, so a long limit costs
// time only in a test that is failing anyway.
constexpr auto kFrameLimit = 10s;
// How long to watch for a frame that must not come.
constexpr auto kQuietSpell = 300ms;

// The ID given here is not the one the kit reports. The kit's unique ID is announcedName's text,
// which joins name, manufacturer and this ID, as the expected table in the listing test shows.
const CaptureDeviceCenter::CaptureDevice kDesk {
    .uniqueID = "0x14200000366b0003", .localizedName = "KVM Capture", .manufacturer = "Quorvane Test"
};
const CaptureDeviceCenter::CaptureDevice kRack {
    .uniqueID = "0x14300000366b0003", .localizedName = "Rack Capture", .manufacturer = "Quorvane Test"
};

// Polls the condition until it holds or the limit passes: the kit is
// polled by design, as the viewer's render thread polls it.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kFrameLimit)
{
    // The steady clock keeps the limit right when the wall clock is changed during a run.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Eight digits with leading zeros, so that format codes line up in the listing table: 0x32595559
// becomes "32595559". The 16-byte buffer holds the eight digits and the closing zero with room to
// spare.
std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Every test starts with both devices connected and the synthetic back-end in place, and makes its
// contexts through context(), so that they are released even when an assertion ends the test
// early.
class CaptureKitTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The back-end is one shared instance, so formats, failures or records from an earlier
        // test would otherwise still be there for this one.
        backend().reset();
        CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
        CaptureDeviceCenter::instance().connectCaptureDevice(kDesk);
        CaptureDeviceCenter::instance().connectCaptureDevice(kRack);
    }

    void TearDown() override
    {
        // Contexts go first, while their devices are still connected, and the back-end is reset
        // last, once no context uses it. The list must hold only contexts not yet released: a test
        // that releases one itself has to take it off.
        for (CaptureKit::Context* context : contexts)
            CaptureKit::releaseContext(context);
        CaptureDeviceCenter::instance().disconnectCaptureDevice(kDesk.uniqueID);
        CaptureDeviceCenter::instance().disconnectCaptureDevice(kRack.uniqueID);
        backend().reset();
    }

    static SyntheticCaptureBackend& backend() { return *SyntheticCaptureBackend::instance(); }

    CaptureKit::Context* context()
    {
        CaptureKit::Context* made = CaptureKit::createContext();
        // A null context is a result that a test may ask for, as the "no context" row does, and it
        // must not reach the releases in TearDown.
        if (made != nullptr)
            contexts.push_back(made);
        return made;
    }

    // The context's index of the device.
    static std::uint32_t indexOf(
        CaptureKit::Context* context, const CaptureDeviceCenter::CaptureDevice& device)
    {
        // The kit reports a device under its announced name, so the search compares with that and
        // not with uniqueID.
        const std::string name = CaptureDeviceCenter::announcedName(device);
        // The index stays below deviceCount because deviceUniqueId answers null beyond it, and
        // comparing a std::string with a null pointer is undefined.
        for (std::uint32_t index = 0; index < CaptureKit::deviceCount(context); ++index) {
            if (name == CaptureKit::deviceUniqueId(context, index))
                return index;
        }
        // No context has this many devices, so passing the result on to the kit counts as an index
        // it does not have.
        return UINT32_MAX;
    }

    // Waits for a frame of the stream and captures it.
    static Bytes frameOf(CaptureKit::Context* context, std::int32_t stream, const CapFormatInfo& format)
    {
        // Three bytes a pixel with no padding between rows: 320x200 needs 192000 bytes. The width
        // is widened first, so that the product is computed in std::size_t. The kit takes only a
        // buffer of the exact size, so format has to be the one the stream was opened with.
        Bytes frame(std::size_t { format.width } * format.height * 3);
        // Both a wait that ran out and a refused capture give an empty result. The capture is
        // tried only after hasNewFrame has said yes, and each successful call uses up one frame.
        if (!waitUntil([&] { return CaptureKit::hasNewFrame(context, stream); })
            || !CaptureKit::captureFrame(
                context, stream, frame.data(), static_cast<std::uint32_t>(frame.size())))
            return {};
        return frame;
    }

    // Whether the frame is the documented picture of the number its bands
    // show, byte for byte.
    static ::testing::AssertionResult isPictureOfItsNumber(const Bytes& frame, const CapFormatInfo& format)
    {
        // The number is read from the frame itself, so a caller need not know which frame it
        // caught. The same number is then drawn afresh and compared, which also covers the pixels
        // outside the bands.
        const auto number = SyntheticPicture::frameNumberOf(frame, format.width, format.height);
        if (!number)
            return ::testing::AssertionFailure() << "the bands do not agree on a number";
        Bytes expected(frame.size());
        SyntheticPicture::draw(*number, format.width, format.height, expected);
        // Stops at the first difference and turns its offset into a place: at width 320 a row is
        // 960 bytes, so offset 2000 is reported as row 2, byte 80.
        for (std::size_t at = 0; at < frame.size(); ++at) {
            if (frame[at] != expected[at])
                return ::testing::AssertionFailure()
                    << "frame " << *number << " differs at row " << at / (format.width * 3) << ", byte "
                    << at % (format.width * 3);
        }
        return ::testing::AssertionSuccess() << "frame " << *number;
    }

    // Contexts that TearDown still has to release, in the order they were made.
    std::vector<CaptureKit::Context*> contexts;
};

TEST_F(CaptureKitTest, listsEachDeviceByItsAnnouncedNameWithItsFormats)
{
    const std::vector<CapFormatInfo> rackFormats {
        { .width = 1920,
            .height = 1080,
            .fourcc = SyntheticCaptureBackend::kRgbFourcc,
            .fps = 50,
            .bpp = 24 },
        { .width = 800, .height = 600, .fourcc = 0x32595559, .fps = 20, .bpp = 16 },
    };
    // Only the rack gets formats of its own. The desk keeps the back-end's defaults, so the table
    // shows that the setting applies to one device and leaves the other alone.
    backend().setFormats(CaptureDeviceCenter::announcedName(kRack), rackFormats);
    CaptureKit::Context* listing = context();
    ASSERT_NE(listing, nullptr);

    std::vector<std::string> table;
    for (std::uint32_t device = 0; device < CaptureKit::deviceCount(listing); ++device) {
        // Signed, because formatCount answers -1 for a device it cannot list. The loop below then
        // runs no times and the table comes out short.
        const std::int32_t count = CaptureKit::formatCount(listing, device);
        for (std::int32_t format = 0; format < count; ++format) {
            CapFormatInfo info;
            ASSERT_TRUE(CaptureKit::formatInfo(listing, device, static_cast<std::uint32_t>(format), info));
            table.push_back(std::string(CaptureKit::deviceUniqueId(listing, device)) + " | "
                + std::to_string(format) + " | " + std::to_string(info.width) + "x"
                + std::to_string(info.height) + " | " + hex(info.fourcc) + " | " + std::to_string(info.fps)
                + " | " + std::to_string(info.bpp));
        }
    }
    // The whole table is compared at once, so the order of devices and formats is tested too, and
    // a failure prints every row.
    EXPECT_EQ(table,
        (std::vector<std::string> {
            "KVM Capture (Quorvane Test) 0x14200000366b0003 | 0 | 1920x1080 | 32797576 | 60 | 24",
            "KVM Capture (Quorvane Test) 0x14200000366b0003 | 1 | 1280x720 | 32797576 | 60 | 24",
            "KVM Capture (Quorvane Test) 0x14200000366b0003 | 2 | 1024x768 | 32797576 | 30 | 24",
            "KVM Capture (Quorvane Test) 0x14200000366b0003 | 3 | 640x480 | 4d4a5047 | 30 | 16",
            "Rack Capture (Quorvane Test) 0x14300000366b0003 | 0 | 1920x1080 | 32797576 | 50 | 24",
            "Rack Capture (Quorvane Test) 0x14300000366b0003 | 1 | 800x600 | 32595559 | 20 | 16",
        }));

    // Indexes the context does not have.
    CapFormatInfo info;
    // Two devices have indexes 0 and 1, and the desk has formats 0 to 3, so 2 and 4 are the first
    // indexes past the end.
    EXPECT_EQ(CaptureKit::deviceUniqueId(listing, 2), nullptr);
    EXPECT_EQ(CaptureKit::formatCount(listing, 2), -1);
    EXPECT_FALSE(CaptureKit::formatInfo(listing, 0, 4, info));
    EXPECT_EQ(CaptureKit::openStream(listing, 2, 0), -1);
    // A device gone since the context was made has no formats any more.
    CaptureDeviceCenter::instance().disconnectCaptureDevice(kRack.uniqueID);
    EXPECT_EQ(CaptureKit::formatCount(listing, indexOf(listing, kRack)), -1);
}

TEST_F(CaptureKitTest, aCapturedFrameIsThePictureOfItsNumberAndComesOncePerFrame)
{
    // One frame a second: the next one cannot come between a capture and
    // the look after it.
    const CapFormatInfo slow {
        .width = 320, .height = 200, .fourcc = SyntheticCaptureBackend::kRgbFourcc, .fps = 1, .bpp = 24
    };
    backend().setFormats(CaptureDeviceCenter::announcedName(kDesk), { slow });
    CaptureKit::Context* capture = context();
    ASSERT_NE(capture, nullptr);
    const std::int32_t stream = CaptureKit::openStream(capture, indexOf(capture, kDesk), 0);
    ASSERT_GE(stream, 0);

    // Numbering starts at 0 with the open, and the stream's second frame has to be number 1: no
    // frame may be skipped or handed out twice.
    const Bytes first = frameOf(capture, stream, slow);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(isPictureOfItsNumber(first, slow));
    EXPECT_EQ(SyntheticPicture::frameNumberOf(first, slow.width, slow.height), 0U);
    // Capturing has used the frame up. At one frame a second this look comes well before frame 1
    // is due.
    EXPECT_FALSE(CaptureKit::hasNewFrame(capture, stream));

    const Bytes second = frameOf(capture, stream, slow);
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(isPictureOfItsNumber(second, slow));
    EXPECT_EQ(SyntheticPicture::frameNumberOf(second, slow.width, slow.height), 1U);

    // A buffer of another size takes nothing.
    Bytes wrong(first.size() - 1);
    // A whole frame is 320 * 200 * 3 = 192000 bytes. The two buffers tried are 191999 bytes, one
    // byte short, and 192003 bytes, one pixel too long.
    EXPECT_FALSE(
        CaptureKit::captureFrame(capture, stream, wrong.data(), static_cast<std::uint32_t>(wrong.size())));
    wrong.resize(first.size() + 3);
    EXPECT_FALSE(
        CaptureKit::captureFrame(capture, stream, wrong.data(), static_cast<std::uint32_t>(wrong.size())));
    EXPECT_TRUE(CaptureKit::closeStream(capture, stream));
    // A stream number is dead once closed: a second close and a look for frames both answer false.
    EXPECT_FALSE(CaptureKit::closeStream(capture, stream));
    EXPECT_FALSE(CaptureKit::hasNewFrame(capture, stream));
}

TEST_F(CaptureKitTest, theDocumentedPictureTellsAFrameUpsideDownOrTornFromAWholeOne)
{
    constexpr std::uint32_t kWidth = 64;
    constexpr std::uint32_t kHeight = 40;
    const std::size_t stride = kWidth * 3;
    Bytes frame(stride * kHeight);
    // The number has a different value in each hex digit, so bits read in the wrong order or from
    // the wrong place would give another number.
    SyntheticPicture::draw(0x12345678, kWidth, kHeight, frame);
    EXPECT_EQ(SyntheticPicture::frameNumberOf(frame, kWidth, kHeight), 0x12345678U);
    // Bar colours, the square and the bands where the header puts them.
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t at = y * stride + x * 3;
        return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(at),
            frame.begin() + static_cast<std::ptrdiff_t>(at + 3));
    };
    // Row 31 of 40 lies above the bottom band and column 9 is just inside the second of eight
    // bars, each 64 / 8 = 8 pixels wide.
    EXPECT_EQ(pixel(kWidth / 8 + 1, kHeight - 9), (Bytes { 255, 255, 0 })) << "yellow bar";
    EXPECT_EQ(pixel(kWidth - 1, kHeight - 9), (Bytes { 0, 0, 0 })) << "black bar";
    // A square of side 40, at column (0x12345678 * 8) mod 25 = 18.
    EXPECT_EQ(pixel(18, kHeight / 2), (Bytes { 128, 128, 128 })) << "the square's left column";
    EXPECT_NE(pixel(17, kHeight / 2), (Bytes { 128, 128, 128 })) << "left of the square";
    // Each of the 32 bits is 64 / 32 = 2 pixels wide, highest bit on the left. Column 6 is the
    // fourth cell, bit 31 - 3 = 28, which is set in 0x12345678; column 62 is bit 0, which is
    // clear.
    EXPECT_EQ(pixel(3 * kWidth / 32, 0), (Bytes { 255, 255, 255 })) << "bit 28 of 0x12345678, white on top";
    EXPECT_EQ(pixel(31 * kWidth / 32, 0), (Bytes { 0, 0, 0 })) << "bit 0 of 0x12345678, black on top";
    // The bottom band carries the number plus one. This is what gives the picture a direction: two
    // equal bands would read the same upside down.
    EXPECT_EQ(pixel(31 * kWidth / 32, kHeight - 1), (Bytes { 255, 255, 255 }))
        << "bit 0 of 0x12345679 at the bottom";

    Bytes upsideDown(frame.size());
    for (std::uint32_t y = 0; y < kHeight; ++y)
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(y * stride), stride,
            upsideDown.begin() + static_cast<std::ptrdiff_t>((kHeight - 1 - y) * stride));
    // Turned over, the top band says 0x12345679 and the bottom one 0x12345678. The bottom should
    // be one more than the top, so there is no number to give.
    EXPECT_EQ(SyntheticPicture::frameNumberOf(upsideDown, kWidth, kHeight), std::nullopt);

    Bytes torn(frame.size());
    SyntheticPicture::draw(0x12345679, kWidth, kHeight, torn);
    // The upper half comes from frame 0x12345678 and the lower half from the next one, whose
    // bottom band says 0x1234567a. The top band calls for 0x12345679 there, so even neighbouring
    // frames do not pass as one.
    std::copy_n(frame.begin(), stride * kHeight / 2, torn.begin());
    EXPECT_EQ(SyntheticPicture::frameNumberOf(torn, kWidth, kHeight), std::nullopt);
}

TEST_F(CaptureKitTest, twoContextsStreamTwoDevicesAtOnce)
{
    // These indexes into the default formats are the format indexes given to openStream below, so
    // each buffer is sized for its own stream.
    const CapFormatInfo hd = SyntheticCaptureBackend::defaultFormats()[1];
    const CapFormatInfo xga = SyntheticCaptureBackend::defaultFormats()[2];
    CaptureKit::Context* first = context();
    CaptureKit::Context* second = context();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::int32_t desk = CaptureKit::openStream(first, indexOf(first, kDesk), 1);
    const std::int32_t rack = CaptureKit::openStream(second, indexOf(second, kRack), 2);
    ASSERT_GE(desk, 0);
    ASSERT_GE(rack, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The two streams differ in size and are read in turn, so frames that crossed between
        // contexts would fail here.
        EXPECT_TRUE(isPictureOfItsNumber(frameOf(first, desk, hd), hd));
        EXPECT_TRUE(isPictureOfItsNumber(frameOf(second, rack, xga), xga));
    }
    // The other context has no such streams.
    EXPECT_FALSE(CaptureKit::closeStream(second, desk + 100));
    // Releasing a context closes what it left open.
    EXPECT_TRUE(CaptureKit::releaseContext(first));
    // The context is released already, so it must leave the list before TearDown. It was made
    // first, so it is at the front.
    contexts.erase(contexts.begin());
    EXPECT_FALSE(CaptureKit::releaseContext(first));
    // Polls for the record, so the test does not depend on the close being recorded by the time
    // releaseContext returns.
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& record : backend().records()) {
            if (record.kind == SyntheticCaptureBackend::Record::Kind::Closed
                && record.deviceId == CaptureDeviceCenter::announcedName(kDesk))
                return true;
        }
        return false;
    }));
}

TEST_F(CaptureKitTest, eachInjectedFailureReachesTheKitsCaller)
{
    // One failure and what a caller of the kit must see of it. The check returns void because
    // gtest's ASSERT macros leave the function with a plain return.
    struct Row {
        const char* name;
        Failures failures;
        std::function<void(CaptureKitTest&)> check;
    };
    const CapFormatInfo xga = SyntheticCaptureBackend::defaultFormats()[2];
    const Row rows[] = {
        { .name = "no context",
            .failures = { .noContext = true },
            .check =
                [](CaptureKitTest& test) {
                    EXPECT_EQ(test.context(), nullptr);
                } },
        { .name = "a stream that does not open",
            .failures = { .streamDoesNotOpen = true },
            .check =
                [](CaptureKitTest& test) {
                    CaptureKit::Context* context = test.context();
                    ASSERT_NE(context, nullptr);
                    // A failed open must not keep the device. The second open below goes through
                    // the same context, so a claim left behind would show there.
                    EXPECT_EQ(CaptureKit::openStream(context, indexOf(context, kDesk), 0), -1);
                    // The device is free again for an open that works.
                    backend().setFailures({});
                    EXPECT_GE(CaptureKit::openStream(context, indexOf(context, kDesk), 0), 0);
                } },
        { .name = "format info failing after the open",
            .failures = { .formatInfoWhileOpen = true },
            .check =
                [](CaptureKitTest& test) {
                    CaptureKit::Context* context = test.context();
                    ASSERT_NE(context, nullptr);
                    const std::uint32_t device = indexOf(context, kDesk);
                    CapFormatInfo info;
                    // The same question is asked before, during and after the stream, which ties
                    // the failure to the open stream and not to the device or the format.
                    EXPECT_TRUE(CaptureKit::formatInfo(context, device, 2, info));
                    const std::int32_t stream = CaptureKit::openStream(context, device, 2);
                    ASSERT_GE(stream, 0);
                    EXPECT_FALSE(CaptureKit::formatInfo(context, device, 2, info));
                    EXPECT_TRUE(CaptureKit::closeStream(context, stream));
                    EXPECT_TRUE(CaptureKit::formatInfo(context, device, 2, info));
                } },
        { .name = "frames that stop",
            .failures = { .framesStop = true },
            .check =
                [xga](CaptureKitTest& test) {
                    CaptureKit::Context* context = test.context();
                    ASSERT_NE(context, nullptr);
                    const std::int32_t stream = CaptureKit::openStream(context, indexOf(context, kRack), 2);
                    ASSERT_GE(stream, 0);
                    // At the default 30 frames a second about nine frames would have come in these
                    // 300 ms, so silence here is the injected failure and not a slow start.
                    EXPECT_FALSE(
                        waitUntil([&] { return CaptureKit::hasNewFrame(context, stream); }, kQuietSpell));
                    // The buffer has the right size, 1024 * 768 * 3 bytes, so the refusal comes
                    // from the missing frame.
                    Bytes frame(std::size_t { xga.width } * xga.height * 3);
                    EXPECT_FALSE(CaptureKit::captureFrame(
                        context, stream, frame.data(), static_cast<std::uint32_t>(frame.size())));
                    // And they come again once the device recovers.
                    backend().setFailures({});
                    EXPECT_TRUE(isPictureOfItsNumber(frameOf(context, stream, xga), xga));
                } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().setFailures(row.failures);
        // An ASSERT that fails in the check leaves only the check. The clean-up below still runs,
        // and the next row starts with no failure set and no context open.
        row.check(*this);
        backend().setFailures({});
        for (CaptureKit::Context* context : contexts)
            CaptureKit::releaseContext(context);
        // Without this, the next row and TearDown would release the same contexts again.
        contexts.clear();
    }
}

TEST_F(CaptureKitTest, aDevicesNextOpenStartsOnlyAfterItsPreviousStreamHasStopped)
{
    const std::string desk = CaptureDeviceCenter::announcedName(kDesk);
    // A fixed seed makes a run repeat its delays. They reach up to two milliseconds on either
    // side, so that across the rounds sometimes the close and sometimes the open comes first.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delay(0, 2000);
    CaptureKit::Context* old = context();
    ASSERT_NE(old, nullptr);
    std::int32_t stream = CaptureKit::openStream(old, indexOf(old, kDesk), 1);
    ASSERT_GE(stream, 0);
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        // As the viewer switches formats: the old stream is closed and its
        // context released on a thread of their own while the new context
        // opens the device, each after a random delay.
        CaptureKit::Context* fresh = CaptureKit::createContext();
        ASSERT_NE(fresh, nullptr);
        const auto closeDelay = std::chrono::microseconds { delay(random) };
        const auto openDelay = std::chrono::microseconds { delay(random) };
        // Captures by value, because stream is assigned by this thread while the other may still
        // be reading its own copy.
        std::thread closing([old, stream, closeDelay] {
            std::this_thread::sleep_for(closeDelay);
            CaptureKit::closeStream(old, stream);
            CaptureKit::releaseContext(old);
        });
        std::this_thread::sleep_for(openDelay);
        stream = CaptureKit::openStream(fresh, indexOf(fresh, kDesk), static_cast<std::uint32_t>(round % 3));
        // Joined before any assertion can leave the test, since destroying a thread that is still
        // joinable ends the program. Only now is the old context surely released, so only now may
        // the list drop it.
        closing.join();
        contexts.assign({ fresh });
        old = fresh;
        ASSERT_GE(stream, 0) << "round " << round;
    }

    // The device's records alternate: each open started after the stream
    // before it had stopped and freed its buffers.
    std::vector<SyntheticCaptureBackend::Record> records;
    for (const auto& record : backend().records()) {
        if (record.deviceId == desk)
            records.push_back(record);
    }
    // One open before the loop, then a close and an open in each round: 2 * 25 + 1 = 51. Even
    // places are opens and odd ones closes, ending with the open of the last round, which is still
    // running.
    ASSERT_EQ(records.size(), 2U * kRounds + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].kind,
            i % 2 == 0 ? SyntheticCaptureBackend::Record::Kind::OpenStarted
                       : SyntheticCaptureBackend::Record::Kind::Closed);
        if (i > 0) {
            // Equal times are allowed, since two events may fall within one tick of the clock.
            EXPECT_LE(records[i - 1].at, records[i].at);
        }
    }
}

} // namespace
