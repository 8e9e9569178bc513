/*
 * Queues start and stop requests for one worker thread, which sets up and tears down the sound
 * context. The queue and its flags are shared under queueMutex_, the sound state under audioMutex,
 * so a slow library call can hold up running() but not a new request. One condition variable
 * serves both directions: it wakes the worker for requests and stopAndWait() for their completion.
 */
#include "ViewerAudio.h"

#include <wx/log.h>

#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "SoundContext.h"
#include "SoundDevice.h"

ViewerAudio::ViewerAudio() = default;

ViewerAudio::~ViewerAudio()
{
    if (!worker_.joinable())
        return;
    {
        // Set under the mutex, or the worker could test its condition, miss the notification and
        // sleep on, leaving join() waiting forever.
        MutexLock lock(queueMutex_);
        ending_ = true;
    }
    queueChanged_.notify_all();
    worker_.join();
}

void ViewerAudio::start()
{
    ask(Request::Start);
}

void ViewerAudio::stop()
{
    ask(Request::Stop);
}

void ViewerAudio::stopAndWait()
{
    ask(Request::Stop);
    MutexLock lock(queueMutex_);
    // The worker takes a request off the queue before running it, so an empty queue alone could
    // end this wait in the middle of a stop.
    lock.wait(queueChanged_, [this] {
        queueMutex_.assertHeld();
        return requests_.empty() && !busy_;
    });
}

bool ViewerAudio::running()
{
    MutexLock lock(audioMutex);
    return audioRunning;
}

void ViewerAudio::ask(Request request)
{
    {
        MutexLock lock(queueMutex_);
        requests_.push_back(request);
    }
    queueChanged_.notify_all();
    // The first request creates the worker. It finds that request already queued, as it tests the
    // condition before sleeping.
    if (!worker_.joinable())
        worker_ = startLoggedThread(&ViewerAudio::work, this);
}

void ViewerAudio::work()
{
    MutexLock lock(queueMutex_);
    for (;;) {
        lock.wait(queueChanged_, [this] {
            queueMutex_.assertHeld();
            return ending_ || !requests_.empty();
        });
        // What was asked runs before the end.
        if (requests_.empty())
            return;
        const Request request = requests_.front();
        requests_.pop_front();
        busy_ = true;
        // Released while the audio library works, so that ask() can queue more meanwhile.
        lock.unlock();
        if (request == Request::Start)
            startAudioThreadRoutine();
        else
            stopAudio();
        lock.lock();
        busy_ = false;
        queueChanged_.notify_all();
    }
}

void ViewerAudio::startAudioThreadRoutine()
{
    MutexLock lock(audioMutex);
    if (audioRunning)
        return;
    soundContext = SoundContext::allocate();
    const int result = soundContext ? soundContext->initialise() : SoundContext::kInvalidArgs;
    // A failure leaves audioRunning false, so a later start tries again.
    if (result != SoundContext::kSuccess) {
        QV_LOG_ERROR("Error %d initializing sound context, %s", result, SoundContext::describe(result));
        soundContext.reset();
        return;
    }
    // With a back-end, the capture device's sound would be opened and
    // played here.
    audioRunning = true;
}

void ViewerAudio::stopAudio()
{
    MutexLock lock(audioMutex);
    if (!audioRunning)
        return;
    if (soundDevice) {
        if (soundDevice->started())
            soundDevice->stop();
        soundDevice->uninitialise();
        soundDevice.reset();
    }
    if (soundContext) {
        soundContext->uninitialise();
        soundContext.reset();
    }
    audioRunning = false;
}
