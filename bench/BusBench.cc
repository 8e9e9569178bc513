// Bus throughput: events posted from 1 and 4 worker threads, handled on the
// main thread. The baseline hands the same records to the main thread through
// a plain mutex, list and condition variable, the least any hand-over costs.

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include "BenchApp.h"
#include "Bus.h"
#include "BusBindings.h"
#include "QualifiedAddressPayload.h"

namespace {

// Split evenly among the posters: 20000 for one thread, 5000 each for four. A thread count that
// does not divide it leaves the remainder unposted: 3 would give 6666 each, 19998 in all.
constexpr int kEventsPerBatch = 20000;

struct Counter
{
    void handle(wxThreadEvent& event)
    {
        if (auto record = Bus::payload<QualifiedAddressPayload>(event))
            sum += record->address;
        // Counted even when the event yields no payload, because the benchmark's loop waits for
        // this count and would otherwise never end. It needs no atomic: handlers run on the thread
        // that pumps the loop, which is also the one reading it.
        ++handled;
        event.Skip();
    }
    std::uint64_t sum = 0;
    int handled = 0;
};

void BM_BusPostAndHandle(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int perThread = kEventsPerBatch / threads;

    std::unique_ptr<wxEventLoopBase> loop(BenchApp::instance().GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    BenchApp::instance().setMainLoop(loop.get());
    Counter counter;
    BusBindings bindings;
    bindings.bind(BUS_USE_DEVICE, &Counter::handle, &counter);

    for (auto _ : state) {
        counter.handled = 0;
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([perThread, t] {
                QualifiedAddressPayload record(0, static_cast<std::uint16_t>(t));
                for (int i = 0; i < perThread; ++i) {
                    record.address = static_cast<std::uint32_t>(i);
                    Bus::post(BUS_USE_DEVICE, record);
                }
            });
        }
        while (counter.handled < perThread * threads) {
            BenchApp::instance().ProcessPendingEvents();
            // Waits in the loop only when nothing is queued and events are still due; the 1 ms
            // limit gets the count tested again even if no wake-up arrives.
            if (!BenchApp::instance().HasPendingEvents() && counter.handled < perThread * threads)
                loop->DispatchTimeout(1);
        }
        for (auto& poster : posters)
            poster.join();
    }
    benchmark::DoNotOptimize(counter.sum);
    // The loop is destroyed when this function returns, so the application must not keep pointing
    // at it.
    BenchApp::instance().setMainLoop(nullptr);
    state.SetItemsProcessed(state.iterations() * perThread * threads);
}
// Real time, because the posting happens on worker threads, whose CPU time the main thread's clock
// does not include.
BENCHMARK(BM_BusPostAndHandle)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainQueueHandOver(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int perThread = kEventsPerBatch / threads;

    std::mutex mutex;
    std::condition_variable ready;
    std::list<QualifiedAddressPayload> queue;
    std::uint64_t sum = 0;

    for (auto _ : state) {
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&, t] {
                QualifiedAddressPayload record(0, static_cast<std::uint16_t>(t));
                for (int i = 0; i < perThread; ++i) {
                    record.address = static_cast<std::uint32_t>(i);
                    {
                        // The lock ends before notify_one(), so the woken main thread does not at
                        // once block on a mutex the poster still holds.
                        std::lock_guard lock(mutex);
                        queue.push_back(record);
                    }
                    ready.notify_one();
                }
            });
        }
        int handled = 0;
        while (handled < perThread * threads) {
            std::list<QualifiedAddressPayload> taken;
            {
                std::unique_lock lock(mutex);
                // The predicate catches records queued before the wait began. After 1 ms without
                // any, an empty list is swapped in and the outer loop tries again.
                ready.wait_for(lock, std::chrono::milliseconds{1}, [&] { return !queue.empty(); });
                // Empties the shared queue in constant time, so the records are summed while the
                // mutex is free for the posters.
                taken.swap(queue);
            }
            for (const auto& record : taken) {
                sum += record.address;
                ++handled;
            }
        }
        for (auto& poster : posters)
            poster.join();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * perThread * threads);
}
BENCHMARK(BM_PlainQueueHandOver)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
