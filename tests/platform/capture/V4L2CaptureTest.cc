// The system's cameras through the capture kit: where a /dev/video device
// streams, it lists at least one format delivered as RGB and a frame of
// that size is captured. Machines without one skip with a message.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureKit.h"
#include "V4L2CaptureBackend.h"

namespace {

using namespace std::chrono_literals;

// This bounds the wait for one stream only, because the test ends with the first stream that
// opens, whether or not a frame comes.
constexpr auto kCameraFrameLimit = 10s;

TEST(V4L2CaptureTest, aStreamingCameraListsAnRgbFormatAndGivesAFrameOfItsSize)
{
    CaptureKit::setBackends({ std::make_shared<V4L2CaptureBackend>() });
    CaptureKit::Context* context = CaptureKit::createContext();
    ASSERT_NE(context, nullptr);

    for (std::uint32_t device = 0; device < CaptureKit::deviceCount(context); ++device) {
        const std::string name = CaptureKit::deviceUniqueId(context, device);
        for (std::int32_t format = 0; format < CaptureKit::formatCount(context, device); ++format) {
            CapFormatInfo info;
            // A format goes on only if its details could be read and the lowest byte of its code
            // is 'v' (0x76). The read comes first in the condition, so info is not looked at after
            // a failed read.
            if (!CaptureKit::formatInfo(context, device, static_cast<std::uint32_t>(format), info)
                || (info.fourcc & 0xFFU) != 'v')
                continue;
            const std::int32_t stream
                = CaptureKit::openStream(context, device, static_cast<std::uint32_t>(format));
            // A negative number means no stream was opened. The next format is tried, then the
            // next device, so a camera that opens in none of them leads to the skip below and not
            // to a failure.
            if (stream < 0)
                continue;
            // Three bytes a pixel: 640 by 480 needs 921600. Starting from size_t makes the whole
            // product at that width.
            std::vector<std::uint8_t> frame(std::size_t { info.width } * info.height * 3);
            const auto deadline = std::chrono::steady_clock::now() + kCameraFrameLimit;
            bool captured = false;
            while (!captured && std::chrono::steady_clock::now() < deadline) {
                // A capture that fails after a new frame was announced counts as no frame yet, and
                // the loop tries again until the deadline.
                captured = CaptureKit::hasNewFrame(context, stream)
                    && CaptureKit::captureFrame(
                        context, stream, frame.data(), static_cast<std::uint32_t>(frame.size()));
                if (!captured)
                    std::this_thread::sleep_for(1ms);
            }
            // EXPECT lets the test run on after a missing frame, so the stream is still closed and
            // the context released.
            EXPECT_TRUE(captured) << name << ", format " << format;
            EXPECT_TRUE(CaptureKit::closeStream(context, stream));
            CaptureKit::releaseContext(context);
            return;
        }
    }
    // The release has to come first, since GTEST_SKIP returns from the test.
    CaptureKit::releaseContext(context);
    GTEST_SKIP() << "no /dev/video device streams a format delivered as RGB on this machine";
}

} // namespace
