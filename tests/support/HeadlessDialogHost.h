// The window behind a dialog without any window: controls in memory, an interface thread
// that the test pumps on the thread that made the dialog, message boxes answered at once
// (and recorded), and a desktop that only records. Linking this library in place of a
// platform's makes every CDialogEx a headless one, so tests run the dialogs as shipped.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Desktop.h"
#include "platform/DialogHost.h"
#include "platform/InterfaceThread.h"

// Posted calls wait until Pump runs them on the pumping thread, and so do the calls
// posted for later once their time has come.
class PumpedInterfaceThread final : public InterfaceThread {
public:
    void Post(std::function<void()> call) override;
    void PostAfter(uint32_t ms, std::function<void()> call) override;
    // Runs what is queued and what is due, including what the calls queue meanwhile.
    void Pump();
    // Pumps until `done` holds or `timeoutMs` has passed, waking at once on every post;
    // returns `done()`.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

private:
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> calls;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> later;
};

// The desktop services, recording what they were asked.
class RecordingDesktop final : public Clipboard, public UrlOpener, public SaveDialogs, public FileSystem {
public:
    void PutText(const std::string& bytes) override;
    bool Open(const std::string& address) override;                         // true: handed over
    std::string ChooseSaveFile(const SaveFileSettings& settings) override;  // "" (cancelled)
    void StopBox(const std::u16string& text) override;
    LocalTime LocalTimeNow() override { return {}; }
    std::string CurrentDirectory() override { return "."; }
    ReplaceOutcome ReplaceFile(const std::string& path, const std::string& bytes) override;

    std::mutex mutex;
    std::string clipboard;
    std::vector<std::string> opened;
    std::vector<std::u16string> stopBoxes;
    Desktop desktop{*this, *this, *this, *this};
};

class HeadlessDialogHost final : public DialogHost {
public:
    HeadlessDialogHost(DialogEvents& events, HeadlessDialogHost* owner);
    ~HeadlessDialogHost() override;

    // The host of the dialog made last on this thread (CDialogEx makes its host itself).
    static HeadlessDialogHost* Latest();

    // DialogHost
    void Create() override;
    int DoModal() override;
    void EndDialog(int result) override;
    void DefaultSysCommand(uint32_t command) override;
    void AppendWindowMenuItem(uint32_t, const std::u16string&) override {}
    void SetIcon(int) override {}
    void SetFrameBitmap(int, int) override {}
    bool SetToolTip(int, const std::u16string&) override { return true; }
    void ClosableMessageBox(const std::u16string& text) override { MessageBox(text); }
    void CloseClosableMessageBox() override {}
    void EndOwnedDialogs() override {}
    bool OpenRoundTripGraph(const std::shared_ptr<RunSamples>&) override { return false; }
    bool OffersWatchWindow() const override { return false; }
    bool OpenWatchWindow(const std::vector<std::string>&) override { return false; }
    Desktop& GetDesktop() override { return desk.desktop; }
    InterfaceThread& GetInterfaceThread() override { return ui; }

    // ControlOps, as the dialog reaches its controls (interface thread). Setting a box's
    // text raises EN_CHANGE, as a real edit box does.
    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;
    void AppendDlgItemText(int id, const std::u16string& text) override;
    void EnableDlgItem(int id, bool enable) override;
    int32_t IsDlgButtonChecked(int id) override;
    // Recorded, then onMessageBox; returns as if OK was pressed.
    void MessageBox(const std::u16string& text) override;
    void ScrollToEnd(int id) override;

    // The test's side, from any thread. SetText plants a text without a notification.
    void SetText(int id, const std::u16string& text);
    void SetChecked(int id, bool checked);
    std::u16string Text(int id);
    bool IsEnabled(int id);  // controls never touched count as enabled
    std::vector<std::u16string> MessageBoxes();
    // Every operation on the controls, in order: "enable 1010 1", "text 1001 Ping",
    // "message Finished!", "scroll 1007"; reads and appends are left out.
    std::vector<std::string> Events();
    void ClearEvents();
    // Interface thread: a click on a button, as the window delivers it.
    void Click(int id);
    void CloseRequest();
    bool Ended() const { return ended; }
    int EndCode() const { return endCode; }

    // Called inside every message box, on the interface thread.
    std::function<void(const std::u16string&)> onMessageBox;

    PumpedInterfaceThread ui;
    RecordingDesktop desk;

private:
    DialogEvents& events;
    bool created = false;
    bool ended = false;
    int endCode = 0;
    std::mutex mutex;
    std::map<int, std::u16string> texts;
    std::map<int, bool> checks;
    std::map<int, bool> enables;
    std::vector<std::u16string> boxes;
    std::vector<std::string> log;
};
