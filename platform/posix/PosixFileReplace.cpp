// Replacing a file over POSIX calls: a new file in the target's folder, written, synced,
// closed and renamed over the target, then the folder synced so that the rename lasts.
#include "platform/FileReplace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path lookup before it gives up.
const int REPLACE_MAX_LINK_HOPS = 40;
const int REPLACE_NAME_ATTEMPTS = 100;

// strerror_r is the GNU one or the XSI one depending on the C library; both are handled.
[[maybe_unused]] const char* PickErrorText(int, const char* buffer)
{
    return buffer;
}
[[maybe_unused]] const char* PickErrorText(const char* text, const char*)
{
    return text;
}

std::string ErrorText(int error)
{
    char buffer[256] = "";
    return PickErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

ReplaceOutcome Outcome(ReplaceStatus status, int error, std::string reason)
{
    ReplaceOutcome outcome;
    outcome.status = status;
    outcome.error = error;
    outcome.reason = std::move(reason);
    return outcome;
}

ReplaceOutcome CreateFailed(int error)
{
    return Outcome(REPLACE_CREATE_FAILED, error, ErrorText(error));
}

// A failure once the new file exists: a full disk has its own message, everything else its own reason.
ReplaceOutcome WriteFailed(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return Outcome(REPLACE_DISK_FULL, error, ErrorText(error));
    return Outcome(REPLACE_WRITE_FAILED, error, ErrorText(error));
}

// The folder part of a path with its final '/', or "" for a bare name (the current folder).
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int ReadLink(const std::string& link, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), &buffer[0], buffer.size());
        if (n < 0)
            return errno;
        if (size_t(n) < buffer.size()) {
            target.assign(buffer, 0, size_t(n));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Why an existing target of this kind is refused, or nullptr for a regular file.
const char* RefusedKind(mode_t mode)
{
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISFIFO(mode))
        return "Is a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "Is a device, not a file";
    if (S_ISSOCK(mode))
        return "Is a socket, not a file";
    return "Is not a regular file";
}

// Hex digits that make the temporary's name unlikely to be taken; O_EXCL settles the rest.
std::string RandomPart()
{
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != ssize_t(sizeof value)) {
        static unsigned counter = 0;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        value = (uint64_t(::getpid()) << 40) ^ (uint64_t(now.tv_sec) << 20) ^ uint64_t(now.tv_nsec) ^ ++counter;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

int WriteAll(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)  // no progress and no error: nothing more fits
            return ENOSPC;
        p += n;
        left -= size_t(n);
    }
    return 0;
}

}  // namespace

ReplaceOutcome ReplaceFileContents(const std::string& path, const std::string& bytes)
{
    if (path.empty())
        return CreateFailed(ENOENT);

    // Follow links by hand down to the file that really gets the contents, so that the
    // rename replaces that file and not the link. Nothing is opened yet: a named pipe or a
    // device is recognised by its kind and never opened.
    std::string target = path;
    struct stat old {};
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (::lstat(target.c_str(), &old) != 0) {
            if (errno != ENOENT)
                return CreateFailed(errno);
            break;  // a new file; if its folder is missing, creating the temporary says so
        }
        if (!S_ISLNK(old.st_mode)) {
            exists = true;
            break;
        }
        if (hops == REPLACE_MAX_LINK_HOPS)
            return CreateFailed(ELOOP);
        std::string linked;
        if (const int error = ReadLink(target, linked); error != 0)
            return CreateFailed(error);
        if (!linked.empty() && linked[0] == '/') {
            target = linked;
        } else {
            target = FolderOf(target);  // a relative link is read from the link's own folder
            target += linked;
        }
    }

    if (exists) {
        if (S_ISDIR(old.st_mode))
            return CreateFailed(EISDIR);
        if (const char* refused = RefusedKind(old.st_mode))
            return Outcome(REPLACE_CREATE_FAILED, EINVAL, refused);
        // A file the user may not write (read-only, on a read-only mount, immutable) stays
        // refused, as a plain open would refuse it, although the folder would allow a rename.
        // No O_TRUNC: this open only asks.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (probe < 0)
            return CreateFailed(errno);
        // Looked at again through the descriptor: the name may have changed hands since.
        const int statError = ::fstat(probe, &old) == 0 ? 0 : errno;
        ::close(probe);
        if (statError != 0)
            return CreateFailed(statError);
        if (const char* refused = RefusedKind(old.st_mode))
            return Outcome(REPLACE_CREATE_FAILED, EINVAL, refused);
    }

    // The temporary sits in the target's folder, so the rename never crosses file systems.
    // Its name is short, so that a target name near the length limit still leaves room.
    const std::string folder = FolderOf(target);
    const mode_t permissions = exists ? (old.st_mode & 0777) : 0666;  // a new file: umask and default ACL apply
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder + ".nelvar-" + RandomPart() + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, permissions);
        if (fd < 0 && (errno != EEXIST || attempt + 1 == REPLACE_NAME_ATTEMPTS)) {
            const int error = errno;
            if (error == ENOSPC || error == EDQUOT)
                return WriteFailed(error);
            return CreateFailed(error);
        }
    }
    if (exists) {
        // The old file's owner and exact bits, where this user may set them; the umask
        // narrowed the bits at creation. Failing that, the file is still the user's own.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(fd, old.st_uid, old.st_gid);
        (void)::fchmod(fd, permissions);
    }

    int error = WriteAll(fd, bytes);
    // Synced before closing and renaming, so that a late write error (a full disk on a
    // network or delayed-allocation file system) is seen while the old file is still there.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return WriteFailed(error);
    }

    // The rename itself reaches the disk only with the folder. A folder that cannot be
    // opened for reading, or a file system that cannot sync one, is passed over.
    const int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        if (::fsync(folderFd) != 0 && errno != EINVAL)
            error = errno;
        ::close(folderFd);
        if (error != 0)
            return WriteFailed(error);
    }
    return {};
}
