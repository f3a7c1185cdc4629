// Replacing a file over POSIX calls. The target is opened as a plain open would open it,
// so the kernel's own rules on links apply (fs.protected_symlinks refuses a link another
// user planted in a sticky world-writable folder). An ordinary file whose folder lets us
// create one is replaced atomically: a new file in the same folder, written, synced and
// renamed over the target, then the folder synced so that the rename lasts. A link, a
// file with other names, a file whose owner we could not keep, and a file in a folder
// that refuses new files are written in place through the descriptor the open gave.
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

const int REPLACE_NAME_ATTEMPTS = 100;
// Write-only, never blocking on a named pipe, never taking a terminal, closed on exec.
const int REPLACE_OPEN_FLAGS = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

// A failure once writing began: a full disk has its own message, everything else its own reason.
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

// The refusal for a target that is not a regular file; REPLACE_OK for one that is.
ReplaceOutcome CheckKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return CreateFailed(EISDIR);
    if (const char* refused = RefusedKind(mode))
        return Outcome(REPLACE_CREATE_FAILED, EINVAL, refused);
    return {};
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

// A descriptor closed when it goes out of scope, unless taken.
class Descriptor {
public:
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd; }
    // Closes now; 0 or the error of the close.
    int Close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd;
};

// Writes the bytes into the open file itself. Room is claimed before the old contents go,
// so that a full disk or a size limit is found while the file is still as it was.
ReplaceOutcome WriteInPlace(Descriptor& file, const std::string& bytes)
{
    if (!bytes.empty()) {
        // A file system that cannot reserve room (EOPNOTSUPP) is written anyway.
        if (::fallocate(file.Get(), 0, 0, off_t(bytes.size())) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
            return WriteFailed(errno);
    }
    int error = ::ftruncate(file.Get(), 0) == 0 ? 0 : errno;
    if (error == 0)
        error = WriteAll(file.Get(), bytes);
    if (error == 0 && ::fsync(file.Get()) != 0 && errno != EINVAL)
        error = errno;
    const int closeError = file.Close();
    if (error == 0)
        error = closeError;
    return error == 0 ? ReplaceOutcome{} : WriteFailed(error);
}

// Why the atomic replace was given up before the target was touched.
enum class Fallback { NONE, IN_PLACE };

// The new file beside the target, renamed over it. `old` is the target's state for an
// existing file (nullptr for a new one). IN_PLACE when the folder refuses a new file, the
// old owner cannot be kept, or the rename is refused: the target is then as it was.
ReplaceOutcome ReplaceAtomically(const std::string& path, const struct stat* old, const std::string& bytes,
                                 Fallback& fallback)
{
    fallback = Fallback::NONE;
    // The temporary sits in the target's folder, so the rename never crosses file systems.
    // Its name is short, so that a target name near the length limit still leaves room.
    const std::string folder = FolderOf(path);
    const mode_t permissions = old ? (old->st_mode & 0777) : 0666;  // a new file: umask and default ACL apply
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder + ".nelvar-" + RandomPart() + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, permissions);
        if (fd < 0 && (errno != EEXIST || attempt + 1 == REPLACE_NAME_ATTEMPTS)) {
            const int error = errno;
            if (error == ENOSPC || error == EDQUOT)
                return WriteFailed(error);
            if (old && (error == EACCES || error == EPERM)) {
                fallback = Fallback::IN_PLACE;
                return {};
            }
            return CreateFailed(error);
        }
    }
    Descriptor file(fd);
    if (old) {
        // The old file's owner and exact bits; the umask narrowed the bits at creation.
        // Where the owner cannot be kept, the file is written in place and stays theirs.
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
            file.Close();
            ::unlink(temporary.c_str());
            fallback = Fallback::IN_PLACE;
            return {};
        }
        (void)::fchmod(fd, permissions);
    }

    int error = WriteAll(fd, bytes);
    // Synced before closing and renaming, so that a late write error (a full disk on a
    // network or delayed-allocation file system) is seen while the old file is still there.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    const int closeError = file.Close();
    if (error == 0)
        error = closeError;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        // A sticky folder lets only the owner replace the name, though the file is writable.
        if (old && (error == EPERM || error == EACCES)) {
            ::unlink(temporary.c_str());
            fallback = Fallback::IN_PLACE;
            return {};
        }
    }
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

// A link: opened through, as a plain open follows it, and written in place; the link stays.
// A dangling one gets its target created, where the kernel allows it.
ReplaceOutcome ReplaceThroughLink(const std::string& path, const std::string& bytes)
{
    // Looked at before opening, so that a pipe or a device behind the link is never opened.
    struct stat target {};
    int fd = -1;
    if (::stat(path.c_str(), &target) == 0) {
        if (ReplaceOutcome refused = CheckKind(target.st_mode); refused.status != REPLACE_OK)
            return refused;
        fd = ::open(path.c_str(), REPLACE_OPEN_FLAGS);
    } else if (errno == ENOENT) {
        fd = ::open(path.c_str(), REPLACE_OPEN_FLAGS | O_CREAT, 0666);
    } else {
        return CreateFailed(errno);
    }
    if (fd < 0)
        return CreateFailed(errno);
    Descriptor file(fd);
    // Looked at again through the descriptor: the name may have changed hands since.
    if (::fstat(fd, &target) != 0)
        return CreateFailed(errno);
    if (ReplaceOutcome refused = CheckKind(target.st_mode); refused.status != REPLACE_OK)
        return refused;
    return WriteInPlace(file, bytes);
}

}  // namespace

ReplaceOutcome ReplaceFileContents(const std::string& path, const std::string& bytes)
{
    if (path.empty())
        return CreateFailed(ENOENT);

    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0) {
        if (errno != ENOENT)
            return CreateFailed(errno);
        // A new file; if its folder is missing or refuses it, creating the temporary says so.
        Fallback unused = Fallback::NONE;
        return ReplaceAtomically(path, nullptr, bytes, unused);
    }
    if (S_ISLNK(old.st_mode))
        return ReplaceThroughLink(path, bytes);
    // A pipe or a device is recognised by its kind and never opened.
    if (ReplaceOutcome refused = CheckKind(old.st_mode); refused.status != REPLACE_OK)
        return refused;

    // Opened first, without truncating: a file the user may not write (read-only, on a
    // read-only mount, immutable) stays refused, as a plain open would refuse it, although
    // the folder might allow a rename. The descriptor serves a write in place.
    const int fd = ::open(path.c_str(), REPLACE_OPEN_FLAGS | O_NOFOLLOW);
    if (fd < 0)
        return CreateFailed(errno);
    Descriptor file(fd);
    // Looked at again through the descriptor: the name may have changed hands since.
    if (::fstat(fd, &old) != 0)
        return CreateFailed(errno);
    if (ReplaceOutcome refused = CheckKind(old.st_mode); refused.status != REPLACE_OK)
        return refused;

    // A file with other names keeps being one file under all of them.
    if (old.st_nlink <= 1) {
        Fallback fallback = Fallback::NONE;
        ReplaceOutcome outcome = ReplaceAtomically(path, &old, bytes, fallback);
        if (fallback == Fallback::NONE)
            return outcome;
    }
    return WriteInPlace(file, bytes);
}
