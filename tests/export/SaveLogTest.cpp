/*
 * Checks how the text of the output box ends up in a file, first with a scripted chooser, then
 * with real Qt windows. A test puts text into a FakeDialog, sets the path the chooser answers
 * with, runs SaveOutputLog, and then compares file bytes, folder contents and recorded stop boxes.
 * ScriptedDesktop plays chooser, clock and file system at once and can give a fixed outcome
 * instead of a real write. The kernel-rule cases build small trees with Layout and may save from a
 * forked child without privilege. Tests with modal windows must arm WhenModal before the call that
 * blocks.
 */
#include "export/SaveLog.h"
#include "platform/qt/QtDesktop.h"
#include "res/Resource.h"
#include "tests/support/FakeDialog.h"
#include "tests/export/MountHelpers.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

LocalTime Moment(int year, int month, int day, int hour, int minute, int second)
{
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

// An unreadable file yields a marker text instead of an empty string. The case that expects an
// empty file depends on this: a missing file gives "<cannot read ...>", which differs from "", so
// the test fails and names the path.
std::string FileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read " + path.toStdString() + ">";
    const QByteArray data = file.readAll();
    // Built from pointer and length, so that a zero byte in the file would not cut the comparison
    // short.
    return std::string(data.constData(), size_t(data.size()));
}

// A desktop whose dialog answers with a chosen path and whose messages are recorded; the
// clock stands still, the files are the system's.
struct ScriptedDesktop final : SaveDialogs, FileSystem {
    QString answer;                   // the path the dialog returns; empty = Cancel
    // Runs after the settings have been recorded and before the answer is returned, so its effects
    // fall between the caller's request and the chosen path.
    std::function<void()> whileOpen;  // runs while the dialog is "open"
    QString proposedName, folder;
    SaveFileSettings settings;
    int dialogsShown = 0;
    std::vector<QString> errors;

    std::string ChooseSaveFile(const SaveFileSettings& asked) override
    {
        ++dialogsShown;
        settings = asked;
        proposedName = QString::fromStdString(asked.proposedName);
        folder = QString::fromStdString(asked.initialFolder);
        if (whileOpen)
            whileOpen();
        return answer.toStdString();
    }
    void StopBox(const std::u16string& text) override { errors.push_back(QString::fromStdU16String(text)); }

    // A fixed moment makes the proposed name predictable: it must come out as "Nelvar 2012-01-09
    // (14-05-07).log".
    LocalTime LocalTimeNow() override { return Moment(2012, 1, 9, 14, 5, 7); }
    std::string CurrentDirectory() override { return SystemFileSystem().CurrentDirectory(); }
    // The call is recorded before the outcome is chosen, so `replaced` also lists calls that fail.
    // With `scripted` set nothing reaches the disk, and a test may use a path whose folder does
    // not exist.
    ReplaceOutcome ReplaceFile(const std::string& path, const std::string& bytes) override
    {
        replaced.push_back({path, bytes});
        return scripted ? *scripted : SystemFileSystem().ReplaceFile(path, bytes);
    }

    std::optional<ReplaceOutcome> scripted;                     // an outcome instead of the real file system
    std::vector<std::pair<std::string, std::string>> replaced;  // path and bytes of each call
};

// The first case has one-digit month, day, minute and second, which need a leading zero; the last
// has midnight, where each part of the time must still print as 00.
TEST(ProposedLogName, StampsTheLocalDateAndTimeWithLeadingZeros)
{
    const struct {
        LocalTime moment;
        const char* name;
    } cases[] = {
        {Moment(2012, 1, 9, 14, 5, 7), "Nelvar 2012-01-09 (14-05-07).log"},
        {Moment(1999, 12, 31, 23, 59, 59), "Nelvar 1999-12-31 (23-59-59).log"},
        {Moment(2030, 10, 1, 0, 0, 0), "Nelvar 2030-10-01 (00-00-00).log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProposedLogName(c.moment), c.name);
}

class SaveLog : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    FakeDialog dialog;
    ScriptedDesktop desktop;
    QString Path(const QString& name) const { return tmp.filePath(name); }
    // The same object is passed twice because it implements both interfaces SaveOutputLog takes:
    // the dialogs and the file system.
    void Save() { SaveOutputLog(dialog, desktop, desktop); }
};

TEST_F(SaveLog, WritesTheBoxTextByteForByte)
{
    // The expected bytes are UTF-8. The literals are split after \xbc because a hex escape takes
    // in every hex digit that follows: unsplit, the "c" of "cher" would become part of the escape.
    const struct {
        const char* name;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {"report", u"The IP is: 127.0.0.1\r\n\r\nPinging 127.0.0.1 with 32 bytes of data:\r\n\r\n",
         "The IP is: 127.0.0.1\r\n\r\nPinging 127.0.0.1 with 32 bytes of data:\r\n\r\n"},
        {"lone LF, tab and control characters unchanged", u"a\n\r\n\tb\x01\r\n", "a\n\r\n\tb\x01\r\n"},
        {"non-ASCII host name", u"Bad host name b\u00fccher.\u65e5\u672c\r\n",
         "Bad host name b\xc3\xbc"
         "cher.\xe6\x97\xa5\xe6\x9c\xac\r\n"},
        {"empty box gives an empty file", u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.SetText(IDC_OUTPUT, c.text);
        desktop.answer = Path(QString::fromLatin1(c.name) + ".log");
        Save();
        EXPECT_EQ(FileBytes(desktop.answer), c.bytes);
        EXPECT_EQ(QFileInfo(desktop.answer).size(), qint64(c.bytes.size()));
        EXPECT_TRUE(desktop.errors.empty());
        EXPECT_TRUE(dialog.Events().empty()) << "saving must not change the box";
    }
    // The desktop still holds what the last save of the loop asked for; the proposed name and the
    // folder do not depend on the text, so one check after the loop is enough.
    EXPECT_EQ(desktop.proposedName, QStringLiteral("Nelvar 2012-01-09 (14-05-07).log"));
    EXPECT_EQ(desktop.folder, QDir::currentPath());
}

TEST_F(SaveLog, ReplacesAnExistingFileWithoutAQuestion)
{
    // The old content is 5000 bytes and the new one 7. Writing over the start without truncating
    // would leave 4993 "x" behind, which the exact comparison would show.
    desktop.answer = Path("same.log");
    {
        // The inner block closes the file, and so flushes it, before the save runs.
        QFile old(desktop.answer);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x'));
    }
    dialog.SetText(IDC_OUTPUT, u"short\r\n");
    Save();
    EXPECT_EQ(FileBytes(desktop.answer), "short\r\n");
    EXPECT_TRUE(desktop.errors.empty());
}

TEST_F(SaveLog, CancelWritesNothing)
{
    dialog.SetText(IDC_OUTPUT, u"line\r\n");
    desktop.answer.clear();
    Save();
    // Shows that the chooser really was reached, so that the empty folder is the result of Cancel
    // and not of a save that ended before asking.
    EXPECT_EQ(desktop.dialogsShown, 1);
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(desktop.errors.empty());
}

TEST_F(SaveLog, KeepsLinesAppendedWhileTheDialogWasOpen)
{
    dialog.SetText(IDC_OUTPUT, u"Pinging 198.18.0.2 with 32 bytes of data:\r\n");
    desktop.answer = Path("run.log");
    // The line arrives while the chooser is open. The test passes only if the box is read after
    // the chooser has returned; a copy taken before it would lack the second line.
    desktop.whileOpen = [this] { dialog.AppendDlgItemText(IDC_OUTPUT, u"Reply from 198.18.0.2: bytes=32\r\n"); };
    Save();
    EXPECT_EQ(FileBytes(desktop.answer),
              "Pinging 198.18.0.2 with 32 bytes of data:\r\nReply from 198.18.0.2: bytes=32\r\n");
}

TEST_F(SaveLog, AFileThatCannotBeCreatedIsNamedWithTheReason)
{
    ASSERT_TRUE(QDir(tmp.path()).mkdir("folder"));
    // A named pipe once froze the window in a blocking open; it is refused at once now.
    ASSERT_EQ(mkfifo(QFile::encodeName(Path("pipe")).constData(), 0600), 0);
    // The system's reasons are taken from strerror, so the expectation follows the locale of the
    // machine. The long name has 304 characters, above the 255 bytes that Linux file systems
    // commonly allow for one name.
    const struct {
        const char* name;
        QString path;
        QString reason;
    } cases[] = {
        {"missing folder", Path("missing %1 %s/x.log"), QString::fromLocal8Bit(std::strerror(ENOENT))},
        {"a folder of that name", Path("folder"), QString::fromLocal8Bit(std::strerror(EISDIR))},
        {"a name longer than the file system allows", Path(QString(300, QLatin1Char('n')) + ".log"),
         QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))},
        {"a named pipe", Path("pipe"), QStringLiteral("Is a named pipe, not a file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The desktop is shared by the cases, so old messages must go before the count of exactly
        // one means anything.
        desktop.errors.clear();
        dialog.SetText(IDC_OUTPUT, u"kept\r\n");
        desktop.answer = c.path;
        Save();
        ASSERT_EQ(desktop.errors.size(), 1u);
        // Both values go into one arg() call, which fills the places in a single pass. With two
        // chained calls the "%1" inside the path "missing %1 %s/x.log" would be taken for a place
        // and receive the reason.
        EXPECT_EQ(desktop.errors[0], QStringLiteral("Cannot create %1.\n%2.").arg(c.path, c.reason));
        EXPECT_EQ(dialog.Text(IDC_OUTPUT), u"kept\r\n");
    }
    // QDir::System is needed for the named pipe to be listed at all, and Hidden would bring up a
    // leftover whose name begins with a dot.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
              (QStringList{"folder", "pipe"}));
}

TEST_F(SaveLog, AReadOnlyFolderGetsNoFile)
{
    // A read-only mount is used because mounting needs root, and root is not stopped by the
    // permission bits of a folder. The object is local, so it is unmounted before the fixture
    // removes the temporary folder underneath.
    TmpfsMount readOnly;
    const std::string why = readOnly.Mount(tmp.path().toStdString(), MS_RDONLY, "size=64k");
    if (!why.empty())
        NELVAR_SKIP_OR_FAIL(why);
    dialog.SetText(IDC_OUTPUT, u"line\r\n");
    desktop.answer = Path("ro.log");
    Save();
    ASSERT_EQ(desktop.errors.size(), 1u);
    EXPECT_TRUE(desktop.errors[0].contains(desktop.answer));
    EXPECT_TRUE(desktop.errors[0].contains(QString::fromLocal8Bit(std::strerror(EROFS))));
    EXPECT_FALSE(QFile::exists(desktop.answer));
    EXPECT_EQ(dialog.Text(IDC_OUTPUT), u"line\r\n");
}

TEST_F(SaveLog, AFullDiskIsReportedAndLeavesTheOldFileWholeOrNoFile)
{
    TmpfsMount tiny;
    const std::string why = tiny.Mount(tmp.path().toStdString(), 0, "size=16k");
    if (!why.empty())
        NELVAR_SKIP_OR_FAIL(why);
    // 4000 lines of 49 bytes make 196000 bytes, about twelve times the 16384 the mount can hold,
    // so the write must run out of space on the way.
    std::u16string big;
    for (int i = 0; i < 4000; ++i)
        big += u"Reply from 198.18.0.2: bytes=32 time=1ms TTL=64\r\n";
    // These 23 bytes fit easily into the small mount, so preparing the old log does not itself
    // fill the disk.
    const std::string old = "The IP is: 198.18.0.2\r\n";
    const struct {
        const char* name;
        QString path;
        bool exists;
    } cases[] = {
        {"a new file", Path("log %1 %2 %s %n.log"), false},  // format characters are only data
        {"an existing log", Path("old %1.log"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.errors.clear();
        // The file is written and closed within this block, before the save, so that its bytes are
        // in place when the disk fills up.
        if (c.exists) {
            QFile file(c.path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(old.data(), qint64(old.size()));
        }
        dialog.SetText(IDC_OUTPUT, big);
        desktop.answer = c.path;
        Save();
        ASSERT_EQ(desktop.errors.size(), 1u);
        // Joined with + and not with arg(), so that the "%1" and "%2" in the path stay as they are
        // in the expected text.
        EXPECT_EQ(desktop.errors[0], "Disk full while accessing " + c.path + ".");
        if (c.exists)
            EXPECT_EQ(FileBytes(c.path), old) << "the old log must stay whole";
        else
            EXPECT_FALSE(QFile::exists(c.path)) << "no partial file under the chosen name";
        EXPECT_EQ(dialog.Text(IDC_OUTPUT), big);
    }
    // The first case must leave nothing and the second its old log, so exactly one name may remain
    // after both. Space used up by a leftover of the first case would also disturb the second.
    const QStringList left = QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    EXPECT_EQ(left, QStringList{"old %1.log"}) << "no temporary file is left behind";
}

// Each failure the file layer reports gets its own text, with the path as data.
TEST_F(SaveLog, EachFailureIsShownWithItsOwnText)
{
    // The two disk-full rows differ in error number and text but expect the same message, so the
    // kind decides there and the reason is not shown. The other kinds put the reason on a second
    // line.
    const struct {
        ReplaceOutcome outcome;
        const char* message;
    } cases[] = {
        {{REPLACE_DISK_FULL, ENOSPC, "No space left on device"}, "Disk full while accessing /logs/%s.log."},
        {{REPLACE_DISK_FULL, EDQUOT, "Disk quota exceeded"}, "Disk full while accessing /logs/%s.log."},
        {{REPLACE_WRITE_FAILED, EIO, "Input/output error"}, "Cannot write /logs/%s.log.\nInput/output error."},
        {{REPLACE_WRITE_FAILED, EFBIG, "File too large"}, "Cannot write /logs/%s.log.\nFile too large."},
        {{REPLACE_CREATE_FAILED, EINVAL, "Is a named pipe, not a file"},
         "Cannot create /logs/%s.log.\nIs a named pipe, not a file."},
    };
    dialog.SetText(IDC_OUTPUT, u"b\u00fccher\r\n");
    desktop.answer = QStringLiteral("/logs/%s.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        desktop.errors.clear();
        // Cleared for each outcome, because the count of one below also shows that a failed save
        // is not tried a second time.
        desktop.replaced.clear();
        desktop.scripted = c.outcome;
        Save();
        ASSERT_EQ(desktop.replaced.size(), 1u);
        EXPECT_EQ(desktop.replaced[0].first, "/logs/%s.log");
        // Path and bytes must arrive unchanged: "%s" is not treated as a format, and the u-umlaut
        // has become its two UTF-8 bytes before the file layer sees it.
        EXPECT_EQ(desktop.replaced[0].second, "b\xc3\xbc"
                                              "cher\r\n");
        ASSERT_EQ(desktop.errors.size(), 1u);
        EXPECT_EQ(desktop.errors[0], QString::fromUtf8(c.message));
    }
    desktop.errors.clear();
    // A default-made outcome stands for success here; it also replaces the last scripted failure,
    // which would otherwise be returned again.
    desktop.scripted = ReplaceOutcome{};
    Save();
    EXPECT_TRUE(desktop.errors.empty()) << "success says nothing";
}

// --- Saving by the kernel's rules, as root and as a user without privilege ---------------

const uid_t NOBODY = 65534;

// The defaults describe a name that does not exist; the other fields carry meaning only when
// `exists` is true.
struct FileState {
    bool exists = false, link = false;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
};

FileState StateOf(const std::string& path)
{
    struct stat st {};
    FileState state;
    // lstat looks at the name itself and does not follow a link. That is what lets a check tell a
    // link that survived from one replaced by a file; for the state of the target, pass the
    // target's own path.
    if (::lstat(path.c_str(), &st) != 0)
        return state;
    state.exists = true;
    state.link = S_ISLNK(st.st_mode);
    state.inode = st.st_ino;
    // Drops the file-type bits and keeps the permissions with setuid, setgid and sticky: a regular
    // file's 0100640 becomes 0640.
    state.mode = st.st_mode & 07777;
    state.owner = st.st_uid;
    return state;
}

// Opens the path in the ordinary way, so a link gives the content of its target, unlike StateOf.
// An unreadable file gives a marker text that cannot be mistaken for an empty one.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<cannot read " + path + ">";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every name in a folder, hidden ones included: a temporary left behind shows here.
QStringList NamesIn(const std::string& folder)
{
    QStringList names = QDir(QString::fromStdString(folder))
                            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    // Sorted by character code, upper case before lower: "Nelvar.log" comes before "copy.log".
    // QDir's own default order ignores case and would put them the other way round, so expected
    // lists must follow this order.
    names.sort();
    return names;
}

bool ProtectedSymlinksOn()
{
    std::ifstream in("/proc/sys/fs/protected_symlinks");
    int value = 0;
    // If the setting cannot be opened or read, the extraction fails and the rule counts as off.
    return in >> value && value != 0;
}

// The case's folders and files, made by root or by the test's own user.
class Layout {
public:
    explicit Layout(const std::string& folder) : root(folder) {}
    std::string Path(const std::string& name) const { return root + "/" + name; }
    // The mode is set by chmod because the umask cuts what mkdir is given: under umask 022 a
    // wanted 01777 would lose write permission for group and others. A failed ASSERT leaves only
    // this method, so the caller must ask HasFatalFailure() before going on.
    void Folder(const std::string& name, mode_t mode, uid_t owner)
    {
        ASSERT_EQ(::mkdir(Path(name).c_str(), 0700), 0) << name << ": " << std::strerror(errno);
        Own(name, owner);
        ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);  // after chown, which clears nothing on folders
    }
    void File(const std::string& name, const std::string& bytes, mode_t mode, uid_t owner)
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written before owner and mode change. If the file could not be created, the chmod below
        // fails and reports it.
        std::ofstream(Path(name), std::ios::binary) << bytes;
        Own(name, owner);
        ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
    }
    // `to` is stored as given, and a relative target is resolved from the folder of the link:
    // "../mine/real.log" in "shared" leads to "mine/real.log". The target need not exist. Modes
    // are left alone, since chmod would act on the target.
    void Link(const std::string& name, const std::string& to, uid_t owner)
    {
        ASSERT_EQ(::symlink(to.c_str(), Path(name).c_str()), 0) << std::strerror(errno);
        Own(name, owner);
    }

private:
    void Own(const std::string& name, uid_t owner)
    {
        // Nothing is changed when the owner is already the running user, which lets these layouts
        // work without root. lchown changes a link itself and not what it points to; the user
        // number serves as group number too.
        if (owner != ::geteuid()) {
            ASSERT_EQ(::lchown(Path(name).c_str(), owner, owner), 0) << name << ": " << std::strerror(errno);
        }
    }
    std::string root;
};

enum class Saver { US, PLAIN_USER };  // US: this process; PLAIN_USER: nobody under root, else us

class SaveByKernelRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty()) << scratch.Why();
        // The child that saves as the user nobody must pass through this folder. If it could not,
        // its saves would be refused here, whatever the case set up further down.
        ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);  // nobody may look inside
    }

    // Saves `text` onto `path` through the dialog's Save; the stop boxes' texts come back.
    std::vector<std::string> SaveAs(Saver saver, const std::string& path, const std::u16string& text)
    {
        dialog.SetText(IDC_OUTPUT, text);
        desktop.answer = QString::fromStdString(path);
        desktop.errors.clear();
        // Without root there is no other user to change to, so both kinds of saver run in this
        // process and the messages are read straight from the desktop.
        if (saver == Saver::US || ::geteuid() != 0) {
            SaveOutputLog(dialog, desktop, desktop);
            std::vector<std::string> texts;
            for (const QString& error : desktop.errors)
                texts.push_back(error.toStdString());
            return texts;
        }
        int pipe[2];
        if (::pipe(pipe) != 0)
            return {"<no pipe>"};
        // Giving up root with setuid cannot be undone, so it happens in a child and the test
        // process keeps its rights for later cases. The child works on a copy of the memory: what
        // it records in `desktop` is not seen by the parent and has to come back through the pipe.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            // The order matters: groups can be changed only while still root, so the user goes
            // last. The child leaves by _exit on every path, so it runs no destructors or exit
            // handlers that would clean up folders the parent still uses.
            if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
                ::_exit(2);
            SaveOutputLog(dialog, desktop, desktop);
            for (const QString& error : desktop.errors) {
                // Messages contain line breaks, so a zero byte ends each one; it is counted in
                // bytes.size() and sent along.
                const QByteArray bytes = error.toUtf8() + '\0';
                if (::write(pipe[1], bytes.constData(), size_t(bytes.size())) != bytes.size())
                    ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(pipe[1]);
        // The parent has closed its own write end by now. Were it still open, read would never
        // report the end of the data and the loop below would hang after the child had gone.
        std::string all;
        char buffer[4096];
        // Reading comes before waitpid, so a child with more text than the pipe holds is not left
        // blocked in write while the parent waits for it to exit.
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            all.append(buffer, size_t(n));
        ::close(pipe[0]);
        // Starts as a value that does not count as a normal exit, so if fork or waitpid fails and
        // nothing is stored here, the expectation below fails.
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save as nobody did not finish: " << status;
        std::vector<std::string> texts;
        // Cuts at the zero bytes: for "a\0b\0" it takes 0 to 1, then 2 to 3, and stops when no
        // zero is found from 4 on. No data gives an empty list, meaning no stop box.
        for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
            texts.push_back(all.substr(start, end - start));
        return texts;
    }

    ScratchFolder scratch{"save-rules"};
    FakeDialog dialog;
    ScriptedDesktop desktop;
};

// Each case lays out its files, saves onto one name, and checks what the save did to every
// file involved. `refusal` is the reason the stop box gives, or empty for a save that works.
TEST_F(SaveByKernelRules, LinksFoldersAndOwnersAreTreatedAsAPlainOpenWould)
{
    const bool root = ::geteuid() == 0;
    // Chosen to match SaveAs: PLAIN_USER saves as nobody under root and as the running user
    // otherwise, so the files laid out for it belong to whoever does the saving.
    const uid_t plainUser = root ? NOBODY : ::geteuid();
    const uid_t rootOrUs = root ? 0 : ::geteuid();  // who owns the shared folders
    // Must stay the same text as `bytes` below. It is plain ASCII, so its 78 characters become 78
    // bytes.
    const std::u16string report =
        u"Pinging 198.18.0.2 with 32 bytes of data:\r\n\r\nReply from 198.18.0.2: bytes=32\r\n";
    const std::string bytes = "Pinging 198.18.0.2 with 32 bytes of data:\r\n\r\nReply from 198.18.0.2: bytes=32\r\n";
    const std::string denied = std::strerror(EACCES);
    // Shared by reference between the two functions of a case. The check runs before the next
    // layout, so a case that reads it must also set it.
    FileState before;  // set by a case's layout, read by its check
    const bool linkRule = ProtectedSymlinksOn();

    const struct {
        const char* name;
        bool needsRoot;  // the layout needs another user's files
        Saver saver;
        std::function<std::string(Layout&)> layOut;  // returns the name saved onto
        std::string refusal;
        std::function<void(const Layout&)> check;
    } cases[] = {
        // As a plain open would: refused where the kernel's link rule is on (Debian's
        // default), followed where the machine has it off.
        {"another user's link in a sticky world-writable folder, saved by root", true, Saver::US,
         [&](Layout& at) {
             at.Folder("private", 0700, 0);
             at.File("private/secret.log", "root only\r\n", 0600, 0);
             at.Folder("shared", 01777, 0);
             // With the kernel's rule on, a link in such a folder is followed only if its owner is
             // the one following it or the owner of the folder. Here the link is nobody's while
             // root owns the folder and does the saving, so neither holds.
             at.Link("shared/Nelvar.log", at.Path("private/secret.log"), NOBODY);
             return "shared/Nelvar.log";
         },
         linkRule ? denied : "",
         [&](const Layout& at) {
             EXPECT_EQ(ReadAll(at.Path("private/secret.log")), linkRule ? "root only\r\n" : bytes)
                 << (linkRule ? "the link's target is untouched" : "the link is followed, as open(2) follows it");
             EXPECT_TRUE(StateOf(at.Path("shared/Nelvar.log")).link);
             EXPECT_EQ(NamesIn(at.Path("shared")), QStringList{"Nelvar.log"});
             EXPECT_EQ(NamesIn(at.Path("private")), QStringList{"secret.log"});
         }},
        {"our own link in a sticky world-writable folder is written through", false, Saver::PLAIN_USER,
         [&](Layout& at) {
             at.Folder("mine", 0755, plainUser);
             // Longer than the 78 new bytes on purpose: writing through the link without
             // truncating would leave 2922 "o" at the end.
             at.File("mine/real.log", std::string(3000, 'o'), 0640, plainUser);
             at.Folder("shared", 01777, rootOrUs);
             // The link belongs to the user who saves, so it may be followed even with the
             // kernel's rule on and the folder owned by somebody else.
             at.Link("shared/Nelvar.log", "../mine/real.log", plainUser);
             before = StateOf(at.Path("mine/real.log"));
             return "shared/Nelvar.log";
         },
         "",
         [&](const Layout& at) {
             EXPECT_EQ(ReadAll(at.Path("mine/real.log")), bytes);
             const FileState after = StateOf(at.Path("mine/real.log"));
             EXPECT_EQ(after.inode, before.inode) << "the link's target is written, not replaced";
             EXPECT_EQ(after.mode, mode_t(0640));
             EXPECT_TRUE(StateOf(at.Path("shared/Nelvar.log")).link);
             EXPECT_EQ(NamesIn(at.Path("shared")), QStringList{"Nelvar.log"});
             EXPECT_EQ(NamesIn(at.Path("mine")), QStringList{"real.log"});
         }},
        {"an ordinary file is replaced whole and keeps its mode", false, Saver::US,
         [&](Layout& at) {
             at.Folder("logs", 0755, ::geteuid());
             // An uncommon mode, so that a new file with the usual permissions, such as 0644 or
             // 0600, would not pass for one that took over the old mode.
             at.File("logs/Nelvar.log", "old\r\n", 0604, ::geteuid());
             before = StateOf(at.Path("logs/Nelvar.log"));
             return "logs/Nelvar.log";
         },
         "",
         [&](const Layout& at) {
             EXPECT_EQ(ReadAll(at.Path("logs/Nelvar.log")), bytes);
             const FileState after = StateOf(at.Path("logs/Nelvar.log"));
             // The inode number tells the two ways of saving apart: writing in place keeps it,
             // putting a new file under the name changes it.
             EXPECT_NE(after.inode, before.inode) << "a new file took the old one's place";
             EXPECT_EQ(after.mode, mode_t(0604));
             EXPECT_EQ(NamesIn(at.Path("logs")), QStringList{"Nelvar.log"});
         }},
        {"a file with a second name stays one file under both", false, Saver::US,
         [&](Layout& at) {
             at.Folder("logs", 0755, ::geteuid());
             at.File("logs/Nelvar.log", "old\r\n", 0644, ::geteuid());
             // A second hard link. Putting a new file under the first name would leave "copy.log"
             // with the old text, so this save has to write into the existing inode.
             EXPECT_EQ(::link(at.Path("logs/Nelvar.log").c_str(), at.Path("logs/copy.log").c_str()), 0);
             return "logs/Nelvar.log";
         },
         "",
         [&](const Layout& at) {
             EXPECT_EQ(ReadAll(at.Path("logs/Nelvar.log")), bytes);
             EXPECT_EQ(ReadAll(at.Path("logs/copy.log")), bytes);
             EXPECT_EQ(StateOf(at.Path("logs/Nelvar.log")).inode, StateOf(at.Path("logs/copy.log")).inode);
             EXPECT_EQ(NamesIn(at.Path("logs")), (QStringList{"Nelvar.log", "copy.log"}));
         }},
        {"a writable file in a read-only folder is written in place", false, Saver::PLAIN_USER,
         [&](Layout& at) {
             at.Folder("ro", 0755, plainUser);
             at.File("ro/Nelvar.log", std::string(200, 'x'), 0640, plainUser);
             // The folder is closed only after the file is in it, since a user without privilege
             // could not create the file otherwise. Replacing would need write permission on the
             // folder; writing to the existing file needs only the file's own.
             EXPECT_EQ(::chmod(at.Path("ro").c_str(), 0555), 0);
             before = StateOf(at.Path("ro/Nelvar.log"));
             return "ro/Nelvar.log";
         },
         "",
         [&](const Layout& at) {
             EXPECT_EQ(ReadAll(at.Path("ro/Nelvar.log")), bytes);
             const FileState after = StateOf(at.Path("ro/Nelvar.log"));
             EXPECT_EQ(after.inode, before.inode);
             EXPECT_EQ(after.mode, mode_t(0640));
             EXPECT_EQ(NamesIn(at.Path("ro")), QStringList{"Nelvar.log"});
         }},
        {"a read-only folder without the file is refused", false, Saver::PLAIN_USER,
         [&](Layout& at) {
             // No file is there to write to, and creating one needs write permission on the
             // folder, so the save must be refused. It is done as the plain user because root
             // would pass the permission bits.
             at.Folder("ro", 0555, plainUser);
             return "ro/Nelvar.log";
         },
         denied, [&](const Layout& at) { EXPECT_EQ(NamesIn(at.Path("ro")), QStringList{}); }},
        {"another user's writable file in a sticky folder is written in place", true, Saver::PLAIN_USER,
         [&](Layout& at) {
             at.Folder("shared", 01777, 0);
             // Mode 0666 lets anyone change the content, but the sticky folder lets only the owner
             // of the file or folder, or root, remove or rename it. For the plain user that leaves
             // writing in place.
             at.File("shared/Nelvar.log", "root's\r\n", 0666, 0);
             before = StateOf(at.Path("shared/Nelvar.log"));
             return "shared/Nelvar.log";
         },
         "",
         [&](const Layout& at) {
             EXPECT_EQ(ReadAll(at.Path("shared/Nelvar.log")), bytes);
             const FileState after = StateOf(at.Path("shared/Nelvar.log"));
             EXPECT_EQ(after.inode, before.inode);
             EXPECT_EQ(after.owner, uid_t(0)) << "the file stays its owner's";
             EXPECT_EQ(after.mode, mode_t(0666));
             EXPECT_EQ(NamesIn(at.Path("shared")), QStringList{"Nelvar.log"});
         }},
        {"a dangling link gets its target made and stays a link", false, Saver::US,
         [&](Layout& at) {
             at.Folder("sub", 0755, ::geteuid());
             // The target does not exist yet, though its folder does. The save must create
             // "sub/new.log" through the link instead of putting a file where the link is.
             at.Link("Nelvar.log", "sub/new.log", ::geteuid());
             return "Nelvar.log";
         },
         "",
         [&](const Layout& at) {
             EXPECT_TRUE(StateOf(at.Path("Nelvar.log")).link);
             EXPECT_EQ(ReadAll(at.Path("sub/new.log")), bytes);
             EXPECT_EQ(NamesIn(at.Path("sub")), QStringList{"new.log"});
         }},
    };

    std::vector<std::string> skipped;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is noted and passed over so that the others still run; the notes are reported
        // after the loop.
        if (c.needsRoot && !root) {
            skipped.push_back(std::string(c.name) + ": another user's files need root");
            continue;
        }
        // Each case that runs gets its own numbered folder, so names such as "shared" and "logs"
        // can be used again. Skipped cases take no number, which keeps 1 to `number` equal to the
        // folders made.
        const std::string folder = scratch.Path() + "/" + std::to_string(++number);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        Layout at(folder);
        const std::string path = at.Path(c.layOut(at));
        // A failed ASSERT in Layout ended only that helper. Without this test the save would run
        // on a half-built tree and report misleading failures.
        if (HasFatalFailure())
            return;
        const std::vector<std::string> texts = SaveAs(c.saver, path, report);
        if (c.refusal.empty()) {
            EXPECT_EQ(texts, std::vector<std::string>{});
        } else {
            EXPECT_EQ(texts, std::vector<std::string>{"Cannot create " + path + ".\n" + c.refusal + "."});
        }
        c.check(at);
        EXPECT_EQ(dialog.Text(IDC_OUTPUT), report) << "saving never changes the box";
    }
    // Read-only folders are writable again, so that the scratch folder can go.
    for (int i = 1; i <= number; ++i)
        ::chmod((scratch.Path() + "/" + std::to_string(i) + "/ro").c_str(), 0755);
    if (!skipped.empty()) {
        std::string why;
        for (const std::string& line : skipped)
            why += (why.empty() ? "" : "; ") + line;
        NELVAR_SKIP_OR_FAIL(why);
    }
}

// Waits for the next modal window and hands it to `act`; fails if none comes.
void WhenModal(std::function<void(QWidget*)> act)
{
    // Call this before whatever opens the window: a modal call blocks, and the timer fires from
    // inside its event loop. The timer outlives this function, so it is on the heap and deletes
    // itself when done.
    auto* timer = new QTimer;
    // The tick count is held through a pointer because the lambda's own copies cannot be changed.
    // At 20 ms a tick, giving up after more than 500 means waiting about ten seconds.
    auto waited = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) {
            // Stopped before `act` runs, because `act` may let events through, and another tick
            // would then hand over a window a second time.
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (++*waited > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window appeared";
        }
    });
    timer->start();
}

class SaveThroughQtDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process and is what the chooser is expected
        // to open in. TearDown puts it back before the members are destroyed, so the process has
        // left the temporary folder when it is removed.
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    }
    void TearDown() override { QDir::setCurrent(previous); }

    // Shows the real dialog; `name` typed and accepted, or Cancel pressed when empty.
    void SaveAs(const QString& name)
    {
        // Armed first, because SaveOutputLog below does not return until the chooser has been
        // closed.
        WhenModal([this, name](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            if (!chooser) {
                ADD_FAILURE() << "expected the save-file dialog, got " << modal->metaObject()->className();
                // A window of another kind is closed as well as reported; left open, it would keep
                // the save waiting.
                modal->close();
                return;
            }
            CheckSettings(*chooser);
            if (name.isEmpty()) {
                chooser->reject();
                return;
            }
            // This is the object name Qt gives the input line of its own dialog. A native chooser
            // has no such widget, which is why the settings check insists on DontUseNativeDialog.
            auto* edit = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            // The proposed name is already in the line and must go, so that the result is just
            // what is typed.
            edit->clear();
            QTest::keyClicks(edit, name);
            QTest::keyClick(edit, Qt::Key_Return);
            // Were a question asked before replacing, it would be the next modal window.
            QTimer::singleShot(300, [] {
                if (QWidget* question = QApplication::activeModalWidget()) {
                    ADD_FAILURE() << "unexpected window: " << question->windowTitle().toStdString();
                    question->close();
                }
            });
        });
        QtSaveDialogs dialogs(&owner);
        SaveOutputLog(dialog, dialogs, SystemFileSystem());
        // Longer than the 300 ms of the single-shot check, so that it fires during this save and
        // cannot meet a window of a later one.
        QTest::qWait(400);
    }

    void CheckSettings(QFileDialog& chooser)
    {
        EXPECT_EQ(chooser.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(chooser.nameFilters(), QStringList{"Nelvar Log Files (*.log)"});
        // Added to a typed name without an extension: "chosen" is saved as "chosen.txt", although
        // the filter lists *.log. The proposed name brings its own ".log".
        EXPECT_EQ(chooser.defaultSuffix(), QStringLiteral("txt"));
        EXPECT_TRUE(chooser.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(chooser.testOption(QFileDialog::DontUseNativeDialog));
        // Compared in canonical form, since the temporary folder may be reached through a link and
        // the same place then has two spellings.
        EXPECT_EQ(QDir(chooser.directory()).canonicalPath(), QDir(tmp.path()).canonicalPath());
        EXPECT_EQ(chooser.parentWidget(), &owner);
        auto* edit = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // The real clock is used here, so the form of the name is checked and not its value;
        // "Nelvar 2012-01-09 (14-05-07).log" would match.
        static const QRegularExpression stamp(
            QStringLiteral("^Nelvar \\d{4}-\\d\\d-\\d\\d \\(\\d\\d-\\d\\d-\\d\\d\\)\\.log$"));
        EXPECT_TRUE(stamp.match(edit->text()).hasMatch()) << edit->text().toStdString();
    }

    QTemporaryDir tmp;
    QString previous;
    QWidget owner;
    FakeDialog dialog;
};

TEST_F(SaveThroughQtDialog, SavesReplacesAndCancels)
{
    dialog.SetText(IDC_OUTPUT, u"first\r\n\r\n");
    SaveAs(QStringLiteral("chosen"));
    const QString saved = tmp.filePath(QStringLiteral("chosen.txt"));  // the default extension
    EXPECT_EQ(FileBytes(saved), "first\r\n\r\n");

    dialog.SetText(IDC_OUTPUT, u"second\r\n");
    // This name has its extension, so none is added and the save hits the file made before. A
    // question about replacing it would be reported by the delayed check in SaveAs.
    SaveAs(QStringLiteral("chosen.txt"));
    EXPECT_EQ(FileBytes(saved), "second\r\n");

    dialog.SetText(IDC_OUTPUT, u"third\r\n");
    SaveAs(QString());
    // The box now holds a third text, so finding the second one still in the file shows that
    // Cancel wrote nothing.
    EXPECT_EQ(FileBytes(saved), "second\r\n");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"chosen.txt"});
}

TEST(SaveLogMessage, IsAStopBoxOwnedByTheDialogAndCaptionedWithTheAppName)
{
    QWidget owner;
    // The "%1" in the text shows that the box displays the message as it is, without treating it
    // as a pattern.
    const QString text = QStringLiteral("Disk full while accessing /x/%1.log.");
    bool seen = false;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Set only once the window has proved to be a message box, so the last expectation fails
        // if none was handled.
        seen = true;
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->windowTitle(), QCoreApplication::applicationName());
        EXPECT_EQ(box->parentWidget(), &owner);
        EXPECT_EQ(box->buttons().size(), 1);
        // Ends the modal loop; StopBox returns only after this click.
        box->button(QMessageBox::Ok)->click();
    });
    QtSaveDialogs(&owner).StopBox(text.toStdU16String());
    EXPECT_TRUE(seen);
}

}  // namespace
