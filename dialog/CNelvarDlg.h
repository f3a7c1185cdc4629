// The main dialog: start values, product texts, tooltips, keyboard behaviour; Ping/Stop
// and the close request go to the run control.
#pragma once
#include <QIcon>
#include <atomic>
#include <cstdint>

#include "platform/InterfaceThread.h"
#include "platform/qt/CDialogEx.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtInterfaceThread.h"
#include "engine/StopSignal.h"
#include "run/RunControl.h"
#include "run/ThreadPing.h"

class CNelvarDlg : public CDialogEx, private RunControlHost {
    Q_OBJECT
public:
    explicit CNelvarDlg(QWidget* parent = nullptr);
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

    // A worker thread is alive (running, or stopped and finishing).
    bool HasWorker() const { return runControl.HasWorker(); }

    QIcon icon;
    // Only `io` is read: the network of the next run (the system's when null).
    PingThreadContext threadContext;
    std::atomic<int32_t> running{0};

protected:
    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;
    bool PreTranslateMessage(QObject* target, QEvent* event) override;
    QWidget* CreateFrame(const ControlTemplate& control) override;

private:
    ControlOps& Controls() override { return *this; }
    WorkerBody PrepareRun() override;
    void WorkerMessageBox(const std::u16string& text) override { ClosableMessageBox(text); }
    void CloseWorkerMessageBox() override { CDialogEx::CloseWorkerMessageBox(); }
    void EndAfterClose() override;

    QtClipboard clipboard;
    QtUrlOpener urls;
    QtSaveDialogs saveDialogs{this};
    QtInterfaceThread interfaceThread;
    ThreadStarter threads;
    Sleeper sleeper;
    RunControl runControl{*this, RunPlatform{interfaceThread, threads, sleeper, ProcessStopSignal()}};
};
