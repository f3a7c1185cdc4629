// The run control: one Ping/Stop command and the window's close request, for one worker
// at a time. Plain C++ on the interface thread; the dialog (Qt or Win32) forwards
// OnPingStop and OnClose here and implements RunControlHost. Each run gets a stop signal
// of its own, which its worker keeps: a stopped worker stays stopped whatever later runs
// do, and the runs of several windows never meet. Workers reach the dialog only through a
// CrossThreadGate, which the close shuts, so that a worker still blocked (in a name
// lookup, say) when the window goes touches nothing of it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ControlOps.h"

class InterfaceThread;
class ThreadStarter;
class Sleeper;
class StopSignal;

// The worker's whole run, on its own thread, with the stop signal it must heed. It may use
// `dialog` only while it runs; the run control returns the dialog to idle afterwards.
using WorkerBody = std::function<void(ControlOps& dialog, StopSignal& stop)>;

enum class RunState {
    Idle,                  // no run; a stopped worker may still be finishing
    Running,               // a worker runs (or none could be started: Stop returns to idle)
    StoppingStartPending,  // Ping was pressed while a stopped worker finishes
    Closing,               // the close request has begun; nothing starts any more
};

// What the run control asks of its dialog; called on the interface thread only.
class RunControlHost {
public:
    virtual ~RunControlHost() = default;
    virtual ControlOps& Controls() = 0;
    // 0 idle: the six run inputs enabled, "Ping"; 1 running: disabled, "Stop".
    virtual void SetRunningState(int32_t state) = 0;
    // Reads what the run needs (on the interface thread) and returns the worker's body. It
    // must not hold on to the dialog: the body may outlive it.
    virtual WorkerBody PrepareRun() = 0;
    // A worker's message box ("Finished!"), which CloseWorkerMessageBox can end.
    virtual void WorkerMessageBox(const std::u16string& text) = 0;
    virtual void CloseWorkerMessageBox() = 0;
    // The close request's default processing: the dialog ends.
    virtual void EndAfterClose() = 0;
};

struct RunPlatform {
    InterfaceThread& ui;
    ThreadStarter& threads;
    Sleeper& sleeper;
};

class RunControl {
public:
    RunControl(RunControlHost& host, RunPlatform platform);
    // Shuts the gate: a worker still alive touches the dialog no more.
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    void OnPingStop();
    // Stop signal, 200 ms pause, "Bye!"; once it is dismissed the dialog ends at once,
    // whether or not a worker is still alive.
    void OnClose();

    RunState State() const { return state; }
    // The stop signal of the latest run (null before the first); set once it was stopped.
    std::shared_ptr<StopSignal> LatestStop() const { return stop; }
    // A worker is alive (running, or stopped and finishing) or its end not yet handled.
    // Asked on the interface thread.
    bool HasWorker() const;
    // Puts the report lines the latest worker has written and the box has not yet got into
    // the box: before the dialog reads or replaces the box's text (Copy, Save, Clear).
    void TakeReport();

private:
    struct Shared;
    struct OutputBatch;
    class WorkerDialog;
    void StartWorker();
    void OnWorkerEnded(uint64_t run);
    void TakeOutput(OutputBatch& batch);

    RunControlHost& host;
    RunPlatform platform;
    std::shared_ptr<Shared> shared;
    RunState state = RunState::Idle;
    uint64_t lastRun = 0;
    uint64_t liveRun = 0;                     // the run whose worker has not yet been seen to end; 0 none
    std::shared_ptr<StopSignal> stop;         // the latest run's
    std::shared_ptr<OutputBatch> liveOutput;  // the latest worker's lines not yet in the box
};
