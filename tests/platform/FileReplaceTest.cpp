// Replacing a file on real file systems: small tmpfs mounts for a full disk and a read-only
// folder, real links, pipes and devices. The mounts live in this process's own mount namespace.
#include "platform/FileReplace.h"
#include "tests/export/MountHelpers.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Reason(int error)
{
    return std::strerror(error);
}

// A file that cannot be opened gives a marker text, not an empty string, so a missing file cannot
// pass for one that is expected to be empty.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<cannot read " + path + ">";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns void because ASSERT_TRUE leaves the function with a plain return; a failure here ends
// this helper, not the test that called it.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// Every name in a folder, hidden ones included, sorted: a temporary left behind shows here.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, so it reports the mode of the file behind one. The mask drops the file type but
// keeps the set-id and sticky bits, and the failure value lies outside the mask, so it never
// equals an expected mode.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Uses lstat because stat would follow the link and report on its target.
bool IsLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each line is 49 bytes with its CR LF, so 200 lines make 9800 bytes, 300 make 14700 and 4000 make
// 196000; the size limits in the tests below depend on these figures.
std::string LongReport(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "Reply from 198.18.0.2: bytes=32 time=1ms TTL=64\r\n";
    return text;
}

// Each test gets a fresh scratch folder, so a listing of it shows only what that test and the call
// under test made. A failed assertion in SetUp keeps the test body from running without a folder.
class FileReplace : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch.Path().empty()) << scratch.Why(); }
    std::string Path(const std::string& name) const { return scratch.Path() + "/" + name; }

    ScratchFolder scratch{"replace"};
};

TEST_F(FileReplace, TheFileHoldsExactlyTheNewBytes)
{
    // Only the first character of old is used, repeated 5000 times, so the old file is longer than
    // any of the new texts and a tail left over from it would show. The control-byte case gives
    // its length, 8, because the NUL inside would otherwise end the string early.
    const struct {
        const char* name;
        const char* old;  // nullptr: no file before
        std::string bytes;
    } cases[] = {
        {"a report over a longer log", "x", LongReport(3)},
        {"CR LF and blank lines kept", nullptr, "The IP is: 127.0.0.1\r\n\r\nPinging 127.0.0.1\r\n\r\n"},
        {"non-ASCII host name", "old\r\n",
         "Bad host name b\xc3\xbc"
         "cher.\xe6\x97\xa5\xe6\x9c\xac\r\n"},
        {"empty over an existing file", "old contents\r\n", ""},
        {"control bytes and NUL unchanged", nullptr, std::string("a\n\r\tb\x01\0c", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("saved.log");
        // The cases share one file name, so the previous result has to go before a case that
        // starts with no file.
        fs::remove(path);
        if (c.old)
            WriteBytes(path, std::string(5000, *c.old));
        const ReplaceOutcome outcome = ReplaceFileContents(path, c.bytes);
        EXPECT_EQ(outcome.status, REPLACE_OK) << outcome.reason;
        EXPECT_EQ(outcome.error, 0);
        EXPECT_EQ(SaveFailureMessage(outcome, path), "");
        EXPECT_EQ(ReadBytes(path), c.bytes);
        EXPECT_EQ(Names(scratch.Path()), std::vector<std::string>{"saved.log"});
    }
}

TEST_F(FileReplace, AFullDiskLeavesTheOldLogWholeAndSaysDiskFull)
{
    // The two disks fail in different ways with the same ENOSPC: on the first, 196000 bytes do not
    // fit in 65536; on the second, both inodes are taken, so no further file can be made beside
    // the log.
    const struct {
        const char* name;
        const char* options;
    } cases[] = {
        {"no room for the bytes", "size=64k"},
        {"no room even for another file", "size=256k,nr_inodes=2"},  // the root folder and the old log
    };
    const std::string name = "log %1 %2 %s %n.log";  // format characters are only data
    const std::string old = LongReport(300);         // about 15 kB
    const std::string longer = LongReport(4000);     // about 200 kB, more than either disk holds
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TmpfsMount tiny;
        // Mounted over the scratch folder itself, so the log and any temporary made next to it
        // share the small disk. The old log must be written after this, or the mount would hide
        // it.
        const std::string why = tiny.Mount(scratch.Path(), 0, c.options);
        if (!why.empty()) {
            NELVAR_SKIP_OR_FAIL(why);
        }
        const std::string path = Path(name);
        WriteBytes(path, old);

        const ReplaceOutcome outcome = ReplaceFileContents(path, longer);
        EXPECT_EQ(outcome.status, REPLACE_DISK_FULL) << outcome.error << " " << outcome.reason;
        EXPECT_EQ(outcome.error, ENOSPC);
        EXPECT_EQ(SaveFailureMessage(outcome, path), "Disk full while accessing " + path + ".");
        EXPECT_EQ(ReadBytes(path), old) << "the old log is byte for byte as it was";
        EXPECT_EQ(Names(scratch.Path()), std::vector<std::string>{name}) << "no temporary is left";
    }
}

// A link is written in place: the room is claimed before the old contents go, so a disk
// too small for the new log leaves the old one whole there too.
TEST_F(FileReplace, AFullDiskBehindALinkLeavesTheOldLogWhole)
{
    TmpfsMount tiny;
    // Only this subfolder is the small disk. The link stays outside it, so room in the link's own
    // folder is no help: the 196000 new bytes have to fit where the real file lives, within 65536.
    ASSERT_TRUE(fs::create_directory(Path("disk")));
    const std::string why = tiny.Mount(Path("disk"), 0, "size=64k");
    if (!why.empty()) {
        NELVAR_SKIP_OR_FAIL(why);
    }
    const std::string old = LongReport(300);
    WriteBytes(Path("disk/real.log"), old);
    ASSERT_EQ(::symlink("disk/real.log", Path("link.log").c_str()), 0);

    const ReplaceOutcome outcome = ReplaceFileContents(Path("link.log"), LongReport(4000));
    EXPECT_EQ(outcome.status, REPLACE_DISK_FULL) << outcome.error << " " << outcome.reason;
    // The message names the path the caller gave, not the file the link leads to.
    EXPECT_EQ(SaveFailureMessage(outcome, Path("link.log")), "Disk full while accessing " + Path("link.log") + ".");
    EXPECT_EQ(ReadBytes(Path("disk/real.log")), old);
    EXPECT_TRUE(IsLink(Path("link.log")));
    EXPECT_EQ(Names(Path("disk")), std::vector<std::string>{"real.log"});
}

TEST_F(FileReplace, OtherWriteErrorsGiveTheirOwnReason)
{
    const std::string path = Path("capped.log");
    WriteBytes(path, "old\r\n");
    // A file-size limit makes write fail with EFBIG, a write error that is not a full disk.
    rlimit saved{};
    // The soft limit alone is lowered, since a process may raise that again up to the untouched
    // hard limit without privileges. The report of 9800 bytes crosses the 4096 limit partway, so
    // some bytes may be written before the error comes.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = 4096;
    // By default SIGXFSZ ends the process; ignored, it lets write return EFBIG instead. It is
    // ignored before the limit drops and restored after the limit is lifted, and both happen
    // before the checks because the limit covers every file this process writes.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    const ReplaceOutcome outcome = ReplaceFileContents(path, LongReport(200));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(outcome.status, REPLACE_WRITE_FAILED);
    EXPECT_EQ(outcome.error, EFBIG);
    EXPECT_EQ(SaveFailureMessage(outcome, path), "Cannot write " + path + ".\n" + Reason(EFBIG) + ".");
    EXPECT_EQ(ReadBytes(path), "old\r\n");
    EXPECT_EQ(Names(scratch.Path()), std::vector<std::string>{"capped.log"});
}

TEST_F(FileReplace, TargetsThatCannotBeCreatedAreRefusedAndNothingChanges)
{
    ASSERT_TRUE(fs::create_directory(Path("folder")));
    // The targets cover each kind of path a save can meet: a pipe, a plain file used as a folder,
    // a link that names itself and a link whose target folder does not exist.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0) << Reason(errno);
    WriteBytes(Path("plain.log"), "plain\r\n");
    ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere/x.log", Path("dangling").c_str()), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << Reason(errno);
    }
    // Taken once all targets exist, so that the same listing must hold after each refused call.
    const std::vector<std::string> before = Names(scratch.Path());

    const struct {
        const char* name;
        std::string path;
        int error;
        std::string reason;
    } cases[] = {
        {"missing folder", Path("missing %1 %s/x.log"), ENOENT, Reason(ENOENT)},
        {"a name longer than the file system allows", Path(std::string(300, 'n') + ".log"), ENAMETOOLONG,
         Reason(ENAMETOOLONG)},
        {"a folder", Path("folder"), EISDIR, Reason(EISDIR)},
        // Nobody reads this pipe: a blocking open for writing would never return.
        {"a named pipe", Path("pipe"), EINVAL, "Is a named pipe, not a file"},
        {"a file used as a folder", Path("plain.log/x.log"), ENOTDIR, Reason(ENOTDIR)},
        {"a link to itself", Path("loop"), ELOOP, Reason(ELOOP)},
        {"a dangling link into a missing folder", Path("dangling"), ENOENT, Reason(ENOENT)},
        {"a device like /dev/null", Path("null"), EINVAL, "Is a device, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root the node was never made, and the call would create an ordinary file under
        // that name.
        if (c.path == Path("null") && !root)
            continue;  // making a device node needs root
        const ReplaceOutcome outcome = ReplaceFileContents(c.path, "kept\r\n");
        EXPECT_EQ(outcome.status, REPLACE_CREATE_FAILED);
        EXPECT_EQ(outcome.error, c.error) << Reason(outcome.error);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(SaveFailureMessage(outcome, c.path), "Cannot create " + c.path + ".\n" + c.reason + ".");
        EXPECT_EQ(Names(scratch.Path()), before);
        // The folder is itself one of the targets, so a temporary put inside it would escape the
        // listing of the scratch folder.
        EXPECT_EQ(Names(Path("folder")), std::vector<std::string>{});
    }
    EXPECT_EQ(ReadBytes(Path("plain.log")), "plain\r\n");
    // The kinds are checked again because a rename over the pipe or the device would leave the
    // names unchanged while putting a plain file in their place.
    EXPECT_TRUE(fs::is_fifo(Path("pipe")));
    if (root) {
        EXPECT_TRUE(fs::is_character_file(Path("null")));
    }
}

TEST_F(FileReplace, AReadOnlyFolderGetsNoFileAndKeepsTheOldOne)
{
    TmpfsMount mount;
    const std::string why = mount.Mount(scratch.Path(), 0, "size=64k");
    if (!why.empty()) {
        NELVAR_SKIP_OR_FAIL(why);
    }
    // The old log has to be written while the mount is still writable; the remount then changes
    // only the flags and keeps the contents. A read-only mount refuses root as well, so the result
    // does not depend on who runs the test.
    WriteBytes(Path("old.log"), "old\r\n");
    ASSERT_EQ(::mount(nullptr, scratch.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << Reason(errno);

    // One name is new and one exists, and both must give EROFS: neither creating a file nor
    // opening the old one for writing is possible here.
    for (const char* name : {"new.log", "old.log"}) {
        SCOPED_TRACE(name);
        const ReplaceOutcome outcome = ReplaceFileContents(Path(name), "new\r\n");
        EXPECT_EQ(outcome.status, REPLACE_CREATE_FAILED);
        EXPECT_EQ(outcome.error, EROFS);
        EXPECT_EQ(SaveFailureMessage(outcome, Path(name)), "Cannot create " + Path(name) + ".\n" + Reason(EROFS) + ".");
    }
    EXPECT_EQ(ReadBytes(Path("old.log")), "old\r\n");
    EXPECT_EQ(Names(scratch.Path()), std::vector<std::string>{"old.log"});
}

// A file the user may not write is refused as a plain open refuses it, although the folder
// would let a rename replace it. Run as nobody in a child process.
TEST_F(FileReplace, AFileTheUserMayNotWriteStaysRefused)
{
    // Root bypasses permission bits, so the refusal shows only after a switch to another user, and
    // only root can make that switch.
    if (::geteuid() != 0) {
        NELVAR_SKIP_OR_FAIL("switching to nobody needs root");
    }
    const std::string path = Path("theirs.log");
    WriteBytes(path, "theirs\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0777), 0);  // the folder itself is open to everyone

    // The switch cannot be undone, so it happens in a child and the rest of the test run keeps its
    // rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Supplementary groups go first so that none of root's can grant access.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The outcome travels back as an exit code, because a failed expectation in the child
        // would not reach the parent. _exit skips destructors and exit handlers, so the child does
        // not tear down the fixture it shares with the parent.
        const ReplaceOutcome outcome = ReplaceFileContents(path, "mine\r\n");
        ::_exit(outcome.status == REPLACE_CREATE_FAILED && outcome.error == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only for a child that exited by itself, so death by a signal must
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused with EACCES, 2: could not become nobody";
    EXPECT_EQ(ReadBytes(path), "theirs\r\n");
    EXPECT_EQ(Names(scratch.Path()), std::vector<std::string>{"theirs.log"});
}

TEST_F(FileReplace, LinksAreFollowedToTheFileAndStayLinks)
{
    // Opened through as a plain open would: the kernel follows the chain, we only write.
    // top.log -> <absolute>/sub/middle.log -> ../data/real.log: the relative link is read from its own folder.
    ASSERT_TRUE(fs::create_directory(Path("sub")));
    ASSERT_TRUE(fs::create_directory(Path("data")));
    // The 3000 old bytes outnumber the 5 new ones, so a file written in place but not cut to
    // length would show.
    WriteBytes(Path("data/real.log"), std::string(3000, 'o'));
    ASSERT_EQ(::chmod(Path("data/real.log").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("../data/real.log", Path("sub/middle.log").c_str()), 0);
    ASSERT_EQ(::symlink(Path("sub/middle.log").c_str(), Path("top.log").c_str()), 0);

    const ReplaceOutcome outcome = ReplaceFileContents(Path("top.log"), "new\r\n");
    ASSERT_EQ(outcome.status, REPLACE_OK) << outcome.reason;
    EXPECT_TRUE(IsLink(Path("top.log")));
    EXPECT_TRUE(IsLink(Path("sub/middle.log")));
    // The link texts are compared too, since a link made anew with another target would still
    // count as a link.
    EXPECT_EQ(fs::read_symlink(Path("top.log")).string(), Path("sub/middle.log"));
    EXPECT_EQ(fs::read_symlink(Path("sub/middle.log")).string(), "../data/real.log");
    EXPECT_EQ(ReadBytes(Path("data/real.log")), "new\r\n");
    EXPECT_EQ(ModeOf(Path("data/real.log")), mode_t(0640));
    EXPECT_EQ(Names(scratch.Path()), (std::vector<std::string>{"data", "sub", "top.log"}));
    EXPECT_EQ(Names(Path("sub")), std::vector<std::string>{"middle.log"});
    EXPECT_EQ(Names(Path("data")), std::vector<std::string>{"real.log"});
}

TEST_F(FileReplace, ADanglingLinkGetsItsTargetCreated)
{
    // Here the target's folder exists, unlike in the refused dangling case above, so opening
    // through the link can create the file.
    ASSERT_TRUE(fs::create_directory(Path("sub")));
    ASSERT_EQ(::symlink("sub/new.log", Path("link.log").c_str()), 0);
    const ReplaceOutcome outcome = ReplaceFileContents(Path("link.log"), "first\r\n");
    ASSERT_EQ(outcome.status, REPLACE_OK) << outcome.reason;
    EXPECT_TRUE(IsLink(Path("link.log")));
    EXPECT_EQ(ReadBytes(Path("sub/new.log")), "first\r\n");
    EXPECT_EQ(Names(Path("sub")), std::vector<std::string>{"new.log"});
}

TEST_F(FileReplace, AnExistingFileKeepsItsPermissionsAndOwner)
{
    const mode_t previousMask = ::umask(077);  // the kept bits must not come from the mask
    for (const mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0755), mode_t(0400)}) {
        SCOPED_TRACE(mode);
        const std::string path = Path("kept.log");
        fs::remove(path);
        WriteBytes(path, "old\r\n");
        // chmod ignores the umask, so the file gets exactly these bits. A file created anew under
        // mask 077 could have no group or other bits: 0640 would come out as 0600.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        // With another owner than root, a replacement file made by this process would show up as
        // owned by root unless the owner is carried over.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        const ReplaceOutcome outcome = ReplaceFileContents(path, "new\r\n");
        // 0400 is only writable by root (who bypasses the bits); others are refused, see above.
        if (mode == 0400 && ::geteuid() != 0) {
            EXPECT_EQ(outcome.status, REPLACE_CREATE_FAILED);
            continue;
        }
        ASSERT_EQ(outcome.status, REPLACE_OK) << outcome.reason;
        EXPECT_EQ(ModeOf(path), mode);
        EXPECT_EQ(ReadBytes(path), "new\r\n");
        if (::geteuid() == 0) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, uid_t(65534));
            EXPECT_EQ(st.st_gid, gid_t(65534));
        }
    }
    ::umask(previousMask);
}

TEST_F(FileReplace, ANewFileGetsWhatAPlainCreateGives)
{
    // umask returns the old mask only while setting a new one, so this call is here to fetch the
    // value restored at the end.
    const mode_t previousMask = ::umask(0);
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        SCOPED_TRACE(mask);
        const std::string path = Path("new.log");
        fs::remove(path);
        ::umask(mask);
        ASSERT_EQ(ReplaceFileContents(path, "x").status, REPLACE_OK);
        // A plain create asks for 0666 and the mask takes bits away: 022 gives 0644, 077 gives
        // 0600 and 0 leaves 0666.
        EXPECT_EQ(ModeOf(path), mode_t(0666 & ~mask));
    }
    ::umask(previousMask);
}

// Both the path and the reason hold format marks, so a message built by repeated substitution or
// by printf would alter them. The disk-full text leaves the reason out, and success gives an empty
// message.
TEST(SaveFailureMessage, PutsThePathAndTheReasonInLiterally)
{
    const std::string path = "/logs/%1 %2 %s %n.log";
    const struct {
        ReplaceStatus status;
        const char* reason;
        std::string text;
    } cases[] = {
        {REPLACE_OK, "", ""},
        {REPLACE_CREATE_FAILED, "Is a named pipe, not a file",
         "Cannot create " + path + ".\nIs a named pipe, not a file."},
        {REPLACE_DISK_FULL, "No space left on device", "Disk full while accessing " + path + "."},
        {REPLACE_WRITE_FAILED, "Odd %1 reason %2", "Cannot write " + path + ".\nOdd %1 reason %2."},
    };
    for (const auto& c : cases) {
        // The error number is left unset: the expected texts follow from the status, the reason
        // and the path.
        ReplaceOutcome outcome;
        outcome.status = c.status;
        outcome.reason = c.reason;
        EXPECT_EQ(SaveFailureMessage(outcome, path), c.text) << c.status;
    }
}

}  // namespace
