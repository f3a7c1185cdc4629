#include "platform/win32/Win32Desktop.h"

#include "platform/TextCodec.h"
#include "platform/win32/Win32Dialog.h"

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#undef ReplaceFile

#include <algorithm>
#include <cstring>
#include <vector>

namespace win32 {

std::wstring WideFromUtf8(const std::string& text)
{
    const std::u16string wide = AnsiToWide(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string Utf8FromWide(const std::wstring& text)
{
    return WideToAnsi(std::u16string(text.begin(), text.end()));
}

namespace {

// Hands one block of `bytes` bytes from `data` to the clipboard, which then owns it.
// SetClipboardData wants movable memory.
void PutOnClipboard(UINT format, const void* data, size_t bytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block)
        return;
    if (void* target = GlobalLock(block)) {
        std::memcpy(target, data, bytes);
        GlobalUnlock(block);
        if (SetClipboardData(format, block))
            return;
    }
    GlobalFree(block);
}

// The ANSI code page's form of the text, best-fit characters allowed.
std::string AnsiCodePage(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

void Win32Clipboard::PutText(const std::string& bytes)
{
    // Converted before the clipboard is opened, so that it is held only for the hand-over.
    const std::wstring wide = WideFromUtf8(bytes);
    const std::string narrow = AnsiCodePage(wide);
    if (!OpenClipboard(owner ? owner() : nullptr))
        return;  // another program holds it: left as it was
    EmptyClipboard();
    PutOnClipboard(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    PutOnClipboard(CF_TEXT, narrow.c_str(), narrow.size() + 1);
    CloseClipboard();
}

Win32UrlOpener::Win32UrlOpener(ShellExecuteProc call_) : call(call_ ? call_ : ::ShellExecuteW) {}

bool Win32UrlOpener::Open(const std::string& address)
{
    // The shell's "open" of the address as the item: it goes to the browser that handles
    // http, and the call does not wait for it. A result of 32 or less is a failure.
    const std::wstring item = WideFromUtf8(address);
    return reinterpret_cast<intptr_t>(call(nullptr, L"open", item.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

Win32SaveDialogs::Win32SaveDialogs(OwnerWindow owner_, GetSaveFileNameProc chooser_, MessageBoxProc box_)
    : owner(std::move(owner_)), chooser(chooser_ ? chooser_ : ::GetSaveFileNameW), box(box_ ? box_ : ::MessageBoxW)
{
}

std::wstring SaveFilterText(const SaveFileSettings& settings)
{
    std::wstring filter = WideFromUtf8(settings.filterText);
    filter.push_back(L'\0');
    filter += WideFromUtf8(settings.filterPattern);
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    return filter;
}

std::string Win32SaveDialogs::ChooseSaveFile(const SaveFileSettings& settings)
{
    const std::wstring filter = SaveFilterText(settings);
    const std::wstring folder = WideFromUtf8(settings.initialFolder);
    const std::wstring extension = WideFromUtf8(settings.defaultExtension);
    // Room for long paths; the proposed name is the buffer's first contents.
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring proposed = WideFromUtf8(settings.proposedName);
    proposed.copy(file.data(), std::min(proposed.size(), file.size() - 1));

    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner ? owner() : nullptr;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrDefExt = extension.c_str();
    // No other option: in particular no question before an existing file is replaced.
    dialog.Flags = OFN_EXPLORER;
    if (!chooser(&dialog))
        return std::string();  // cancelled, or the dialog could not be shown
    return Utf8FromWide(file.data());
}

void Win32SaveDialogs::StopBox(const std::u16string& text)
{
    const std::wstring wide(text.begin(), text.end());
    box(owner ? owner() : nullptr, wide.c_str(), Win32Dialog::ApplicationName().c_str(), MB_OK | MB_ICONSTOP);
}

LocalTime Win32FileSystem::LocalTimeNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime local;
    local.year = now.wYear;
    local.month = now.wMonth;
    local.day = now.wDay;
    local.hour = now.wHour;
    local.minute = now.wMinute;
    local.second = now.wSecond;
    return local;
}

std::string Win32FileSystem::CurrentDirectory()
{
    std::wstring folder(MAX_PATH, L'\0');
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (length >= folder.size()) {
        folder.resize(length);
        length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    }
    folder.resize(length < folder.size() ? length : 0);
    return Utf8FromWide(folder);
}

ReplaceOutcome Win32FileSystem::ReplaceFile(const std::string& path, const std::string& bytes)
{
    return ReplaceFileContents(path, bytes);
}

}  // namespace win32

FileSystem& SystemFileSystem()
{
    static win32::Win32FileSystem files;
    return files;
}
