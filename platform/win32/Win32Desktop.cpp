#include "platform/win32/Win32Desktop.h"

#include "platform/TextCodec.h"
#include "platform/win32/Win32Dialog.h"

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#undef CreateFile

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

void Win32UrlOpener::Open(const std::string& address)
{
    // The shell's "open" of the address as the item: it goes to the browser that handles
    // http, and the call does not wait for it. Its result is not looked at.
    const std::wstring item = WideFromUtf8(address);
    call(nullptr, L"open", item.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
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

int Win32FileSystem::CreateFile(const std::string& path, intptr_t& handle)
{
    // Write only, shared with nobody while it is open; made or emptied.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    handle = reinterpret_cast<intptr_t>(file);
    return 0;
}

int Win32FileSystem::WriteAll(intptr_t handle, const std::string& bytes)
{
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
            return static_cast<int>(GetLastError());
        if (written == 0)
            return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

int Win32FileSystem::Close(intptr_t handle)
{
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    // A late write error (a full disk) shows here, not at the close.
    int error = FlushFileBuffers(file) ? 0 : static_cast<int>(GetLastError());
    if (!CloseHandle(file) && error == 0)
        error = static_cast<int>(GetLastError());
    return error;
}

std::string Win32FileSystem::ErrorText(int error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length && text ? std::wstring(text, length) : L"Error " + std::to_wstring(error);
    if (text)
        LocalFree(text);
    // The caller adds its own full stop.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return Utf8FromWide(message);
}

}  // namespace win32

FileSystem& SystemFileSystem()
{
    static win32::Win32FileSystem files;
    return files;
}
