// The Win32 window behind a dialog: a native dialog built from the DialogTemplate
// (Win32Dialog), its window menu, icon, logo frame, tooltips and message boxes, the desktop
// services and the interface thread. The dialogs themselves (CNelvarDlg, CAboutDlg) are the
// platform-neutral ones. Include this before <windows.h>.
#pragma once
#include <deque>
#include <memory>
#include <string>

#include "platform/DialogHost.h"
#include "platform/win32/Win32Desktop.h"
#include "platform/win32/Win32InterfaceThread.h"
#include "platform/win32/Win32WatchWindow.h"

class CDialogEx;

namespace win32 {

class Win32Dialog;
class Win32RoundTripGraph;
struct RestingPointer;

class Win32DialogHost final : public DialogHost {
public:
    Win32DialogHost(const DialogTemplate& dialogTemplate, DialogEvents& events, Win32DialogHost* owner);
    ~Win32DialogHost() override;

    void Create() override;
    int DoModal() override;
    void EndDialog(int result) override;
    void DefaultSysCommand(uint32_t command) override;
    void AppendWindowMenuItem(uint32_t command, const std::u16string& text) override;
    void SetIcon(int iconResource) override;
    void SetFrameBitmap(int id, int bitmapResource) override;
    bool SetToolTip(int id, const std::u16string& text) override;
    void ClosableMessageBox(const std::u16string& text) override;
    void CloseClosableMessageBox() override;
    void EndOwnedDialogs() override;
    bool OpenRoundTripGraph(const std::shared_ptr<RunSamples>& samples) override;
    bool OffersWatchWindow() const override { return true; }
    bool OpenWatchWindow(const std::vector<std::string>& hosts) override;
    Desktop& GetDesktop() override { return desktop; }
    InterfaceThread& GetInterfaceThread() override { return interfaceThread; }

    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;
    void AppendDlgItemText(int id, const std::u16string& text) override;
    void EnableDlgItem(int id, bool enable) override;
    int32_t IsDlgButtonChecked(int id) override;
    void MessageBox(const std::u16string& text) override;
    void ScrollToEnd(int id) override;

    HWND__* Window() const;
    HWND__* Item(int id) const;
    // The round-trip graph, once the window menu opened it.
    Win32RoundTripGraph* Graph() const { return graph.get(); }
    // The watch window, once opened.
    Win32WatchWindow* Watch() const { return watch.get(); }
    // The watch window's network, history file, clock and notifier (tests give their own).
    void UseWatchOptions(const Win32WatchWindow::Options& settings) { watchOptions = settings; }
    // Replaces the shell, save-dialog and message-box calls (tests record them).
    void UseDesktopCalls(const DesktopCalls& calls);

private:
    class NativeDialog;
    friend class NativeDialog;
    HWND__* OwnerWindow() const;
    bool OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result);
    void Paint();

    DialogEvents& events;
    Win32DialogHost* owner;
    std::unique_ptr<NativeDialog> window;
    bool created = false;
    void* icon = nullptr;         // HICON
    void* frameBitmap = nullptr;  // HBITMAP shown in the frame frameId
    int frameId = 0;
    HWND__* toolTip = nullptr;
    bool toolTipFailed = false;
    std::unique_ptr<RestingPointer> resting;  // read by the tool control's subclass
    uint32_t sysCommand = 0;                  // the WM_SYSCOMMAND being handled, 0 none
    bool sysCommandDefault = false;

    std::shared_ptr<RunSamples> graphSamples;  // what the graph reads, kept while it does
    std::unique_ptr<Win32RoundTripGraph> graph;
    Win32WatchWindow::Options watchOptions;
    std::unique_ptr<Win32WatchWindow> watch;

    Win32Clipboard clipboard;
    Win32UrlOpener urls;
    Win32SaveDialogs saveDialogs;
    Win32InterfaceThread interfaceThread;
    Desktop desktop{clipboard, urls, saveDialogs, SystemFileSystem()};
};

// The Win32 window behind a dialog, for the tests of the window.
Win32DialogHost& Win32HostOf(CDialogEx& dialog);

}  // namespace win32
