// Replacing a file's contents on Win32: the bytes go to a temporary file in the target's
// folder, which is flushed to the disk and then put in the target's place, by ReplaceFileW
// for an existing file (which keeps its attributes and security) or by MoveFileExW for a
// new one. Any failure before that step leaves the old file as it was.
#include "platform/Desktop.h"
#include "platform/FileReplace.h"

#include "platform/TextCodec.h"

#include <windows.h>

#include <algorithm>

namespace {

std::wstring Wide(const std::string& text)
{
    const std::u16string wide = AnsiToWide(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string SystemText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length && text ? std::wstring(text, length) : L"Error " + std::to_wstring(error);
    if (text)
        LocalFree(text);
    // The message adds its own full stop.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return WideToAnsi(std::u16string(message.begin(), message.end()));
}

bool IsDiskFull(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

ReplaceOutcome Failed(ReplaceStatus status, DWORD error)
{
    ReplaceOutcome outcome;
    outcome.status = IsDiskFull(error) ? REPLACE_DISK_FULL : status;
    outcome.error = static_cast<int>(error);
    outcome.reason = SystemText(error);
    return outcome;
}

// Writes every byte and flushes; 0 or the system's error code.
DWORD WriteAndFlush(HANDLE file, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
            return GetLastError();
        if (written == 0)
            return ERROR_WRITE_FAULT;
        done += written;
    }
    // A full disk can show only here, once the system writes what it held back.
    return FlushFileBuffers(file) ? 0 : GetLastError();
}

}  // namespace

ReplaceOutcome ReplaceFileContents(const std::string& path, const std::string& bytes)
{
    const std::wstring target = Wide(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ReplaceOutcome outcome;
        outcome.status = REPLACE_CREATE_FAILED;
        outcome.error = ERROR_DIRECTORY;
        outcome.reason = "It is a folder";
        return outcome;
    }
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
        return Failed(REPLACE_CREATE_FAILED, ERROR_ACCESS_DENIED);

    // The temporary lies in the target's folder, so that putting it in place moves no data.
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash + 1);
    wchar_t temporary[MAX_PATH + 1] = {};
    if (folder.size() > MAX_PATH - 14 || !GetTempFileNameW(folder.c_str(), L"nvl", 0, temporary))
        return Failed(REPLACE_CREATE_FAILED,
                      folder.size() > MAX_PATH - 14 ? ERROR_FILENAME_EXCED_RANGE : GetLastError());

    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary);
        return Failed(REPLACE_CREATE_FAILED, error);
    }
    DWORD error = WriteAndFlush(file, bytes);
    if (!CloseHandle(file) && error == 0)
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(temporary);
        return Failed(REPLACE_WRITE_FAILED, error);
    }

    bool placed = false;
    if (exists)
        placed = ReplaceFileW(target.c_str(), temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!placed)
        placed = MoveFileExW(temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!placed) {
        error = GetLastError();
        DeleteFileW(temporary);
        const bool cannotMake = !exists && (error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND ||
                                            error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE);
        return Failed(cannotMake ? REPLACE_CREATE_FAILED : REPLACE_WRITE_FAILED, error);
    }
    return ReplaceOutcome{};
}

// The log as Windows programs have always written it: one byte a character in the
// system's ANSI code page, up to the first NUL.
std::string LogFileBytes(const std::u16string& text)
{
    const std::u16string whole = text.substr(0, text.find(u'\0'));
    if (whole.empty())
        return std::string();
    const std::wstring wide(whole.begin(), whole.end());
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}
