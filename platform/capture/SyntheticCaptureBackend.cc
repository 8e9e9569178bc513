/*
 * Serves the devices connected to the CaptureDeviceCenter as capture devices whose frames are
 * drawn rather than received. Formats, bar rotations and forced failures are kept under one mutex
 * and looked up when a device is queried or opened, whereas the frame stop and the frame counters
 * are shared atomics that running streams use directly. Opens, closes and context releases go into
 * one list of records in the order they happen, and a stream reports its own end through closed().
 */
#include "SyntheticCaptureBackend.h"

#include <algorithm> // for std::ranges::find
#include <utility> // for std::move

#include "CaptureDeviceCenter.h"
#include "MutexLock.h"
#include "SyntheticCaptureStream.h"

namespace {

constexpr std::uint32_t kRgbBitsPerPixel = 24;
constexpr std::uint32_t kPackedBitsPerPixel = 16;

} // namespace

const std::shared_ptr<SyntheticCaptureBackend>& SyntheticCaptureBackend::instance()
{
    // Built with new because the constructor is private and so out of make_shared's reach.
    static const std::shared_ptr<SyntheticCaptureBackend> backend(new SyntheticCaptureBackend);
    return backend;
}

const std::vector<CapFormatInfo>& SyntheticCaptureBackend::defaultFormats()
{
    static const std::vector<CapFormatInfo> formats {
        { .width = 1920, .height = 1080, .fourcc = kRgbFourcc, .fps = 60, .bpp = kRgbBitsPerPixel },
        { .width = 1280, .height = 720, .fourcc = kRgbFourcc, .fps = 60, .bpp = kRgbBitsPerPixel },
        { .width = 1024, .height = 768, .fourcc = kRgbFourcc, .fps = 30, .bpp = kRgbBitsPerPixel },
        { .width = 640, .height = 480, .fourcc = kOtherFourcc, .fps = 30, .bpp = kPackedBitsPerPixel },
    };
    return formats;
}

void SyntheticCaptureBackend::setFormats(const std::string& deviceId, std::vector<CapFormatInfo> formats)
{
    MutexLock lock(mutex_);
    formats_[deviceId] = std::move(formats);
}

void SyntheticCaptureBackend::setBarRotation(const std::string& deviceId, std::uint32_t rotation)
{
    MutexLock lock(mutex_);
    barRotations_[deviceId] = rotation;
}

void SyntheticCaptureBackend::setFailures(const Failures& failures)
{
    MutexLock lock(mutex_);
    failures_ = failures;
    // Copied to the shared atomic so that producers already running see the change without taking
    // this mutex.
    framesStop_->store(failures.framesStop);
}

std::vector<SyntheticCaptureBackend::Record> SyntheticCaptureBackend::records() const
{
    MutexLock lock(mutex_);
    return records_;
}

void SyntheticCaptureBackend::reset()
{
    MutexLock lock(mutex_);
    // The counts of open streams and the last stream number stay as they are, since streams still
    // open report their close later: after streams 1 to 3, the first open following a reset is
    // number 4.
    formats_.clear();
    barRotations_.clear();
    failures_ = {};
    framesStop_->store(false);
    records_.clear();
    counters_->captures.store(0);
    counters_->produced.store(0);
}

bool SyntheticCaptureBackend::available()
{
    MutexLock lock(mutex_);
    return !failures_.noContext;
}

std::vector<std::string> SyntheticCaptureBackend::deviceIds()
{
    std::vector<std::string> ids;
    for (const CaptureDeviceCenter::CaptureDevice& device :
        CaptureDeviceCenter::instance().connectedDevices())
        ids.push_back(CaptureDeviceCenter::announcedName(device));
    return ids;
}

bool SyntheticCaptureBackend::present(const std::string& deviceId) const
{
    for (const CaptureDeviceCenter::CaptureDevice& device :
        CaptureDeviceCenter::instance().connectedDevices()) {
        if (CaptureDeviceCenter::announcedName(device) == deviceId)
            return true;
    }
    return false;
}

std::optional<std::vector<CapFormatInfo>> SyntheticCaptureBackend::formats(const std::string& deviceId)
{
    if (!present(deviceId))
        return std::nullopt;
    MutexLock lock(mutex_);
    const auto found = formats_.find(deviceId);
    // A list set for the device counts even when it is empty; the defaults serve a device that was
    // given none.
    return found != formats_.end() ? found->second : defaultFormats();
}

std::optional<CapFormatInfo> SyntheticCaptureBackend::formatInfo(
    const std::string& deviceId, std::uint32_t format)
{
    // Called before the lock because formats() takes the same mutex.
    const auto all = formats(deviceId);
    if (!all || format >= all->size())
        return std::nullopt;
    MutexLock lock(mutex_);
    if (failures_.formatInfoWhileOpen && openStreams_[deviceId] > 0)
        return std::nullopt;
    return (*all)[format];
}

std::unique_ptr<CaptureStream> SyntheticCaptureBackend::openStream(
    const std::string& deviceId, std::uint32_t format)
{
    const auto all = formats(deviceId);
    std::uint64_t stream = 0;
    std::uint32_t rotation = 0;
    {
        MutexLock lock(mutex_);
        stream = ++lastStream_;
        const auto turned = barRotations_.find(deviceId);
        rotation = turned != barRotations_.end() ? turned->second : 0;
        // Recorded before the checks, so an open that fails still uses up a stream number and
        // leaves an OpenStarted record with no Closed record to follow.
        records_.push_back({ .kind = Record::Kind::OpenStarted,
            .deviceId = deviceId,
            .stream = stream,
            .format = format,
            .at = std::chrono::steady_clock::now() });
        if (failures_.streamDoesNotOpen || !all || format >= all->size())
            return nullptr;
        // Counted before the stream is built; closed() takes it off again.
        ++openStreams_[deviceId];
    }
    // The back-end lives as long as the process; the stream tells it when
    // it has gone.
    return std::make_unique<SyntheticCaptureStream>((*all)[format], framesStop_,
        [this, deviceId, stream] { closed(deviceId, stream); }, counters_, rotation);
}

void SyntheticCaptureBackend::contextReleased()
{
    MutexLock lock(mutex_);
    records_.push_back({ .kind = Record::Kind::ContextReleased,
        .deviceId = {},
        .stream = 0,
        .format = 0,
        .at = std::chrono::steady_clock::now() });
}

// Runs at the end of the stream's destructor, on the thread that destroys it, after the producer
// has been joined. It locks mutex_, so code holding that mutex must not destroy a stream.
void SyntheticCaptureBackend::closed(const std::string& deviceId, std::uint64_t stream)
{
    MutexLock lock(mutex_);
    --openStreams_[deviceId];
    records_.push_back({ .kind = Record::Kind::Closed,
        .deviceId = deviceId,
        .stream = stream,
        .format = 0,
        .at = std::chrono::steady_clock::now() });
}
