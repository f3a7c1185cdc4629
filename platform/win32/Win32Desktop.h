// The desktop as the Win32 dialog's handlers see it: the clipboard, the shell's open
// operation, the save-file dialog, the stop-icon message box, the clock, the current folder
// and file writing. Each system call that shows something or starts a program is reached
// through a pointer, so that tests can record its arguments instead.
#pragma once
#include <functional>
#include <string>

#include "platform/Desktop.h"

struct HWND__;
struct HINSTANCE__;
struct tagOFNW;

namespace win32 {

using ShellExecuteProc = HINSTANCE__*(__stdcall*)(HWND__* owner, const wchar_t* verb, const wchar_t* file,
                                                  const wchar_t* parameters, const wchar_t* directory, int show);
using GetSaveFileNameProc = int(__stdcall*)(tagOFNW* settings);
using MessageBoxProc = int(__stdcall*)(HWND__* owner, const wchar_t* text, const wchar_t* caption, unsigned type);

// The system calls, or a test's stand-ins (null: the system's own).
struct DesktopCalls {
    ShellExecuteProc shellExecute = nullptr;
    GetSaveFileNameProc getSaveFileName = nullptr;
    MessageBoxProc messageBox = nullptr;
};

// The window that owns the clipboard and the modal boxes: asked for at each use, since
// the dialog's window exists only once the dialog runs.
using OwnerWindow = std::function<HWND__*()>;

// CF_UNICODETEXT with the exact text, and CF_TEXT with it in the ANSI code page (best fit).
class Win32Clipboard final : public Clipboard {
public:
    explicit Win32Clipboard(OwnerWindow owner_) : owner(std::move(owner_)) {}
    void PutText(const std::string& bytes) override;

private:
    OwnerWindow owner;
};

// ShellExecuteW(no owner, "open", address, no parameters, no folder, SW_SHOWNORMAL): the
// address is the item to open, so nothing in it is ever read as a command or an argument.
class Win32UrlOpener final : public UrlOpener {
public:
    explicit Win32UrlOpener(ShellExecuteProc call_ = nullptr);
    bool Open(const std::string& address) override;

private:
    ShellExecuteProc call;
};

// GetSaveFileNameW and MessageBoxW with MB_ICONSTOP, both owned by the dialog.
class Win32SaveDialogs final : public SaveDialogs {
public:
    Win32SaveDialogs(OwnerWindow owner_, GetSaveFileNameProc chooser_ = nullptr, MessageBoxProc box_ = nullptr);
    std::string ChooseSaveFile(const SaveFileSettings& settings) override;
    void StopBox(const std::u16string& text) override;

private:
    OwnerWindow owner;
    GetSaveFileNameProc chooser;
    MessageBoxProc box;
};

// GetLocalTime, GetCurrentDirectoryW, and ReplaceFileContents (Win32FileReplace.cpp).
class Win32FileSystem final : public FileSystem {
public:
    LocalTime LocalTimeNow() override;
    std::string CurrentDirectory() override;
    ReplaceOutcome ReplaceFile(const std::string& path, const std::string& bytes) override;
};

// UTF-8 to the UTF-16 that the system calls take, and back.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// The filter text that GetSaveFileNameW takes: description, NUL, pattern, NUL, NUL.
std::wstring SaveFilterText(const SaveFileSettings& settings);

}  // namespace win32
