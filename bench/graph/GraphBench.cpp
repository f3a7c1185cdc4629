// The round-trip graph: what a request costs the run's thread, what a frame and a frame's
// update cost at 100,000 requests, and the report box's append speed with the graph open
// beside it and without.
#include "engine/EchoProbe.h"
#include "platform/qt/OutputView.h"
#include "platform/qt/RoundTripGraph.h"
#include "tests/support/RunEventMaker.h"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t RUN_REQUESTS = 100000;
const std::vector<std::string> ADDRESSES{"198.18.0.1", "198.18.0.2"};

// The run's requests in the order the worker makes them: the first address, then the next.
RequestEvent Request(int32_t k)
{
    RequestEvent e;
    e.addressIndex = k < RUN_REQUESTS / 2 ? 0 : 1;
    e.address = ADDRESSES[size_t(e.addressIndex)];
    e.number = k % (RUN_REQUESTS / 2);
    e.bytes = 32;
    e.sentUs = int64_t(k) * 1000;
    if (k % 500 == 7) {
        e.outcome = OUTCOME_TIMEOUT;
    } else {
        e.outcome = OUTCOME_REPLY;
        e.from = e.address;
        e.ttl = 64;
        e.rttUs = 800 + (k * 7919) % 2000;
        e.rttMs = int32_t(e.rttUs / 1000);
    }
    return e;
}

double Microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// The listener call alone, 100,000 times into an empty record (nobody reading).
void BM_RecordRequest(benchmark::State& state)
{
    std::vector<RequestEvent> events;
    for (int32_t k = 0; k < RUN_REQUESTS; ++k)
        events.push_back(Request(k));
    for (auto _ : state) {
        RunSamples store;
        store.Resolved(ResolvedOf(ADDRESSES));
        const auto start = Clock::now();
        for (const RequestEvent& e : events)
            store.RequestDone(e);
        state.counters["ns_per_point"] = Microseconds(Clock::now() - start) * 1000.0 / RUN_REQUESTS;
    }
}
BENCHMARK(BM_RecordRequest)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same from a worker thread while the graph is open and takes every frame: the lock
// is shared with the reader now.
void BM_RecordRequestWithGraphOpen(benchmark::State& state)
{
    std::vector<RequestEvent> events;
    for (int32_t k = 0; k < RUN_REQUESTS; ++k)
        events.push_back(Request(k));
    for (auto _ : state) {
        RunSamples store;
        RoundTripGraph graph(store);
        graph.show();
        store.Resolved(ResolvedOf(ADDRESSES));
        double took = 0;
        std::thread worker([&] {
            const auto start = Clock::now();
            for (const RequestEvent& e : events)
                store.RequestDone(e);
            took = Microseconds(Clock::now() - start);
        });
        while (graph.SampleCount() < size_t(RUN_REQUESTS))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        worker.join();
        state.counters["ns_per_point"] = took * 1000.0 / RUN_REQUESTS;
        state.counters["frames"] = graph.Plot()->FramesPainted();
    }
}
BENCHMARK(BM_RecordRequestWithGraphOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

// A whole frame of the plot at 100,000 requests, into an image of the given width.
void BM_FrameAt100k(benchmark::State& state)
{
    RunSamples store;
    RoundTripGraph graph(store);
    graph.resize(int(state.range(0)) + 100, 600);
    graph.show();
    QApplication::processEvents();
    store.Resolved(ResolvedOf(ADDRESSES));
    for (int32_t k = 0; k < RUN_REQUESTS; ++k)
        store.RequestDone(Request(k));
    graph.Refresh();
    QImage frame(graph.Plot()->size(), QImage::Format_RGB32);
    for (auto _ : state)
        graph.Plot()->Draw(frame);
    state.counters["plot_width"] = graph.Plot()->width();
    state.counters["requests_per_column"] = graph.Plot()->RequestsPerBucket();
    if (const char* dump = std::getenv("NELVAR_GRAPH_BENCH_PNG"))
        frame.save(QString::fromLocal8Bit(dump));
}
BENCHMARK(BM_FrameAt100k)->Arg(800)->Arg(1800)->Unit(benchmark::kMicrosecond);

// The same frame with no request: axes, labels and the background alone.
void BM_FrameEmpty(benchmark::State& state)
{
    RunSamples store;
    RoundTripGraph graph(store);
    graph.resize(900, 600);
    graph.show();
    QApplication::processEvents();
    QImage frame(graph.Plot()->size(), QImage::Format_RGB32);
    for (auto _ : state)
        graph.Plot()->Draw(frame);
}
BENCHMARK(BM_FrameEmpty)->Unit(benchmark::kMicrosecond);

// What a frame's take costs at 100,000 requests: the 33 requests of one frame at 1000 a
// second, the figures and the table, not the painting.
void BM_FrameUpdateAt100k(benchmark::State& state)
{
    RunSamples store;
    RoundTripGraph graph(store);
    graph.show();
    QApplication::processEvents();
    store.Resolved(ResolvedOf(ADDRESSES));
    for (int32_t k = 0; k < RUN_REQUESTS - 1000; ++k)
        store.RequestDone(Request(k));
    graph.Refresh();
    int32_t next = RUN_REQUESTS - 1000;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 33; ++i)
            store.RequestDone(Request(RUN_REQUESTS / 2 + (next++ % (RUN_REQUESTS / 2))));
        state.ResumeTiming();
        benchmark::DoNotOptimize(graph.Refresh());
    }
}
BENCHMARK(BM_FrameUpdateAt100k)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Report lines appended to the shown report box as a run does (scroll to the end asked
// after each, events served every 64 lines). Arg 0: no graph. Arg 1: the graph open and fed
// one request a line, on this thread (harder on the box than the run's own thread would
// be), painting on its own timer. Arg 2: as 1, but a frame forced every 33 lines, as many
// frames as a run of 1000 requests a second brings: the graph's whole cost shared out.
void BM_ReportAppend(benchmark::State& state)
{
    const bool withGraph = state.range(0) != 0;
    const bool everyFrame = state.range(0) == 2;
    const QString line = QStringLiteral("Reply from 198.18.0.1: bytes=32 time=1ms TTL=64\r\n");
    for (auto _ : state) {
        state.PauseTiming();
        OutputView view;
        view.resize(600, 400);
        view.show();
        RunSamples store;
        std::unique_ptr<RoundTripGraph> graph;
        if (withGraph) {
            graph = std::make_unique<RoundTripGraph>(store);
            graph->show();
        }
        store.Resolved(ResolvedOf(ADDRESSES));
        QApplication::processEvents();
        state.ResumeTiming();
        const auto start = Clock::now();
        for (int32_t k = 0; k < RUN_REQUESTS; ++k) {
            view.AppendExactText(line);
            view.RequestScrollToEnd();
            store.RequestDone(Request(k));
            if (everyFrame && k % 33 == 32) {
                graph->Refresh();
                graph->Plot()->repaint();
            }
            if (k % 64 == 63)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        const double took = Microseconds(Clock::now() - start);
        state.PauseTiming();
        state.counters["us_per_line"] = took / RUN_REQUESTS;
        if (graph)
            state.counters["graph_frames"] = graph->Plot()->FramesPainted();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReportAppend)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
