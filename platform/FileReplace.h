// Replacing a file's whole contents. The target is opened as a plain open would open it, so
// the system's own rules on links and permissions apply. An ordinary file whose folder lets
// us make a new one is replaced so that a failure leaves the old file as it was: the bytes
// go to a new file beside the target, which is synced and then renamed over it. A link is
// written through in place and stays a link; so is a file whose folder refuses new files
// (or, on POSIX, whose name may not be replaced, that has other names, or whose owner
// could not be kept). POSIX: platform/posix/PosixFileReplace.cpp. Win32:
// platform/win32/Win32FileReplace.cpp (a temporary file, then ReplaceFileW, or MoveFileExW
// with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH for a new target). The message
// texts are shared.
#pragma once
#include <string>

enum ReplaceStatus : int {
    REPLACE_OK = 0,
    // The target cannot be made: its folder is missing or read-only, the name is too long,
    // access is denied, or it exists and is not a regular file. Nothing was changed.
    REPLACE_CREATE_FAILED = 1,
    // The disk or the user's quota ran out. The old file, if any, is whole, except when a
    // file written in place ran out after its room was claimed: it then holds what fitted.
    REPLACE_DISK_FULL = 2,
    // Any other failure to write, sync, close or rename. The old file, if any, is whole,
    // except when only the final sync of the folder failed (the target then has the new
    // contents, but they may not survive a crash) or a write in place failed (the file
    // then holds what had been written).
    REPLACE_WRITE_FAILED = 3,
};

struct ReplaceOutcome {
    ReplaceStatus status = REPLACE_OK;
    int error = 0;       // the system's error code (errno), 0 on success
    std::string reason;  // UTF-8, no final full stop: the system's text, or why the kind of target is refused
};

// Makes `path` (UTF-8) hold exactly `bytes`. A symbolic link is opened through, as a plain
// open follows it (a link the system refuses to follow is refused with its reason), and its
// target gets the new contents while the link stays as it is; a dangling link gets its
// target created. The permission bits and owner of an existing file are kept; a new file
// gets what a plain create would give it. Never blocks on a named pipe or a device, never
// throws.
ReplaceOutcome ReplaceFileContents(const std::string& path, const std::string& bytes);

// The text a save shows when ReplaceFileContents failed, with `path` (UTF-8) put in
// literally: "Disk full while accessing <path>.", "Cannot create <path>.\n<reason>." or
// "Cannot write <path>.\n<reason>.". Empty for REPLACE_OK.
std::string SaveFailureMessage(const ReplaceOutcome& outcome, const std::string& path);
