#include "V4L2CaptureBackend.h"

#include <fcntl.h> // for O_RDWR
#include <linux/videodev2.h>

#include <algorithm>

#include "MutexLock.h"
#include "V4L2CaptureStream.h"

namespace {

constexpr std::uint32_t kRgbBitsPerPixel = 24;

std::string text(const __u8* bytes, std::size_t size)
{
    const auto* begin = reinterpret_cast<const char*>(bytes);
    return std::string(begin, std::find(begin, begin + size, '\0'));
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> sizesOf(V4L2Calls& calls, int fd, std::uint32_t pixelFormat)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    v4l2_frmsizeenum size {};
    size.pixel_format = pixelFormat;
    for (size.index = 0; calls.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(size.discrete.width, size.discrete.height);
            continue;
        }
        // A range of sizes: its largest stands for it.
        sizes.emplace_back(size.stepwise.max_width, size.stepwise.max_height);
        break;
    }
    return sizes;
}

std::vector<std::uint32_t> ratesOf(
    V4L2Calls& calls, int fd, std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint32_t> rates;
    v4l2_frmivalenum interval {};
    interval.pixel_format = pixelFormat;
    interval.width = width;
    interval.height = height;
    for (interval.index = 0; calls.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        // A range (stepwise or continuous) is one entry; its shortest
        // interval is the fastest rate it allows.
        const v4l2_fract& fraction
            = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        if (fraction.numerator != 0)
            rates.push_back(fraction.denominator / fraction.numerator);
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            break;
    }
    if (!rates.empty())
        return rates;
    // A driver without interval enumeration still keeps a frame period; it
    // is the only rate such a device names, and a format without a rate is
    // one the viewer cannot offer.
    v4l2_streamparm parameters {};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (calls.ioctl(fd, VIDIOC_G_PARM, &parameters) == 0
        && parameters.parm.capture.timeperframe.numerator != 0)
        rates.push_back(parameters.parm.capture.timeperframe.denominator
            / parameters.parm.capture.timeperframe.numerator);
    // A device that names no period either streams at its own pace.
    if (rates.empty())
        rates.push_back(0);
    return rates;
}

bool deliversRgb(V4L2Calls& calls, int fd, std::uint32_t width, std::uint32_t height)
{
    v4l2_format format {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    return calls.ioctl(fd, VIDIOC_TRY_FMT, &format) == 0 && format.fmt.pix.pixelformat == V4L2_PIX_FMT_RGB24
        && format.fmt.pix.width == width && format.fmt.pix.height == height;
}

} // namespace

V4L2CaptureBackend::V4L2CaptureBackend(std::shared_ptr<V4L2Calls> calls, std::filesystem::path deviceFolder)
    : calls_(std::move(calls))
    , deviceFolder_(std::move(deviceFolder))
{
}

std::map<std::string, V4L2CaptureBackend::Device> V4L2CaptureBackend::scan()
{
    V4L2Calls& calls = *calls_;
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder_, error)) {
        if (entry.path().filename().string().starts_with("video"))
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());

    std::map<std::string, Device> devices;
    for (const std::string& path : paths) {
        const int fd = calls.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability capability {};
        const bool known = calls.ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
            ? capability.device_caps
            : capability.capabilities;
        if (!known || (caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
            calls.close(fd);
            continue;
        }
        Device device { .path = path, .formats = {} };
        v4l2_fmtdesc description {};
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        for (description.index = 0; calls.ioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
            // The library's own conversions are listed too; the device's
            // formats are what the codes are made of.
            if ((description.flags & V4L2_FMT_FLAG_EMULATED) != 0)
                continue;
            for (const auto& [width, height] : sizesOf(calls, fd, description.pixelformat)) {
                const bool rgb = deliversRgb(calls, fd, width, height);
                for (const std::uint32_t rate : ratesOf(calls, fd, description.pixelformat, width, height))
                    device.formats.push_back({ .width = width,
                        .height = height,
                        .fourcc = rgb ? rgbCode(description.pixelformat) : description.pixelformat,
                        .fps = rate,
                        .bpp = rgb ? kRgbBitsPerPixel : 0 });
            }
        }
        calls.close(fd);
        const std::string id = text(capability.card, sizeof capability.card) + " ("
            + text(capability.driver, sizeof capability.driver) + ") "
            + text(capability.bus_info, sizeof capability.bus_info);
        devices.emplace(id, std::move(device));
    }
    return devices;
}

std::vector<std::string> V4L2CaptureBackend::deviceIds()
{
    std::map<std::string, Device> found = scan();
    std::vector<std::string> ids;
    for (const auto& [id, device] : found)
        ids.push_back(id);
    MutexLock lock(mutex_);
    devices_ = std::move(found);
    return ids;
}

std::optional<std::vector<CapFormatInfo>> V4L2CaptureBackend::formats(const std::string& deviceId)
{
    MutexLock lock(mutex_);
    const auto found = devices_.find(deviceId);
    if (found == devices_.end())
        return std::nullopt;
    return found->second.formats;
}

std::optional<CapFormatInfo> V4L2CaptureBackend::formatInfo(const std::string& deviceId, std::uint32_t format)
{
    MutexLock lock(mutex_);
    const auto found = devices_.find(deviceId);
    if (found == devices_.end() || format >= found->second.formats.size())
        return std::nullopt;
    return found->second.formats[format];
}

std::unique_ptr<CaptureStream> V4L2CaptureBackend::openStream(
    const std::string& deviceId, std::uint32_t format)
{
    std::string path;
    CapFormatInfo info;
    {
        MutexLock lock(mutex_);
        const auto found = devices_.find(deviceId);
        if (found == devices_.end() || format >= found->second.formats.size())
            return nullptr;
        path = found->second.path;
        info = found->second.formats[format];
    }
    // Only the formats the library delivers as RGB stream.
    if ((info.fourcc & 0xFFU) != 'v')
        return nullptr;
    return V4L2CaptureStream::open(calls_, path, info);
}
