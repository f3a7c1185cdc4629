// The main dialog and the About box as native Win32 dialogs, from the same control tables
// as the Qt window. Ping runs the shared run (RunPing with the report writer) on a worker;
// a simple run control stands in here until run/RunControl is Qt-free.
#pragma once
#include "platform/win32/Win32Dialog.h"

#include <atomic>
#include <thread>

namespace win32 {

class AboutDlgWin32 : public Win32Dialog {
public:
    explicit AboutDlgWin32(HINSTANCE__* instance);

protected:
    void OnCommand(int id, int notification) override;
};

class NelvarDlgWin32 : public Win32Dialog {
public:
    explicit NelvarDlgWin32(HINSTANCE__* instance);
    ~NelvarDlgWin32() override;

    void SetRunningState(bool running);

protected:
    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;
    bool OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;

private:
    void AddAboutToSystemMenu();
    void AddToolTips();
    void OnClose();
    void OnPaint();
    void OnPingStop();
    void OnCopy(int box);
    void RunWorker();

    void* icon_ = nullptr;  // HICON, the window icon IDR_MAINFRAME
    void* logo_ = nullptr;  // HBITMAP IDB_LOGO
    HWND__* toolTip_ = nullptr;
    std::thread worker_;
    std::atomic<bool> running_{false};    // the appearance: inputs locked, caption "Stop"
    std::atomic<bool> workerDone_{true};  // the last worker has returned
};

}  // namespace win32
