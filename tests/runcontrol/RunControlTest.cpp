// Every transition of the run control, with scripted workers: each started worker waits
// until the test lets it end, writes a line through the dialog it was given and returns;
// the return to idle is the run control's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/StopSignal.h"
#include "res/Resource.h"
#include "dialog/RunControl.h"
#include "tests/runcontrol/ManualInterface.h"
#include "tests/support/FakeDialog.h"

namespace {

// One scripted worker: blocks until released, then writes a line and shows `box` (if any).
struct ScriptedWorker {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::u16string box;
    std::atomic<StopSignal*> stop{nullptr};  // the signal the run control gave this worker

    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    void Run(ControlOps& dialog)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return released; });
        }
        dialog.AppendDlgItemText(IDC_OUTPUT, u"line\r\n");
        if (!box.empty())
            dialog.MessageBox(box);
    }
};

class FailingThreads final : public ThreadStarter {
public:
    bool StartThread(std::function<void()>) override { return false; }
};

class CountingSleeper final : public Sleeper {
public:
    void Sleep(uint32_t ms) override { slept.push_back(ms); }
    std::vector<uint32_t> slept;
};

// Counts the texts appended to the output box.
class CountingDialog final : public FakeDialog {
public:
    void AppendDlgItemText(int id, const std::u16string& text) override
    {
        if (id == IDC_OUTPUT)
            ++outputAppends;
        FakeDialog::AppendDlgItemText(id, text);
    }
    std::atomic<int> outputAppends{0};
};

class Host final : public RunControlHost {
public:
    ControlOps& Controls() override { return dialog; }
    void SetRunningState(int32_t state) override
    {
        running = state;
        if (state == 0)
            outputAtIdle = dialog.Output();
        for (int id : RUN_INPUTS)
            dialog.EnableDlgItem(id, state == 0);
        dialog.SetDlgItemText(IDC_PING, state == 0 ? u"Ping" : u"Stop");
    }
    WorkerBody PrepareRun() override
    {
        if (script)
            return [body = script](ControlOps& d, StopSignal&) { body(d); };
        auto worker = std::make_shared<ScriptedWorker>();
        worker->box = workerBox;
        workers.push_back(worker);
        return [worker](ControlOps& d, StopSignal& stop) {
            worker->stop = &stop;
            worker->Run(d);
        };
    }
    void WorkerMessageBox(const std::u16string& text) override
    {
        log.push_back("worker box " + Narrow(text));
        outputAtBox = dialog.Output();
    }
    void CloseWorkerMessageBox() override { log.push_back("close worker box"); }
    void EndAfterClose() override { log.push_back("end"); }

    static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

    CountingDialog dialog;
    std::atomic<int32_t> running{0};
    std::vector<std::shared_ptr<ScriptedWorker>> workers;
    std::vector<std::string> log;
    std::u16string workerBox;
    std::function<void(ControlOps&)> script;  // when set, the worker's whole body
    std::string outputAtBox;                  // the output box when the worker's box opened
    std::string outputAtIdle;                 // the output box when the dialog last went idle
};

struct Fixture {
    explicit Fixture(ThreadStarter& starter) : control(host, RunPlatform{ui, starter, sleeper}) {}
    ~Fixture()
    {
        for (auto& worker : host.workers)
            worker->Release();
        ui.PumpUntil([&] { return !control.HasWorker(); });
    }

    // 'P' Ping/Stop; 'E' lets the oldest waiting worker end and serves it until it has;
    // 'C' the close request.
    void Play(const std::string& steps)
    {
        for (char step : steps) {
            switch (step) {
            case 'P':
                control.OnPingStop();
                break;
            case 'C':
                control.OnClose();
                break;
            case 'E': {
                ASSERT_LT(ended, host.workers.size()) << "no worker to end";
                host.workers[ended++]->Release();
                const size_t startedBefore = host.workers.size();
                ASSERT_TRUE(ui.PumpUntil([&] { return !control.HasWorker() || host.workers.size() > startedBefore; }));
                break;
            }
            }
        }
    }

    ManualInterface ui;
    CountingSleeper sleeper;
    Host host;
    RunControl control;
    size_t ended = 0;
};

const char* Name(RunState state)
{
    switch (state) {
    case RunState::Idle:
        return "idle";
    case RunState::Running:
        return "running";
    case RunState::StoppingStartPending:
        return "pending";
    case RunState::Closing:
        return "closing";
    }
    return "?";
}

TEST(RunControl, EveryTransition)
{
    const struct {
        const char* steps;
        RunState state;
        size_t started;    // workers started
        int32_t running;   // the dialog's flag
        const char* ping;  // IDC_PING's caption
        bool stop;         // the latest run's stop signal
        bool inputsOn;     // the six run inputs enabled
    } cases[] = {
        {"", RunState::Idle, 0, 0, "Ping", false, true},
        {"P", RunState::Running, 1, 1, "Stop", false, false},
        {"PE", RunState::Idle, 1, 0, "Ping", false, true},                   // ended by itself
        {"PP", RunState::Idle, 1, 0, "Ping", true, true},                    // stopped, not waited for
        {"PPE", RunState::Idle, 1, 0, "Ping", true, true},                   // its end repeats idle
        {"PPP", RunState::StoppingStartPending, 1, 1, "Stop", true, false},  // the old one still finishing
        {"PPPE", RunState::Running, 2, 1, "Stop", false, false},             // no idle steps between
        {"PPPEE", RunState::Idle, 2, 0, "Ping", false, true},
        {"PPPP", RunState::Idle, 1, 0, "Ping", true, true},  // the waiting start called off
        {"PPPPE", RunState::Idle, 1, 0, "Ping", true, true},
        {"PPEP", RunState::Running, 2, 1, "Stop", false, false},  // a fresh start after the end
        {"C", RunState::Closing, 0, 0, "Ping", false, true},      // no run, no signal to set
        {"PC", RunState::Closing, 1, 1, "Stop", true, false},     // close leaves the inputs
        {"PCE", RunState::Closing, 1, 1, "Stop", true, false},    // the worker touches nothing
        {"PCP", RunState::Closing, 1, 1, "Stop", true, false},    // nothing starts once closing
        {"PPPC", RunState::Closing, 1, 1, "Stop", true, false},   // the waiting start is dropped
        {"PPPCE", RunState::Closing, 1, 1, "Stop", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        ThreadStarter threads;
        Fixture f(threads);
        f.Play(c.steps);
        EXPECT_STREQ(Name(f.control.State()), Name(c.state));
        EXPECT_EQ(f.host.workers.size(), c.started);
        EXPECT_EQ(f.host.running.load(), c.running);
        EXPECT_EQ(f.host.dialog.TextUtf8(IDC_PING), std::string(c.ping));
        const std::shared_ptr<StopSignal> stop = f.control.LatestStop();
        EXPECT_EQ(stop != nullptr && IsStopRequested(*stop), c.stop);
        for (int id : RUN_INPUTS)
            EXPECT_EQ(f.host.dialog.IsEnabled(id), c.inputsOn) << id;
        const bool closed = std::string(c.steps).find('C') != std::string::npos;
        const std::vector<std::string> closeLog = {"close worker box", "end"};
        EXPECT_EQ(f.host.log, closed ? closeLog : std::vector<std::string>{});
        EXPECT_EQ(f.host.dialog.MessageBoxes(),
                  closed ? std::vector<std::u16string>{u"Bye!"} : std::vector<std::u16string>{});
        EXPECT_EQ(f.sleeper.slept, closed ? std::vector<uint32_t>{200} : std::vector<uint32_t>{});
    }
}

TEST(RunControl, ASecondCloseRequestIsIgnored)
{
    ThreadStarter threads;
    Fixture f(threads);
    f.Play("CC");
    EXPECT_EQ(f.host.dialog.MessageBoxes(), std::vector<std::u16string>{u"Bye!"});
    EXPECT_EQ(f.host.log, (std::vector<std::string>{"close worker box", "end"}));
}

TEST(RunControl, TheDialogEndsOnlyAfterByeEvenWhenTheWorkerEndsMeanwhile)
{
    ThreadStarter threads;
    Fixture f(threads);
    f.Play("P");
    bool endedDuringBye = false;
    f.host.dialog.onMessageBox = [&](const std::u16string&) {
        // The worker ends while "Bye!" is open: its last line still arrives.
        f.host.workers[0]->Release();
        f.ui.PumpUntil([&] { return !f.control.HasWorker(); });
        endedDuringBye = !f.host.log.empty();
    };
    f.Play("C");
    EXPECT_FALSE(endedDuringBye);
    EXPECT_EQ(f.host.log, (std::vector<std::string>{"close worker box", "end"}));
    EXPECT_EQ(f.host.dialog.Output(), "line\r\n");
}

TEST(RunControl, AWorkerThatWakesAfterTheCloseTouchesNothing)
{
    ThreadStarter threads;
    auto f = std::make_unique<Fixture>(threads);
    f->Play("PC");
    f->host.workers[0]->Release();
    ASSERT_TRUE(f->ui.PumpUntil([&] { return !f->control.HasWorker(); }));
    EXPECT_EQ(f->host.dialog.Output(), "");
    EXPECT_EQ(f->host.running.load(), 1);
}

TEST(RunControl, AWorkerMessageBoxShowsWhileRunningAndIsDroppedWhileClosing)
{
    ThreadStarter threads;
    {
        Fixture f(threads);
        f.host.workerBox = u"Finished!";
        f.Play("PE");
        EXPECT_EQ(f.host.log, std::vector<std::string>{"worker box Finished!"});
    }
    {
        Fixture f(threads);
        f.host.workerBox = u"Finished!";
        f.Play("P");
        f.host.dialog.onMessageBox = [&](const std::u16string&) {
            f.host.workers[0]->Release();
            f.ui.PumpUntil([&] { return !f.control.HasWorker(); });
        };
        f.Play("C");
        EXPECT_EQ(f.host.log, (std::vector<std::string>{"close worker box", "end"}));
    }
}

TEST(RunControl, NoThreadToBeHadLeavesTheDialogRunningUntilStop)
{
    FailingThreads threads;
    Fixture f(threads);
    f.Play("P");
    EXPECT_EQ(f.control.State(), RunState::Running);
    EXPECT_EQ(f.host.dialog.TextUtf8(IDC_PING), "Stop");
    EXPECT_FALSE(f.control.HasWorker());
    f.Play("P");
    EXPECT_EQ(f.control.State(), RunState::Idle);
    EXPECT_EQ(f.host.dialog.TextUtf8(IDC_PING), "Ping");
    f.Play("P");  // and a new start is tried at once, there being no worker to wait for
    EXPECT_EQ(f.control.State(), RunState::Running);
    EXPECT_EQ(f.host.workers.size(), 2u);
}

// A stopped worker keeps its set signal while the next run goes on its own, and neither
// touches the process's signal.
TEST(RunControl, EachRunHasAStopSignalOfItsOwn)
{
    ResetStopSignal(ProcessStopSignal());
    ThreadStarter threads;
    Fixture f(threads);
    f.Play("PPP");
    ASSERT_EQ(f.host.workers.size(), 1u);
    ASSERT_TRUE(f.ui.PumpUntil([&] { return f.host.workers[0]->stop != nullptr; }));
    f.Play("E");
    ASSERT_EQ(f.host.workers.size(), 2u);
    ASSERT_TRUE(f.ui.PumpUntil([&] { return f.host.workers[1]->stop != nullptr; }));
    StopSignal* first = f.host.workers[0]->stop.load();
    StopSignal* second = f.host.workers[1]->stop.load();
    EXPECT_NE(first, second);
    EXPECT_EQ(second, f.control.LatestStop().get());
    EXPECT_FALSE(IsStopRequested(*second)) << "the new run starts unstopped";
    f.Play("P");
    EXPECT_TRUE(IsStopRequested(*second));
    EXPECT_FALSE(IsStopRequested(ProcessStopSignal()));
}

TEST(RunControl, AStopOnceSetIsNeverUndoneByALaterRun)
{
    ThreadStarter threads;
    Fixture f(threads);
    f.Play("PC");  // the window closes with its worker stuck
    ASSERT_TRUE(f.ui.PumpUntil([&] { return f.host.workers[0]->stop != nullptr; }));
    const std::shared_ptr<StopSignal> stuck = f.control.LatestStop();
    // Another window's runs start and stop meanwhile.
    ThreadStarter otherThreads;
    Fixture other(otherThreads);
    other.Play("PPP");
    other.Play("E");
    EXPECT_TRUE(IsStopRequested(*stuck)) << "the stuck worker still sees its stop";
}

// The worker's report lines do not wait for the interface thread, yet arrive in order,
// all of them before the end message that follows them.
TEST(RunControl, ReportLinesArePostedInOrderAndPrecedeTheEndMessage)
{
    ThreadStarter threads;
    Fixture f(threads);
    std::atomic<bool> linesWritten{false};
    f.host.script = [&](ControlOps& d) {
        for (int i = 0; i < 100; ++i) {
            d.AppendDlgItemText(IDC_OUTPUT, u"line " + std::u16string(1, char16_t(u'0' + i % 10)) + u"\r\n");
            d.ScrollToEnd(IDC_OUTPUT);
        }
        linesWritten = true;
        d.MessageBox(u"Finished!");
    };
    f.Play("P");
    // Nothing is pumped yet: a worker that waited for each line could not have got here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!linesWritten && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(linesWritten) << "the lines were written without the interface thread";
    EXPECT_EQ(f.host.dialog.Output(), "");
    ASSERT_TRUE(f.ui.PumpUntil([&] { return !f.host.log.empty(); }));
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "line " + std::to_string(i % 10) + "\r\n";
    EXPECT_EQ(f.host.outputAtBox, expected) << "every line is in before the end message";
    EXPECT_EQ(f.host.log, std::vector<std::string>{"worker box Finished!"});
    ASSERT_TRUE(f.ui.PumpUntil([&] { return !f.control.HasWorker(); }));
    EXPECT_EQ(f.host.dialog.Output(), expected);
    const std::vector<std::string> events = f.host.dialog.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "scroll 1007"), events.end()) << "asked to show its end";
}

// A Clear between two lines removes what was there; the lines after it follow it.
TEST(RunControl, AClearDuringARunIsNotUndone)
{
    ThreadStarter threads;
    Fixture f(threads);
    std::mutex step;
    std::condition_variable changed;
    int phase = 0;
    f.host.script = [&](ControlOps& d) {
        d.AppendDlgItemText(IDC_OUTPUT, u"before\r\n");
        std::unique_lock<std::mutex> lock(step);
        phase = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return phase == 2; });
        d.AppendDlgItemText(IDC_OUTPUT, u"after\r\n");
    };
    f.Play("P");
    {
        std::unique_lock<std::mutex> lock(step);
        changed.wait(lock, [&] { return phase == 1; });
    }
    ASSERT_TRUE(f.ui.PumpUntil([&] { return f.host.dialog.Output() == "before\r\n"; }));
    f.host.dialog.SetDlgItemText(IDC_OUTPUT, u"");
    {
        std::lock_guard<std::mutex> lock(step);
        phase = 2;
        changed.notify_all();
    }
    ASSERT_TRUE(f.ui.PumpUntil([&] { return !f.control.HasWorker(); }));
    EXPECT_EQ(f.host.dialog.Output(), "after\r\n");
}

// A fast run's lines wake the interface thread once a frame, not once a line: the first
// line after a take arms the next one, the lines meanwhile join it, and it appends them in
// one go. Once taken, nothing stays armed.
TEST(RunControl, AFastRunsLinesAreTakenAFrameAtATime)
{
    ThreadStarter threads;
    Fixture f(threads);
    constexpr int LINES = 50;
    std::mutex step;
    std::condition_variable changed;
    int written = 0;
    int pumped = 0;
    bool mayEnd = false;
    f.host.script = [&](ControlOps& d) {
        for (int i = 0; i < LINES; ++i) {
            d.AppendDlgItemText(IDC_OUTPUT, u"line\r\n");
            d.ScrollToEnd(IDC_OUTPUT);
            // The interface thread serves what came before the next line does.
            std::unique_lock<std::mutex> lock(step);
            written = i + 1;
            changed.notify_all();
            changed.wait(lock, [&] { return pumped == i + 1; });
        }
        std::unique_lock<std::mutex> lock(step);
        changed.wait(lock, [&] { return mayEnd; });
    };
    f.ui.HoldLater(true);
    const int postsBefore = f.ui.Posts();
    f.Play("P");
    for (int i = 0; i < LINES; ++i) {
        {
            std::unique_lock<std::mutex> lock(step);
            changed.wait(lock, [&] { return written == i + 1; });
        }
        f.ui.Pump();
        std::lock_guard<std::mutex> lock(step);
        pumped = i + 1;
        changed.notify_all();
    }
    EXPECT_EQ(f.ui.Posts() - postsBefore, 1) << "one call for the whole frame";
    EXPECT_EQ(f.ui.Armed(), 1u);
    EXPECT_EQ(f.host.dialog.Output(), "") << "taken when the frame is over";

    f.ui.HoldLater(false);
    std::string expected;
    for (int i = 0; i < LINES; ++i)
        expected += "line\r\n";
    EXPECT_TRUE(f.ui.PumpUntil([&] { return f.host.dialog.Output() == expected; }));
    EXPECT_EQ(f.host.dialog.outputAppends.load(), 1) << "appended in one go";
    EXPECT_EQ(f.ui.Armed(), 0u) << "nothing is armed while no line waits";
    const std::vector<std::string> events = f.host.dialog.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "scroll 1007"), events.end()) << "asked to show its end";

    {
        std::lock_guard<std::mutex> lock(step);
        mayEnd = true;
        changed.notify_all();
    }
    ASSERT_TRUE(f.ui.PumpUntil([&] { return !f.control.HasWorker(); }));
}

// Lines still waiting for their frame reach the box before anything else the worker asks
// of the dialog, before the dialog returns to idle, and whenever the dialog reads or
// replaces the box (TakeReport).
TEST(RunControl, WaitingLinesComeFirst)
{
    ThreadStarter threads;
    {
        Fixture f(threads);
        f.ui.HoldLater(true);
        f.host.script = [](ControlOps& d) {
            d.AppendDlgItemText(IDC_OUTPUT, u"one\r\n");
            d.ScrollToEnd(IDC_OUTPUT);
            d.SetDlgItemText(IDC_FAST_IP, u"198.18.0.1");
            d.AppendDlgItemText(IDC_OUTPUT, u"two\r\n");
            d.MessageBox(u"Finished!");
            d.AppendDlgItemText(IDC_OUTPUT, u"three\r\n");
        };
        f.Play("P");
        ASSERT_TRUE(f.ui.PumpUntil([&] { return !f.control.HasWorker(); }));
        EXPECT_EQ(f.host.outputAtBox, "one\r\ntwo\r\n");
        EXPECT_EQ(f.host.outputAtIdle, "one\r\ntwo\r\nthree\r\n") << "in before the dialog is idle";
        const std::vector<std::string> events = f.host.dialog.Events();
        const auto scroll = std::find(events.begin(), events.end(), "scroll 1007");
        const auto fastIp =
            std::find(events.begin(), events.end(), "text " + std::to_string(IDC_FAST_IP) + " 198.18.0.1");
        ASSERT_NE(fastIp, events.end());
        EXPECT_LT(scroll, fastIp) << "the scroll request keeps its place";
    }
    {
        Fixture f(threads);
        f.ui.HoldLater(true);
        std::mutex step;
        std::condition_variable changed;
        int phase = 0;
        f.host.script = [&](ControlOps& d) {
            d.AppendDlgItemText(IDC_OUTPUT, u"before\r\n");
            std::unique_lock<std::mutex> lock(step);
            phase = 1;
            changed.notify_all();
            changed.wait(lock, [&] { return phase == 2; });
            d.AppendDlgItemText(IDC_OUTPUT, u"after\r\n");
        };
        f.Play("P");
        {
            std::unique_lock<std::mutex> lock(step);
            changed.wait(lock, [&] { return phase == 1; });
        }
        f.ui.Pump();
        EXPECT_EQ(f.host.dialog.Output(), "");
        f.control.TakeReport();
        EXPECT_EQ(f.host.dialog.Output(), "before\r\n");
        f.host.dialog.SetDlgItemText(IDC_OUTPUT, u"");  // a Clear
        {
            std::lock_guard<std::mutex> lock(step);
            phase = 2;
            changed.notify_all();
        }
        ASSERT_TRUE(f.ui.PumpUntil([&] { return !f.control.HasWorker(); }));
        EXPECT_EQ(f.host.dialog.Output(), "after\r\n");
    }
}

}  // namespace
