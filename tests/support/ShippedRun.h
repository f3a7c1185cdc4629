// Runs of the main dialog as the window runs them, headless: the very CNelvarDlg with its
// run control and listeners over HeadlessDialogHost. Ping and Stop are pressed through the
// dialog's own command handler; the report is read from the output box. Every test of a
// run (and the benchmarks) starts its runs here, so a change to how the dialog assembles a
// run needs only this helper adapted. Make and use it on one thread: that thread is the
// dialog's interface thread, which the helper pumps while it waits.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CNelvarDlg;
class EngineIo;
class HeadlessDialogHost;
class RunSamples;

class ShippedRun {
public:
    // The dialog made and initialised (start values, idle); its events so far cleared.
    // `io`: the network of its runs (the system's when null); it must outlive the runs.
    explicit ShippedRun(EngineIo* io = nullptr);
    // Stops a run still going and waits (a while) for its worker before the dialog goes.
    ~ShippedRun();
    ShippedRun(const ShippedRun&) = delete;
    ShippedRun& operator=(const ShippedRun&) = delete;

    // The controls, planted and read from the test's side.
    void SetText(int id, const std::u16string& text);
    void SetText(int id, const std::string& utf8);
    void SetChecked(int id, bool checked);
    std::u16string Text(int id);
    std::string TextUtf8(int id);
    std::string Output();  // the output box as UTF-8
    bool IsEnabled(int id);
    std::vector<std::u16string> MessageBoxes();
    std::vector<std::string> Events();  // see HeadlessDialogHost::Events
    void ClearEvents();
    // Called inside every message box ("Finished!"), on the interface thread.
    void OnMessageBox(std::function<void(const std::u16string&)> call);

    // One whole run: Ping pressed, then the interface thread pumped until the worker has
    // ended and the dialog is idle. False when that took longer than `timeoutMs`.
    bool Run(int timeoutMs = 60000);
    // Ping (or, while running, Stop) pressed on the interface thread.
    void PressPingStop();
    // Pumps until `done` holds; false after `timeoutMs`.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000);
    // No worker alive and the dialog idle ("Ping", inputs enabled).
    bool Idle();
    // The run's worker alive (running, or stopped and finishing), as the run control knows it.
    bool HasWorker();
    // The close request (close box); "Bye!" is answered at once.
    void Close();

    // The record the window's round-trip graph reads.
    RunSamples& GraphRecord();

    CNelvarDlg& Dialog() { return *dialog; }
    HeadlessDialogHost& Host() { return *host; }

private:
    std::unique_ptr<CNelvarDlg> dialog;
    HeadlessDialogHost* host = nullptr;
};
