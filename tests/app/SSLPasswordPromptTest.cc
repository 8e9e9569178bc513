/*
 * Checks that a thread asking for a key password gets an empty answer when there is no window to
 * ask in, as a console program and as a service. The requester posts pointers to its own mutex,
 * condition, flag and answer, then blocks, while the main thread pumps events until the reply has
 * released it. The application's handlers must be bound before the request is posted.
 */
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "Bus.h"
#include "GetPasswordPayload.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "Mutex.h"
#include "MutexLock.h"
#include "WxLoopTest.h"

namespace {

class SSLPasswordPromptTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        app = std::make_unique<LocalApplication>(wxTheApp);
        app->bindApplicationHandlers();
    }
    void TearDown() override
    {
        app.reset();
        WxLoopTest::TearDown();
    }
    std::unique_ptr<LocalApplication> app;
};

// Asks from a connection thread, as the TLS transport does, and waits for
// the answer without a limit.
TEST_F(SSLPasswordPromptTest, withoutAWindowTheWaitingThreadIsReleasedWithAnEmptyAnswer)
{
    for (const bool service : { false, true }) {
        SCOPED_TRACE(service ? "service" : "console");
        app->serviceMode = service;
        LogCapture log;
        std::atomic<bool> released { false };
        wxString result = "unchanged";
        std::thread requester([&] {
            Mutex mutex;
            std::condition_variable condition;
            bool done = false;
            wxString answer;
            GetPasswordPayload request;
            request.prompt = "Password for the client key";
            request.mutex = &mutex;
            request.condition = &condition;
            request.done = &done;
            request.answer = &answer;
            Bus::post(BUS_GET_SSL_PASSWORD, request);
            MutexLock lock(mutex);
            // The predicate covers an answer that arrives before the wait begins: done is already
            // true and no wake-up is needed.
            lock.wait(condition, [&] { return done; });
            result = answer;
            released = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return released.load(); }));
        // After the join, result can be read without a lock.
        requester.join();
        EXPECT_EQ(result, "");
        EXPECT_TRUE(log.contains("Password for the client key"));
    }
}

} // namespace
