#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

#include "Mutex.h"

class SoundContext;
class SoundDevice;

// A KVM target's sound, played while the viewer's audio mode asks for it.
// Starting and stopping may take the audio library a while, so both run on
// a worker thread of their own, in the order asked; the viewer never waits
// for them, except for the last stop when it goes.
class ViewerAudio {
public:
    ViewerAudio();
    // Runs what was asked, stops, and joins the worker.
    ~ViewerAudio();

    ViewerAudio(const ViewerAudio&) = delete;
    ViewerAudio& operator=(const ViewerAudio&) = delete;
    ViewerAudio(ViewerAudio&&) = delete;
    ViewerAudio& operator=(ViewerAudio&&) = delete;

    // Main thread; neither waits.
    void start();
    void stop();
    // Stops and waits until every request has run. Main thread.
    void stopAndWait();

    [[nodiscard]] bool running();

private:
    enum class Request { Start, Stop };

    void ask(Request request);
    void work();
    void startAudioThreadRoutine();
    void stopAudio();

    Mutex audioMutex;
    bool audioRunning QV_GUARDED_BY(audioMutex) = false;
    std::unique_ptr<SoundContext> soundContext QV_GUARDED_BY(audioMutex);
    std::unique_ptr<SoundDevice> soundDevice QV_GUARDED_BY(audioMutex);

    Mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Request> requests_ QV_GUARDED_BY(queueMutex_);
    bool busy_ QV_GUARDED_BY(queueMutex_) = false;
    bool ending_ QV_GUARDED_BY(queueMutex_) = false;
    std::thread worker_;
};
