// The main dialog and the About box as native Win32 dialogs, from the same control tables
// as the Qt window. Ping/Stop and the close request go to the shared run control; Copy,
// Copy IP, Clear, Save, the range checks and the web buttons to the shared handlers.
#pragma once
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32Desktop.h"
#include "platform/win32/Win32InterfaceThread.h"

#include "engine/StopSignal.h"
#include "platform/InterfaceThread.h"
#include "run/RunControl.h"

#include <atomic>

class EngineIo;

namespace win32 {

class AboutDlgWin32 : public Win32Dialog {
public:
    explicit AboutDlgWin32(HINSTANCE__* instance);

protected:
    void OnCommand(int id, int notification) override;
};

class NelvarDlgWin32 : public Win32Dialog, private RunControlHost {
public:
    // `calls` replaces the shell, save-dialog and message-box calls (tests); `io` the
    // network of the runs (the system's when null).
    explicit NelvarDlgWin32(HINSTANCE__* instance, DesktopCalls calls = {}, EngineIo* io = nullptr);
    ~NelvarDlgWin32() override;

    // 0 idle: the six run inputs enabled, "Ping"; 1 running: disabled, "Stop".
    void SetRunningState(int32_t state) override;
    RunState State() const { return runControl.State(); }
    // A worker thread is alive (running, or stopped and finishing).
    bool HasWorker() const { return runControl.HasWorker(); }

    void OnPingStop();
    void OnClose();
    void OnNumberFieldChange();
    void OnCopy();
    void OnCopyIp();
    void OnClear();
    void OnSave();
    void OnWebButton(int id);

    std::atomic<int32_t> running{0};

protected:
    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;
    bool OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;

private:
    ControlOps& Controls() override { return *this; }
    WorkerBody PrepareRun() override;
    void WorkerMessageBox(const std::u16string& text) override { ClosableMessageBox(text); }
    void CloseWorkerMessageBox() override { Win32Dialog::CloseWorkerMessageBox(); }
    void EndAfterClose() override;

    void AddAboutToSystemMenu();
    void AddToolTips();
    void OnPaint();

    void* icon_ = nullptr;  // HICON, the window icon IDR_MAINFRAME
    void* logo_ = nullptr;  // HBITMAP IDB_LOGO
    HWND__* toolTip_ = nullptr;
    EngineIo* io_;

    Win32Clipboard clipboard_;
    Win32UrlOpener urls_;
    Win32SaveDialogs saveDialogs_;
    Win32InterfaceThread interfaceThread_;
    ThreadStarter threads_;
    Sleeper sleeper_;
    // Last, so that it goes first: its gate shuts before anything a worker could reach.
    RunControl runControl{*this, RunPlatform{interfaceThread_, threads_, sleeper_, ProcessStopSignal()}};
};

}  // namespace win32
