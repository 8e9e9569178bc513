// The video4linux back-end driven against a fake camera behind its system
// calls: what it lists of the camera's formats, sizes and frame intervals,
// how it sets a format and streams through mapped buffers, the frames it
// gives, and how a stream ends when the camera is unplugged.

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureStream.h"
#include "FakeV4L2Device.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "V4L2CaptureBackend.h"

namespace {

using namespace std::chrono_literals;
using Kind = FakeV4L2Device::IntervalKind;

constexpr auto kFakeAnswerLimit = 10s; // for the stream's thread to answer
constexpr auto kStillSpell = 200ms; // to show the stream's thread makes no more calls
const std::string kDeviceId = "Fake camera (fakecam) usb-0000:00:14.0-1";

// A device folder holding one node, with the fake standing behind it.
struct Camera {
    explicit Camera(std::vector<FakeV4L2Device::Format> formats, std::uint32_t rowPadding = 0)
        : device(std::make_shared<FakeV4L2Device>(std::move(formats), rowPadding))
        , backend(device, folder.path())
    {
    }

    TempDir folder {};
    bool node = static_cast<bool>(std::ofstream(folder / "video0"));
    std::shared_ptr<FakeV4L2Device> device;
    V4L2CaptureBackend backend;
};

FakeV4L2Device::Format vgaYuyv()
{
    return { .pixelFormat = V4L2_PIX_FMT_YUYV,
        .sizes = { { 64, 48 } },
        .intervalKind = Kind::Discrete,
        .intervals = { { 1, 30 } } };
}

std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, std::uint8_t seed)
{
    std::vector<std::uint8_t> rgb(std::size_t { width } * height * 3);
    for (std::size_t at = 0; at < rgb.size(); ++at)
        rgb[at] = static_cast<std::uint8_t>(at * 7 + seed);
    return rgb;
}

// Whether the requests hold these in this order, others between allowed.
bool inOrder(const std::vector<std::string>& requests, const std::vector<std::string>& wanted)
{
    auto at = requests.begin();
    for (const std::string& name : wanted) {
        at = std::find(at, requests.end(), name);
        if (at == requests.end())
            return false;
        ++at;
    }
    return true;
}

struct EnumerationRow {
    const char* name;
    std::vector<FakeV4L2Device::Format> formats;
    std::vector<CapFormatInfo> expected;
};

TEST(V4L2BackendTest, listsEachSizeAndRateOfTheDeviceFormats)
{
    const std::uint32_t yuyvRgb = V4L2CaptureBackend::rgbCode(V4L2_PIX_FMT_YUYV);
    const std::uint32_t mjpegRgb = V4L2CaptureBackend::rgbCode(V4L2_PIX_FMT_MJPEG);
    const std::vector<EnumerationRow> rows {
        { .name = "discrete intervals give one format a rate",
            .formats = { { .pixelFormat = V4L2_PIX_FMT_YUYV,
                             .sizes = { { 640, 480 }, { 320, 240 } },
                             .intervalKind = Kind::Discrete,
                             .intervals = { { 1, 30 }, { 1, 15 } } },
                { .pixelFormat = V4L2_PIX_FMT_MJPEG,
                    .sizes = { { 1280, 720 } },
                    .intervalKind = Kind::Discrete,
                    .intervals = { { 1001, 60000 } } } },
            .expected = { { 640, 480, yuyvRgb, 30, 24 }, { 640, 480, yuyvRgb, 15, 24 },
                { 320, 240, yuyvRgb, 30, 24 }, { 320, 240, yuyvRgb, 15, 24 },
                { 1280, 720, mjpegRgb, 59, 24 } } },
        { .name = "stepwise intervals give the rate of the shortest",
            .formats = { { .pixelFormat = V4L2_PIX_FMT_YUYV,
                .sizes = { { 640, 480 } },
                .intervalKind = Kind::Stepwise,
                .intervals = { { 1, 60 }, { 1, 5 } } } },
            .expected = { { 640, 480, yuyvRgb, 60, 24 } } },
        { .name = "continuous intervals give the rate of the shortest",
            .formats = { { .pixelFormat = V4L2_PIX_FMT_YUYV,
                .sizes = { { 640, 480 } },
                .intervalKind = Kind::Continuous,
                .intervals = { { 1, 25 }, { 1, 1 } } } },
            .expected = { { 640, 480, yuyvRgb, 25, 24 } } },
        { .name = "intervals it cannot enumerate give the rate of its frame period",
            .formats = { { .pixelFormat = V4L2_PIX_FMT_YUYV,
                .sizes = { { 640, 480 } },
                .intervalKind = Kind::Unlisted,
                .intervals = { { 1, 20 } } } },
            .expected = { { 640, 480, yuyvRgb, 20, 24 } } },
    };
    for (const EnumerationRow& row : rows) {
        SCOPED_TRACE(row.name);
        Camera camera(row.formats);
        ASSERT_TRUE(camera.node);
        EXPECT_EQ(camera.backend.deviceIds(), std::vector<std::string> { kDeviceId });
        const auto formats = camera.backend.formats(kDeviceId);
        ASSERT_TRUE(formats.has_value());
        EXPECT_EQ(*formats, row.expected);
        const FakeV4L2Device::Record record = camera.device->record();
        EXPECT_TRUE(inOrder(record.requests, { "QUERYCAP", "ENUM_FMT", "ENUM_FRAMESIZES", "ENUM_FRAMEINTERVALS" }));
        EXPECT_EQ(record.openDescriptors, 0);
    }
}

TEST(V4L2BackendTest, streamsMappedBuffersAndGivesEachFrameByteForByte)
{
    constexpr std::uint32_t kRowPadding = 16; // rows longer than the picture, as drivers align them
    Camera camera({ vgaYuyv() }, kRowPadding);
    ASSERT_TRUE(camera.node);
    ASSERT_EQ(camera.backend.deviceIds().size(), 1U);
    std::unique_ptr<CaptureStream> stream = camera.backend.openStream(kDeviceId, 0);
    ASSERT_NE(stream, nullptr);

    FakeV4L2Device::Record record = camera.device->record();
    EXPECT_EQ(record.width, 64U);
    EXPECT_EQ(record.height, 48U);
    EXPECT_EQ(record.bytesPerLine, 64U * 3 + kRowPadding);
    EXPECT_GE(record.buffers, 2U);
    EXPECT_EQ(record.mapped, record.buffers);
    EXPECT_EQ(record.queued, record.buffers);
    EXPECT_TRUE(record.streaming);
    EXPECT_TRUE(inOrder(record.requests, { "S_FMT", "REQBUFS", "QUERYBUF", "QBUF", "STREAMON" }));
    EXPECT_FALSE(stream->hasNewFrame());

    std::vector<std::uint8_t> captured(64U * 48 * 3);
    for (std::uint8_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<std::uint8_t> sent = pattern(64, 48, seed);
        ASSERT_TRUE(camera.device->deliver(sent));
        // The stream waits again only once it has taken the frame in.
        ASSERT_TRUE(camera.device->waitFor(
            [&](const FakeV4L2Device::Record& now) { return now.dequeued == seed && now.waitsSinceDequeue > 0; },
            kFakeAnswerLimit));
        ASSERT_TRUE(stream->hasNewFrame());
        ASSERT_TRUE(stream->captureFrame(captured));
        EXPECT_EQ(captured, sent);
        EXPECT_FALSE(stream->hasNewFrame());
        EXPECT_EQ(camera.device->record().queued, camera.device->record().buffers);
    }

    stream.reset();
    record = camera.device->record();
    EXPECT_FALSE(record.streaming);
    EXPECT_EQ(record.mapped, 0U);
    EXPECT_EQ(record.buffers, 0U);
    EXPECT_EQ(record.openDescriptors, 0);
    EXPECT_TRUE(inOrder(record.requests, { "STREAMON", "DQBUF", "QBUF", "STREAMOFF", "REQBUFS" }));
}

struct DisappearanceRow {
    const char* name;
    FakeV4L2Device::Disappearance how;
};

TEST(V4L2BackendTest, aCameraUnpluggedMidStreamEndsTheStreamCleanly)
{
    const std::vector<DisappearanceRow> rows {
        { .name = "the wait reports a hang-up", .how = FakeV4L2Device::Disappearance::HangUp },
        { .name = "taking a buffer fails with no device", .how = FakeV4L2Device::Disappearance::DequeueFails },
    };
    for (const DisappearanceRow& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        Camera camera({ vgaYuyv() });
        ASSERT_TRUE(camera.node);
        ASSERT_EQ(camera.backend.deviceIds().size(), 1U);
        std::unique_ptr<CaptureStream> stream = camera.backend.openStream(kDeviceId, 0);
        ASSERT_NE(stream, nullptr);
        const std::vector<std::uint8_t> sent = pattern(64, 48, 9);
        ASSERT_TRUE(camera.device->deliver(sent));
        ASSERT_TRUE(camera.device->waitFor(
            [](const FakeV4L2Device::Record& now) { return now.dequeued == 1 && now.waitsSinceDequeue > 0; },
            kFakeAnswerLimit));

        camera.device->disappear(row.how);
        ASSERT_TRUE(camera.device->waitFor(
            [](const FakeV4L2Device::Record& now) { return now.goneSeen; }, kFakeAnswerLimit));
        // Its thread stops there: no more waits nor requests.
        const FakeV4L2Device::Record gone = camera.device->record();
        EXPECT_FALSE(camera.device->waitFor(
            [&](const FakeV4L2Device::Record& now) {
                return now.waits > gone.waits + 1 || now.requests.size() > gone.requests.size() + 1;
            },
            kStillSpell));
        // The last frame stays there to be shown.
        std::vector<std::uint8_t> captured(sent.size());
        ASSERT_TRUE(stream->captureFrame(captured));
        EXPECT_EQ(captured, sent);

        stream.reset();
        const FakeV4L2Device::Record record = camera.device->record();
        EXPECT_EQ(record.mapped, 0U);
        EXPECT_EQ(record.openDescriptors, 0);
        EXPECT_TRUE(log.contains("The camera stopped streaming"));
    }
}

// A stream open on a fake camera, with the frames it gives checked as a
// viewer reads them.
struct Streaming {
    Streaming()
        : camera({ vgaYuyv() })
    {
        EXPECT_TRUE(camera.node);
        EXPECT_EQ(camera.backend.deviceIds().size(), 1U);
        stream = camera.backend.openStream(kDeviceId, 0);
    }

    // Hands the camera a frame and waits until the stream has dealt with
    // it: taken (or failed to take) and waiting again, every buffer back
    // with the device.
    bool feed(const std::vector<std::uint8_t>& frame)
    {
        const FakeV4L2Device::Record before = camera.device->record();
        return camera.device->deliver(frame)
            && camera.device->waitFor(
                [&](const FakeV4L2Device::Record& now) {
                    return now.dequeued + now.failedDequeues > before.dequeued + before.failedDequeues
                        && now.waitsSinceDequeue > 0 && now.queued == now.buffers;
                },
                kFakeAnswerLimit);
    }

    // The stream's thread has ended: no more waits nor requests.
    bool stopped() const
    {
        const FakeV4L2Device::Record last = camera.device->record();
        return !camera.device->waitFor(
            [&](const FakeV4L2Device::Record& now) {
                return now.waits > last.waits || now.requests.size() > last.requests.size();
            },
            kStillSpell);
    }

    std::vector<std::uint8_t> shown()
    {
        std::vector<std::uint8_t> captured(64U * 48 * 3);
        return stream->captureFrame(captured) ? captured : std::vector<std::uint8_t> {};
    }

    Camera camera;
    std::unique_ptr<CaptureStream> stream;
};

// A signal lost for a moment (a target rebooting) fails a dequeue or two,
// and the driver may keep the buffer it failed on: the picture goes on
// with no buffer lost.
TEST(V4L2BackendTest, aPassingDequeueErrorLeavesThePictureGoingOn)
{
    LogCapture log;
    Streaming camera;
    ASSERT_NE(camera.stream, nullptr);
    camera.camera.device->failDequeues(2, EIO, true);
    for (std::uint8_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(seed);
        ASSERT_TRUE(camera.feed(pattern(64, 48, seed)));
    }
    EXPECT_FALSE(camera.stream->hasNewFrame());
    for (std::uint8_t seed = 3; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<std::uint8_t> sent = pattern(64, 48, seed);
        ASSERT_TRUE(camera.feed(sent));
        ASSERT_TRUE(camera.stream->hasNewFrame());
        EXPECT_EQ(camera.shown(), sent);
    }
    EXPECT_EQ(camera.camera.device->record().failedDequeues, 2U);
    EXPECT_FALSE(log.contains("The camera stopped streaming"));
}

struct EndingRow {
    const char* name;
    std::function<void(FakeV4L2Device&)> fault;
    std::function<bool(const FakeV4L2Device::Record&)> met; // the stream has met the fault
    const char* line;
};

// A dequeue that keeps failing, or a wait that fails, ends the stream with
// a line; the last picture stays.
TEST(V4L2BackendTest, aLastingFaultEndsTheStreamWithALine)
{
    const std::vector<EndingRow> rows {
        { .name = "the dequeue fails with an I/O error past the bound",
            .fault =
                [](FakeV4L2Device& device) {
                    device.failDequeues(FakeV4L2Device::kAlways, EIO, false);
                    EXPECT_TRUE(device.deliver(pattern(64, 48, 6)));
                },
            .met = [](const FakeV4L2Device::Record& now) { return now.failedDequeues > 50; },
            .line = "The camera stopped streaming: Input/output error, 51 times in a row" },
        { .name = "the wait fails",
            // It wakes the waiting stream itself; a frame beside it could
            // be taken before the next wait.
            .fault = [](FakeV4L2Device& device) { device.failNextWait(ENOMEM); },
            .met = [](const FakeV4L2Device::Record& now) { return now.failedWaits == 1; },
            .line = "The camera stopped streaming: its wait failed: Cannot allocate memory" },
    };
    for (const EndingRow& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        Streaming camera;
        ASSERT_NE(camera.stream, nullptr);
        const std::vector<std::uint8_t> sent = pattern(64, 48, 5);
        ASSERT_TRUE(camera.feed(sent));

        row.fault(*camera.camera.device);
        ASSERT_TRUE(camera.camera.device->waitFor(row.met, kFakeAnswerLimit));
        EXPECT_TRUE(camera.stopped());
        EXPECT_TRUE(log.contains(row.line)) << testing::PrintToString(log.texts());
        EXPECT_EQ(camera.shown(), sent);
        camera.stream.reset();
        EXPECT_EQ(camera.camera.device->record().openDescriptors, 0);
    }
}

struct SkippedRow {
    const char* name;
    FakeV4L2Device::Tamper tamper;
};

// A buffer that cannot be the frame (an index it never had, flagged as
// damaged, more bytes than its mapping) is not shown and goes back to the
// driver; the next good frame is shown.
TEST(V4L2BackendTest, aBufferThatDoesNotFitOrIsDamagedIsSkipped)
{
    const std::vector<SkippedRow> rows {
        { .name = "index beyond the buffers", .tamper = FakeV4L2Device::Tamper::IndexBeyondBuffers },
        { .name = "flagged with an error", .tamper = FakeV4L2Device::Tamper::ErrorFlag },
        { .name = "more bytes than its mapping", .tamper = FakeV4L2Device::Tamper::OversizeBytesUsed },
    };
    for (const SkippedRow& row : rows) {
        SCOPED_TRACE(row.name);
        Streaming camera;
        ASSERT_NE(camera.stream, nullptr);
        const std::vector<std::uint8_t> good = pattern(64, 48, 1);
        ASSERT_TRUE(camera.feed(good));
        EXPECT_EQ(camera.shown(), good);

        camera.camera.device->tamperNextDequeue(row.tamper);
        ASSERT_TRUE(camera.feed(pattern(64, 48, 2)));
        EXPECT_FALSE(camera.stream->hasNewFrame());
        EXPECT_EQ(camera.shown(), good);

        const std::vector<std::uint8_t> next = pattern(64, 48, 3);
        ASSERT_TRUE(camera.feed(next));
        ASSERT_TRUE(camera.stream->hasNewFrame());
        EXPECT_EQ(camera.shown(), next);
    }
}

} // namespace
