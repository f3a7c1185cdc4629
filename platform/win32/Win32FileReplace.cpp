// Replacing a file's contents on Win32: the bytes go to a temporary file in the target's
// folder, which is flushed to the disk and then put in the target's place, by ReplaceFileW
// for an existing file (which keeps its attributes and security) or by MoveFileExW for a
// new one. Any failure before that step leaves the old file as it was. A link (any reparse
// point) is never replaced, which would turn it into a file and could delete its target:
// it is opened through and written in place. So is a file whose folder refuses new files.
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

ReplaceOutcome Refused(DWORD error, const char* reason)
{
    ReplaceOutcome outcome;
    outcome.status = REPLACE_CREATE_FAILED;
    outcome.error = static_cast<int>(error);
    outcome.reason = reason;
    return outcome;
}

// Opens the file itself, following a link to its target (created there when `disposition`
// is OPEN_ALWAYS and it is missing), then empties it and writes the bytes. Nothing is
// emptied before the open has shown that the file may be written.
ReplaceOutcome WriteInPlace(const std::wstring& target, DWORD disposition, const std::string& bytes)
{
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed(REPLACE_CREATE_FAILED, GetLastError());
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(file);
        return Refused(ERROR_INVALID_FUNCTION, "Is not a regular file");
    }
    LARGE_INTEGER start = {};
    DWORD error = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file) ? 0 : GetLastError();
    if (error == 0)
        error = WriteAndFlush(file, bytes);
    if (!CloseHandle(file) && error == 0)
        error = GetLastError();
    return error == 0 ? ReplaceOutcome{} : Failed(REPLACE_WRITE_FAILED, error);
}

// True when the name leads to a file of another name: a link that the file system shows
// as an ordinary file (wine's view of a Unix symbolic link) or a link in the folders above.
// A name the system cannot resolve is taken as it is.
bool ResolvesElsewhere(const std::wstring& target)
{
    HANDLE file = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::wstring resolved(GetFinalPathNameByHandleW(file, nullptr, 0, 0), L'\0');
    const DWORD got = resolved.empty() ? 0
                                       : GetFinalPathNameByHandleW(file, resolved.data(), DWORD(resolved.size()), 0);
    CloseHandle(file);
    if (got == 0 || got >= resolved.size())
        return false;
    resolved.resize(got);
    if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0)
        resolved.replace(0, 8, L"\\\\");
    else if (resolved.rfind(L"\\\\?\\", 0) == 0)
        resolved.erase(0, 4);
    std::wstring full(GetFullPathNameW(target.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length = full.empty() ? 0 : GetFullPathNameW(target.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return false;
    full.resize(length);
    return CompareStringOrdinal(resolved.c_str(), int(resolved.size()), full.c_str(), int(full.size()), TRUE) !=
           CSTR_EQUAL;
}

bool IsRefusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

}  // namespace

ReplaceOutcome ReplaceFileContents(const std::string& path, const std::string& bytes)
{
    const std::wstring target = Wide(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refused(ERROR_DIRECTORY, "It is a folder");
    if (exists && ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || ResolvesElsewhere(target)))
        return WriteInPlace(target, OPEN_ALWAYS, bytes);  // a dangling link gets its target
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
        return Failed(REPLACE_CREATE_FAILED, ERROR_ACCESS_DENIED);

    // The temporary lies in the target's folder, so that putting it in place moves no data.
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash + 1);
    wchar_t temporary[MAX_PATH + 1] = {};
    if (folder.size() > MAX_PATH - 14)
        return Failed(REPLACE_CREATE_FAILED, ERROR_FILENAME_EXCED_RANGE);
    if (!GetTempFileNameW(folder.c_str(), L"nvl", 0, temporary)) {
        const DWORD error = GetLastError();
        // A folder that refuses new files may still hold a file we may write.
        if (exists && error == ERROR_ACCESS_DENIED)
            return WriteInPlace(target, OPEN_EXISTING, bytes);
        return Failed(REPLACE_CREATE_FAILED, error);
    }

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
        // The name may not be replaced, but the file may still be written; it is as it was.
        if (exists && IsRefusal(error))
            return WriteInPlace(target, OPEN_EXISTING, bytes);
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
