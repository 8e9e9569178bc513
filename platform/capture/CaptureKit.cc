/*
 * Lists the devices of one or more back-ends and hands out numbered streams of them. createContext
 * takes a snapshot of the devices; later calls name a device by its index there, or a stream by
 * the id openStream gave. One process-wide state under a single mutex holds the live contexts and
 * the devices in use, while each stream sits in a slot with its own mutex. The two kinds of mutex
 * are not held together, so a long copy or a slow stop of one stream does not hold up captures
 * from another.
 */
#include "CaptureKit.h"

#include <condition_variable>
#include <cstdlib> // for std::getenv
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility> // for std::move

#include "CaptureBackend.h"
#include "CaptureStream.h"
#include "Mutex.h"
#include "MutexLock.h"
#include "SyntheticCaptureBackend.h"
#include "ThreadAnnotations.h"
#include "V4L2CaptureBackend.h"

struct CaptureKit::Context {
    struct Device {
        std::string id;
        std::shared_ptr<CaptureBackend> backend;
    };
    // One open stream. A capture holds the slot's lock while it copies,
    // so a close waits for it before the stream goes.
    struct Slot {
        Mutex mutex;
        std::unique_ptr<CaptureStream> stream QV_GUARDED_BY(mutex);
        std::string deviceId;
    };

    std::vector<Device> devices; // as present at creation; never changed
    std::map<std::int32_t, std::shared_ptr<Slot>> streams; // guarded by the kit's mutex
    std::int32_t nextStream = 0; // guarded by the kit's mutex
};

namespace {

using Context = CaptureKit::Context;

CaptureKit::Backends defaultBackends()
{
    const char* chosen = std::getenv(CaptureKit::kBackendsVariable);
    if (chosen != nullptr && std::string(chosen) == "synthetic")
        return { SyntheticCaptureBackend::instance() };
    return { SyntheticCaptureBackend::instance(), std::make_shared<V4L2CaptureBackend>() };
}

// What the kit keeps for the whole process.
struct Kit {
    Mutex mutex;
    std::condition_variable deviceFreed;
    // Tells an empty list that was set from no list at all: the first gives contexts without
    // devices, the second the defaults.
    bool backendsSet QV_GUARDED_BY(mutex) = false;
    CaptureKit::Backends backends QV_GUARDED_BY(mutex);
    std::set<Context*> contexts QV_GUARDED_BY(mutex);
    // The devices with a stream, open or being closed, by unique id.
    std::set<std::string> busyDevices QV_GUARDED_BY(mutex);
};

Kit& kit()
{
    static Kit instance;
    return instance;
}

// Null and an index past the end give null; any other context must still be live, as it is read
// here without a lookup among the live ones. The result points into the context and goes with it.
const Context::Device* deviceOf(Context* context, std::uint32_t device)
{
    if (context == nullptr || device >= context->devices.size())
        return nullptr;
    return &context->devices[device];
}

// The caller shares ownership of the slot, so it outlasts its removal from the map by a close on
// another thread.
std::shared_ptr<Context::Slot> slotOf(Context* context, std::int32_t stream)
{
    Kit& state = kit();
    MutexLock lock(state.mutex);
    if (!state.contexts.contains(context))
        return nullptr;
    const auto found = context->streams.find(stream);
    return found != context->streams.end() ? found->second : nullptr;
}

// Stops the slot's stream and frees the device for the next open.
void closeSlot(const std::shared_ptr<Context::Slot>& slot)
{
    {
        MutexLock lock(slot->mutex);
        slot->stream.reset();
    }
    Kit& state = kit();
    {
        // The mark goes only after the stream's destructor has returned, so a waiting open cannot
        // start while the old stream holds its buffers. A failed open comes here too, with an
        // empty slot, to take back the mark it set.
        MutexLock lock(state.mutex);
        state.busyDevices.erase(slot->deviceId);
    }
    state.deviceFreed.notify_all();
}

} // namespace

void CaptureKit::setBackends(Backends backends)
{
    Kit& state = kit();
    MutexLock lock(state.mutex);
    state.backends = std::move(backends);
    state.backendsSet = true;
}

CaptureKit::Context* CaptureKit::createContext()
{
    Backends backends;
    {
        Kit& state = kit();
        MutexLock lock(state.mutex);
        if (!state.backendsSet) {
            state.backends = defaultBackends();
            state.backendsSet = true;
        }
        backends = state.backends;
    }
    auto context = std::make_unique<Context>();
    for (const std::shared_ptr<CaptureBackend>& backend : backends) {
        // One unavailable back-end fails the whole context, and the devices gathered so far are
        // freed with it.
        if (!backend->available())
            return nullptr;
        for (std::string& id : backend->deviceIds())
            context->devices.push_back({ std::move(id), backend });
    }
    Kit& state = kit();
    MutexLock lock(state.mutex);
    return *state.contexts.insert(context.release()).first;
}

bool CaptureKit::releaseContext(Context* context)
{
    std::map<std::int32_t, std::shared_ptr<Context::Slot>> streams;
    {
        Kit& state = kit();
        MutexLock lock(state.mutex);
        // Once the context is out of the set, stream lookups on other threads fail, and of two
        // concurrent releases only one gets past this point to the delete. Null is never in the
        // set, so it returns false as well.
        if (state.contexts.erase(context) == 0)
            return false;
        // The slots move to a local map because closeSlot locks the kit's mutex itself and may
        // wait for a running capture.
        streams.swap(context->streams);
    }
    for (const auto& [id, slot] : streams)
        closeSlot(slot);
    // A back-end is told once however many devices it listed: with three devices it gets one call,
    // with none it gets no call.
    std::set<CaptureBackend*> told;
    for (const Context::Device& device : context->devices) {
        if (told.insert(device.backend.get()).second)
            device.backend->contextReleased();
    }
    delete context;
    return true;
}

std::uint32_t CaptureKit::deviceCount(Context* context)
{
    return context != nullptr ? static_cast<std::uint32_t>(context->devices.size()) : 0;
}

const char* CaptureKit::deviceUniqueId(Context* context, std::uint32_t device)
{
    const Context::Device* found = deviceOf(context, device);
    return found != nullptr ? found->id.c_str() : nullptr;
}

std::int32_t CaptureKit::formatCount(Context* context, std::uint32_t device)
{
    const Context::Device* found = deviceOf(context, device);
    if (found == nullptr)
        return -1;
    const auto formats = found->backend->formats(found->id);
    return formats ? static_cast<std::int32_t>(formats->size()) : -1;
}

bool CaptureKit::formatInfo(Context* context, std::uint32_t device, std::uint32_t format, CapFormatInfo& info)
{
    const Context::Device* found = deviceOf(context, device);
    if (found == nullptr)
        return false;
    const auto read = found->backend->formatInfo(found->id, format);
    if (!read)
        return false;
    info = *read;
    return true;
}

std::int32_t CaptureKit::openStream(Context* context, std::uint32_t device, std::uint32_t format)
{
    const Context::Device* found = deviceOf(context, device);
    if (found == nullptr)
        return -1;
    Kit& state = kit();
    {
        MutexLock lock(state.mutex);
        if (!state.contexts.contains(context))
            return -1;
        // The device's previous stream first stops and frees its buffers.
        if (!lock.waitFor(state.deviceFreed, kDeviceBusyLimit, [&] {
                state.mutex.assertHeld();
                return !state.busyDevices.contains(found->id);
            }))
            return -1;
        // Marked under the same lock that ended the wait, before the device is opened, so of two
        // opens woken together one goes on and the other waits again.
        state.busyDevices.insert(found->id);
    }
    auto slot = std::make_shared<Context::Slot>();
    slot->deviceId = found->id;
    std::unique_ptr<CaptureStream> stream = found->backend->openStream(found->id, format);
    if (!stream) {
        closeSlot(slot);
        return -1;
    }
    {
        MutexLock slotLock(slot->mutex);
        slot->stream = std::move(stream);
    }
    MutexLock lock(state.mutex);
    if (!state.contexts.contains(context)) {
        // Released while the stream opened.
        lock.unlock();
        closeSlot(slot);
        return -1;
    }
    // Ids count from 0 in each context and are not reused: after stream 0 is closed the next open
    // returns 1, so an old id does not reach a newer stream.
    const std::int32_t id = context->nextStream++;
    context->streams.emplace(id, std::move(slot));
    return id;
}

bool CaptureKit::closeStream(Context* context, std::int32_t stream)
{
    std::shared_ptr<Context::Slot> slot;
    {
        Kit& state = kit();
        MutexLock lock(state.mutex);
        if (!state.contexts.contains(context))
            return false;
        const auto found = context->streams.find(stream);
        if (found == context->streams.end())
            return false;
        slot = std::move(found->second);
        context->streams.erase(found);
    }
    closeSlot(slot);
    return true;
}

bool CaptureKit::hasNewFrame(Context* context, std::int32_t stream)
{
    const std::shared_ptr<Context::Slot> slot = slotOf(context, stream);
    if (!slot)
        return false;
    MutexLock lock(slot->mutex);
    // A close between the lookup and this lock leaves the slot empty, hence the test of the
    // pointer.
    return slot->stream && slot->stream->hasNewFrame();
}

bool CaptureKit::captureFrame(Context* context, std::int32_t stream, void* buffer, std::uint32_t bufferBytes)
{
    const std::shared_ptr<Context::Slot> slot = slotOf(context, stream);
    if (!slot || buffer == nullptr)
        return false;
    MutexLock lock(slot->mutex);
    return slot->stream
        && slot->stream->captureFrame(std::span(static_cast<std::uint8_t*>(buffer), bufferBytes));
}
