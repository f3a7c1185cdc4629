// The main dialog: start values, product texts, tooltips, keyboard behaviour, and the
// run control (one worker at a time, and an end that waits for the worker).
#pragma once
#include <QIcon>
#include <cstdint>
#include <atomic>
#include <thread>

#include "platform/qt/CDialogEx.h"
#include "run/ThreadPing.h"

class CNelvarDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CNelvarDlg(QWidget* parent = nullptr);
    ~CNelvarDlg() override;

    // 0 idle: the six run inputs enabled, "Ping"; 1 running: disabled, "Stop".
    void SetRunningState(int32_t state);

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

    // A worker thread exists (running, or stopped and finishing).
    bool HasWorker() const { return worker.joinable(); }

    QIcon icon;
    PingThreadContext threadContext;

signals:
    // The worker thread has ended and been joined.
    void WorkerEnded();

protected:
    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;
    bool PreTranslateMessage(QObject* target, QEvent* event) override;
    QWidget* CreateFrame(const ControlTemplate& control) override;
    bool DropWorkerCall(WorkerCall call, int id) override;

private:
    void StartWorker();
    void OnWorkerThreadEnded();

    std::thread worker;
    std::atomic<bool> workerDone{true};
    // Ping was pressed while a stopped worker was still finishing: the new run starts
    // when that worker has ended, and until then its return to idle is dropped.
    bool pendingStart = false;
    bool closing = false;
    bool destroying = false;
};
