// The main dialog: start values, product texts, tooltips, keyboard behaviour, the window
// menu (About, the round-trip graph, the watch window); Ping/Stop and the close request go to the run
// control. Written once over CDialogEx: no platform code here.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CDialogEx.h"
#include "platform/InterfaceThread.h"
#include "engine/StopSignal.h"
#include "dialog/RunControl.h"
#include "run/RunSamples.h"

class EngineIo;

// What the dialog hands each run besides its settings: the network it pings on.
struct PingThreadContext {
    EngineIo* io = nullptr;  // the system's when null; tests put a scripted network here
};

class CNelvarDlg : public CDialogEx, private RunControlHost {
public:
    CNelvarDlg();
    ~CNelvarDlg() override;

    // 0 idle: the six run inputs enabled, "Ping"; 1 running: disabled, "Stop".
    void SetRunningState(int32_t state) override;

    void OnPingStop();
    void OnNumberFieldChange();
    void OnClear();
    void OnCopy();
    void OnCopyIp();
    void OnSave();
    void OnOnlineHelp();
    void OnCheckUpdate();
    void OnGo();
    void OnLogoClicked();
    void OnQuickLaunch();
    void OnSysCommand(uint32_t command, intptr_t parameter) override;
    void OnClose() override;
    // The output box's text includes every line a worker has written so far, also those
    // still on their way to the box (they reach it a frame at a time).
    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;

    // A worker thread is alive (running, or stopped and finishing).
    bool HasWorker() const { return runControl.HasWorker(); }
    // Every request of the latest run, for the round-trip graph; always a listener.
    RunSamples& Samples() { return *samples; }

    PingThreadContext threadContext;
    // Set before the dialog runs: the watch window opens with it, these hosts joining its list.
    std::optional<std::vector<std::string>> watchAtStart;
    std::atomic<int32_t> running{0};

protected:
    bool OnInitDialog() override;
    bool PreTranslateMessage(const KeyMessage& message) override;
    MessageMap GetMessageMap() const override;

private:
    ControlOps& Controls() override { return *this; }
    WorkerBody PrepareRun() override;
    void WorkerMessageBox(const std::u16string& text) override { Host().ClosableMessageBox(text); }
    void CloseWorkerMessageBox() override { Host().CloseClosableMessageBox(); }
    void EndAfterClose() override;

    // Shared with the workers and the graph window: a worker still blocked when the window
    // goes may report to it later.
    std::shared_ptr<RunSamples> samples = std::make_shared<RunSamples>();
    ThreadStarter threads;
    Sleeper sleeper;
    RunControl runControl{*this, RunPlatform{GetInterfaceThread(), threads, sleeper}};
};
