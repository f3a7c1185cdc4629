// The window behind a dialog: what each platform (platform/qt, platform/win32) implements
// so that the dialogs themselves (CDialogEx and what derives from it) are written once.
// The host builds the window from the DialogTemplate, runs it, carries the control
// operations (from any thread: a worker's call runs on the interface thread and is complete
// before it returns; ScrollToEnd from another thread is only posted) and reports the
// window's events to the dialog through DialogEvents, always on the interface thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ControlOps.h"
#include "platform/DialogTemplate.h"

class InterfaceThread;
class RunSamples;
struct Desktop;

// A key press that the dialog sees before its window or a control does.
// Windows' own numbers (WM_KEYDOWN, VK_*), under names that <windows.h> does not take.
struct KeyMessage {
    uint32_t message;     // KEY_DOWN_MESSAGE
    uint32_t virtualKey;  // KEY_RETURN, KEY_ESCAPE, ...
};
constexpr uint32_t KEY_DOWN_MESSAGE = 0x0100;
constexpr uint32_t KEY_RETURN = 0x0D;
constexpr uint32_t KEY_ESCAPE = 0x1B;

// What the window tells its dialog. Interface thread only.
class DialogEvents {
public:
    // The controls exist, the window is not shown yet. True: the focus goes to the first
    // control with a tab stop.
    virtual bool OnInitDialog() = 0;
    // A control's notification: BN_CLICKED, STN_CLICKED, EN_CHANGE; also IDOK and IDCANCEL
    // (Enter on the default button, Escape) as the dialog keys send them.
    virtual void OnCommand(int id, int notification) = 0;
    // An entry of the window menu: a standard one (SC_MINIMIZE, SC_CLOSE) or an appended one.
    virtual void OnSysCommand(uint32_t command, intptr_t parameter) = 0;
    // The close request: the close box, Alt+F4, Close on the window menu.
    virtual void OnClose() = 0;
    // True consumes the key.
    virtual bool PreTranslateMessage(const KeyMessage& message) = 0;

protected:
    ~DialogEvents() = default;
};

class DialogHost : public ControlOps {
public:
    // Creates the window and its controls and calls OnInitDialog, then shows the window
    // without a modal loop. Does nothing when the window exists already.
    virtual void Create() = 0;
    // Creates the window (when not yet done), shows it and runs it modally; returns the end
    // code given to EndDialog (IDOK, IDCANCEL).
    virtual int DoModal() = 0;
    virtual void EndDialog(int result) = 0;
    // A window-menu command's default processing: the standard entries (SC_MINIMIZE,
    // SC_CLOSE, which becomes the close request); anything else does nothing.
    virtual void DefaultSysCommand(uint32_t command) = 0;
    // Adds an entry at the end of the window menu; command 0 is a separator.
    virtual void AppendWindowMenuItem(uint32_t command, const std::u16string& text) = 0;
    // The window's icon (both sizes) from the application's resources, e.g. IDR_MAINFRAME.
    virtual void SetIcon(int iconResource) = 0;
    // A picture frame control shows this bitmap resource (IDB_LOGO), scaled to fill it.
    virtual void SetFrameBitmap(int id, int bitmapResource) = 0;
    // The tooltip shown over a control. False when the platform could not make tooltips.
    virtual bool SetToolTip(int id, const std::u16string& text) = 0;
    // A message box like MessageBox that CloseClosableMessageBox can end (a worker's).
    virtual void ClosableMessageBox(const std::u16string& text) = 0;
    virtual void CloseClosableMessageBox() = 0;
    // Every modal window that the dialog owns (a save dialog, an About box) ends as if
    // cancelled; the close request ends the dialog right after.
    virtual void EndOwnedDialogs() = 0;
    // The live round-trip graph window over `samples`: made on first use with this window
    // as its owner, shown and raised on every call; it stays across runs and goes with this
    // window. The host keeps `samples` as long as the graph reads it (a worker may too).
    // False when the platform has no such window.
    virtual bool OpenRoundTripGraph(const std::shared_ptr<RunSamples>& samples) = 0;
    // Whether this platform has the watch window (the window menu offers it only then).
    virtual bool OffersWatchWindow() const = 0;
    // The watch window, made on first use with this window as its owner, shown and raised;
    // `hosts` join its list. False when the platform has none.
    virtual bool OpenWatchWindow(const std::vector<std::string>& hosts) = 0;

    // The desktop services and the interface thread of this window.
    virtual Desktop& GetDesktop() = 0;
    virtual InterfaceThread& GetInterfaceThread() = 0;
};

// Made by the platform: the window of one dialog, not yet created. `owner` is the dialog
// that owns it (its window is the parent), or null for the application's active window.
// `events` outlives the host.
std::unique_ptr<DialogHost> CreateDialogHost(const DialogTemplate& dialogTemplate, DialogEvents& events,
                                             DialogHost* owner);
