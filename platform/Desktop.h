// What the dialog's handlers ask of the desktop besides the controls: the clipboard, the
// web browser, the save-file dialog, a stop-icon message box, the clock, the current
// folder and replacing a file. The Qt host implements them in platform/qt/QtDesktop, the
// files in platform/posix; the Win32 host in platform/win32/Win32Desktop.
#pragma once
#include <cstdint>
#include <string>

#include "platform/FileReplace.h"

// The clipboard. Win32: OpenClipboard, EmptyClipboard, GlobalAlloc and SetClipboardData.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces everything the clipboard held with these bytes as text, exactly as given
    // (one terminating NUL where the platform wants one); an empty string leaves an empty
    // text. A busy clipboard is left as it was, and nothing is reported.
    virtual void PutText(const std::string& bytes) = 0;
};

// Hands an address to the desktop's web browser and does not wait. The address is one
// argument: no shell, nothing in it is ever read as a command. False when it could not be
// handed over (the browser's own answer is not waited for). Win32: ShellExecute with "open".
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool Open(const std::string& address) = 0;
    // After a failed Open: what the desktop lacks to open any address, named for the user
    // (e.g. "xdg-open, from the package xdg-utils"), or "" when the failure had another cause.
    virtual std::string MissingOpener() const { return {}; }
};

struct SaveFileSettings {
    std::string proposedName;      // UTF-8
    std::string initialFolder;     // UTF-8
    std::string filterText;        // e.g. "Nelvar Log Files (*.log)"
    std::string filterPattern;     // e.g. "*.log"
    std::string defaultExtension;  // without the dot, e.g. "txt"
    // An existing file is replaced without a question.
};

// The save-file dialog and the message box with a stop icon, both modal and owned by the
// dialog. Win32: GetSaveFileNameW and MessageBoxW with MB_ICONSTOP.
class SaveDialogs {
public:
    virtual ~SaveDialogs() = default;
    // The full path chosen (UTF-8), or "" when the user cancelled.
    virtual std::string ChooseSaveFile(const SaveFileSettings& settings) = 0;
    virtual void StopBox(const std::u16string& text) = 0;
};

struct LocalTime {
    int year = 0, month = 0, day = 0;  // month 1-12
    int hour = 0, minute = 0, second = 0;
};

// Win32: GetLocalTime, GetCurrentDirectoryW, and for the file a temporary beside it, then
// ReplaceFileW or MoveFileExW; a link is written through in place.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual LocalTime LocalTimeNow() = 0;
    // The process's current folder (UTF-8).
    virtual std::string CurrentDirectory() = 0;
    // Makes the file at `path` (UTF-8) hold exactly `bytes`, as ReplaceFileContents in
    // platform/FileReplace.h does: a failure leaves the old file whole, or no file, except
    // for a file that had to be written in place (a link, a file in a read-only folder).
    virtual ReplaceOutcome ReplaceFile(const std::string& path, const std::string& bytes) = 0;
};

// The platform's real file system (POSIX here).
FileSystem& SystemFileSystem();

// The bytes a saved log holds for the report's text: UTF-8 (WideToAnsi) on Linux; on
// Windows one byte a character in the system's ANSI code page, as Windows programs write
// their text files (best-fit characters, '?' for the rest). Ends at the first NUL.
std::string LogFileBytes(const std::u16string& text);

// The set a dialog's handlers use.
struct Desktop {
    Clipboard& clipboard;
    UrlOpener& urls;
    SaveDialogs& saveDialogs;
    FileSystem& files;
};
