#include "dialog/RunControl.h"

#include "engine/StopSignal.h"
#include "platform/CrossThreadGate.h"
#include "platform/InterfaceThread.h"
#include "res/Resource.h"

#include <mutex>
#include <string>
#include <utility>

struct RunControl::Shared {
    std::shared_ptr<CrossThreadGate> gate;
    // Dereferenced only by calls that run through the open gate, on the interface thread.
    RunControl* control = nullptr;
    std::atomic<int> liveWorkers{0};
};

// The report lines a worker has written to the output box and the interface thread has
// not yet taken, with its scroll request. The worker never waits for them: it appends
// here, and the first line after a take posts one call, which arms one take a frame later;
// every line that comes meanwhile joins it. The take appends everything gathered in one
// go and scrolls once, so a fast run wakes the interface thread about twice a frame
// instead of once a line, and an idle one not at all. Anything else the worker asks of the
// dialog, its end and the dialog's own Copy, Save and Clear take the lines first, so the
// box gets them in order, before the end message; a Clear removes what the worker wrote
// before it and the lines after it follow it.
struct RunControl::OutputBatch {
    std::mutex mutex;
    std::u16string text;
    bool scroll = false;
    bool armed = false;  // a take is on its way; the next line needs no call of its own
};

namespace {

// Waiting for a frame's worth of lines: about the box's own coalescing of its repaints.
constexpr uint32_t OUTPUT_FRAME_MS = 25;

}  // namespace

// Interface thread, through the open gate.
void RunControl::TakeOutput(OutputBatch& batch)
{
    std::u16string text;
    bool scroll = false;
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        text.swap(batch.text);
        scroll = batch.scroll;
        batch.scroll = false;
    }
    ControlOps& controls = host.Controls();
    if (!text.empty())
        controls.AppendDlgItemText(IDC_OUTPUT, text);
    if (scroll)
        controls.ScrollToEnd(IDC_OUTPUT);
}

void RunControl::TakeReport()
{
    // From another thread it waits for the interface thread, as the box's own calls do.
    shared->gate->Call([this] {
        if (liveOutput)
            TakeOutput(*liveOutput);
    });
}

// The controls as a worker reaches them: every call through the gate, which drops it
// once the close has shut the gate. The output box's lines are handed over a frame at a
// time; every other call waits until it has run.
class RunControl::WorkerDialog final : public ControlOps {
public:
    WorkerDialog(std::shared_ptr<Shared> shared_, std::shared_ptr<OutputBatch> output_)
        : shared(std::move(shared_)), output(std::move(output_))
    {
    }

    std::u16string GetDlgItemText(int id) override
    {
        std::u16string text;
        Through([&](RunControl& c) { text = c.host.Controls().GetDlgItemText(id); });
        return text;
    }
    void SetDlgItemText(int id, const std::u16string& text) override
    {
        Through([&](RunControl& c) { c.host.Controls().SetDlgItemText(id, text); });
    }
    void AppendDlgItemText(int id, const std::u16string& text) override
    {
        if (id != IDC_OUTPUT) {
            Through([&](RunControl& c) { c.host.Controls().AppendDlgItemText(id, text); });
            return;
        }
        bool arm = false;
        {
            std::lock_guard<std::mutex> lock(output->mutex);
            output->text += text;
            arm = !std::exchange(output->armed, true);
        }
        if (arm)
            ArmTake();
    }
    void EnableDlgItem(int id, bool enable) override
    {
        Through([&](RunControl& c) { c.host.Controls().EnableDlgItem(id, enable); });
    }
    int32_t IsDlgButtonChecked(int id) override
    {
        int32_t checked = BST_UNCHECKED;
        Through([&](RunControl& c) { checked = c.host.Controls().IsDlgButtonChecked(id); });
        return checked;
    }
    // "Finished!" is not shown once the close has begun.
    void MessageBox(const std::u16string& text) override
    {
        Through([&](RunControl& c) {
            if (c.state != RunState::Closing)
                c.host.WorkerMessageBox(text);
        });
    }
    void ScrollToEnd(int id) override
    {
        if (id == IDC_OUTPUT) {
            bool arm = false;
            {
                std::lock_guard<std::mutex> lock(output->mutex);
                output->scroll = true;
                arm = !std::exchange(output->armed, true);
            }
            if (arm)
                ArmTake();
            return;
        }
        std::shared_ptr<Shared> s = shared;
        std::shared_ptr<OutputBatch> batch = output;
        s->gate->Post([s, batch, id] {
            s->control->TakeOutput(*batch);
            s->control->host.Controls().ScrollToEnd(id);
        });
    }

private:
    void ArmTake()
    {
        std::shared_ptr<Shared> s = shared;
        std::shared_ptr<OutputBatch> batch = output;
        // The frame's timer is set on the interface thread; when it runs out the take goes
        // through the gate, which drops it once the window is going.
        s->gate->Post([s, batch] {
            s->control->platform.ui.PostAfter(OUTPUT_FRAME_MS, [s, batch] {
                {
                    // Lines from now on arm the next take.
                    std::lock_guard<std::mutex> lock(batch->mutex);
                    batch->armed = false;
                }
                s->gate->Call([&] { s->control->TakeOutput(*batch); });
            });
        });
    }

    template <class F>
    void Through(F&& f)
    {
        Shared& s = *shared;
        OutputBatch& batch = *output;
        s.gate->Call([&] {
            s.control->TakeOutput(batch);
            f(*s.control);
        });
    }

    std::shared_ptr<Shared> shared;
    std::shared_ptr<OutputBatch> output;
};

RunControl::RunControl(RunControlHost& host_, RunPlatform platform_)
    : host(host_), platform(platform_), shared(std::make_shared<Shared>())
{
    shared->gate = CrossThreadGate::Create(platform.ui);
    shared->control = this;
}

RunControl::~RunControl()
{
    shared->gate->Close();
}

bool RunControl::HasWorker() const
{
    return shared->liveWorkers.load() > 0 || (liveRun != 0 && state != RunState::Closing);
}

void RunControl::OnPingStop()
{
    switch (state) {
    case RunState::Closing:
        return;
    case RunState::Running:
        // Idle at once; the worker ends later by itself.
        host.SetRunningState(0);
        SetStopSignal(*stop);
        state = RunState::Idle;
        return;
    case RunState::StoppingStartPending:
        // The waiting start is called off; the stop is still set for the finishing worker.
        host.SetRunningState(0);
        state = RunState::Idle;
        return;
    case RunState::Idle:
        host.SetRunningState(1);
        if (liveRun != 0) {
            // A stopped worker is still finishing: the new run starts when it has ended.
            state = RunState::StoppingStartPending;
            return;
        }
        StartWorker();
        return;
    }
}

void RunControl::StartWorker()
{
    stop = std::make_shared<StopSignal>();
    state = RunState::Running;
    WorkerBody body = host.PrepareRun();
    const uint64_t run = ++lastRun;
    std::shared_ptr<Shared> s = shared;
    s->liveWorkers.fetch_add(1);
    liveRun = run;
    auto output = std::make_shared<OutputBatch>();
    liveOutput = output;
    const bool started = platform.threads.StartThread([s, run, output, signal = stop, body = std::move(body)] {
        {
            WorkerDialog dialog(s, output);
            if (body)
                body(dialog, *signal);
        }
        // Its last lines are in the box before the dialog returns to idle.
        s->gate->Post([s, run, output] {
            s->control->TakeOutput(*output);
            s->control->OnWorkerEnded(run);
        });
        s->liveWorkers.fetch_sub(1);
    });
    if (!started) {
        // Nothing is reported: the dialog stays running until Stop is pressed.
        s->liveWorkers.fetch_sub(1);
        liveRun = 0;
    }
}

void RunControl::OnWorkerEnded(uint64_t run)
{
    if (run != liveRun)
        return;
    liveRun = 0;
    switch (state) {
    case RunState::StoppingStartPending:
        StartWorker();
        return;
    case RunState::Running:
        // The worker's return to idle, done here: a worker stopped with a start pending
        // never reaches this, so it cannot touch the newer run.
        host.SetRunningState(0);
        state = RunState::Idle;
        return;
    case RunState::Idle:
    case RunState::Closing:
        return;
    }
}

void RunControl::OnClose()
{
    if (state == RunState::Closing)
        return;
    state = RunState::Closing;
    if (stop)
        SetStopSignal(*stop);
    platform.sleeper.Sleep(200);
    // While "Bye!" is open a finishing worker may still write its last lines; the dialog
    // ends only after the box is dismissed.
    host.Controls().MessageBox(u"Bye!");
    shared->gate->Close();
    host.CloseWorkerMessageBox();
    host.EndAfterClose();
}
