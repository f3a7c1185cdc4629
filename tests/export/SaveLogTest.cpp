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

#include <cstring>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>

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

std::string FileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read " + path.toStdString() + ">";
    const QByteArray data = file.readAll();
    return std::string(data.constData(), size_t(data.size()));
}

// A desktop whose dialog answers with a chosen path and whose messages are recorded; the
// clock stands still, the files are the system's.
struct ScriptedDesktop final : SaveDialogs, FileSystem {
    QString answer;                   // the path the dialog returns; empty = Cancel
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

    LocalTime LocalTimeNow() override { return Moment(2012, 1, 9, 14, 5, 7); }
    std::string CurrentDirectory() override { return SystemFileSystem().CurrentDirectory(); }
    ReplaceOutcome ReplaceFile(const std::string& path, const std::string& bytes) override
    {
        replaced.push_back({path, bytes});
        return scripted ? *scripted : SystemFileSystem().ReplaceFile(path, bytes);
    }

    std::optional<ReplaceOutcome> scripted;                     // an outcome instead of the real file system
    std::vector<std::pair<std::string, std::string>> replaced;  // path and bytes of each call
};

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
    void Save() { SaveOutputLog(dialog, desktop, desktop); }
};

TEST_F(SaveLog, WritesTheBoxTextByteForByte)
{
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
    EXPECT_EQ(desktop.proposedName, QStringLiteral("Nelvar 2012-01-09 (14-05-07).log"));
    EXPECT_EQ(desktop.folder, QDir::currentPath());
}

TEST_F(SaveLog, ReplacesAnExistingFileWithoutAQuestion)
{
    desktop.answer = Path("same.log");
    {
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
    EXPECT_EQ(desktop.dialogsShown, 1);
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(desktop.errors.empty());
}

TEST_F(SaveLog, KeepsLinesAppendedWhileTheDialogWasOpen)
{
    dialog.SetText(IDC_OUTPUT, u"Pinging 198.18.0.2 with 32 bytes of data:\r\n");
    desktop.answer = Path("run.log");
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
        desktop.errors.clear();
        dialog.SetText(IDC_OUTPUT, u"kept\r\n");
        desktop.answer = c.path;
        Save();
        ASSERT_EQ(desktop.errors.size(), 1u);
        EXPECT_EQ(desktop.errors[0], QStringLiteral("Cannot create %1.\n%2.").arg(c.path, c.reason));
        EXPECT_EQ(dialog.Text(IDC_OUTPUT), u"kept\r\n");
    }
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
              (QStringList{"folder", "pipe"}));
}

TEST_F(SaveLog, AReadOnlyFolderGetsNoFile)
{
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
    std::u16string big;
    for (int i = 0; i < 4000; ++i)
        big += u"Reply from 198.18.0.2: bytes=32 time=1ms TTL=64\r\n";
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
        if (c.exists) {
            QFile file(c.path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(old.data(), qint64(old.size()));
        }
        dialog.SetText(IDC_OUTPUT, big);
        desktop.answer = c.path;
        Save();
        ASSERT_EQ(desktop.errors.size(), 1u);
        EXPECT_EQ(desktop.errors[0], "Disk full while accessing " + c.path + ".");
        if (c.exists)
            EXPECT_EQ(FileBytes(c.path), old) << "the old log must stay whole";
        else
            EXPECT_FALSE(QFile::exists(c.path)) << "no partial file under the chosen name";
        EXPECT_EQ(dialog.Text(IDC_OUTPUT), big);
    }
    const QStringList left = QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    EXPECT_EQ(left, QStringList{"old %1.log"}) << "no temporary file is left behind";
}

// Each failure the file layer reports gets its own text, with the path as data.
TEST_F(SaveLog, EachFailureIsShownWithItsOwnText)
{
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
        desktop.replaced.clear();
        desktop.scripted = c.outcome;
        Save();
        ASSERT_EQ(desktop.replaced.size(), 1u);
        EXPECT_EQ(desktop.replaced[0].first, "/logs/%s.log");
        EXPECT_EQ(desktop.replaced[0].second, "b\xc3\xbc"
                                              "cher\r\n");
        ASSERT_EQ(desktop.errors.size(), 1u);
        EXPECT_EQ(desktop.errors[0], QString::fromUtf8(c.message));
    }
    desktop.errors.clear();
    desktop.scripted = ReplaceOutcome{};
    Save();
    EXPECT_TRUE(desktop.errors.empty()) << "success says nothing";
}

// Waits for the next modal window and hands it to `act`; fails if none comes.
void WhenModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) {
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
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    }
    void TearDown() override { QDir::setCurrent(previous); }

    // Shows the real dialog; `name` typed and accepted, or Cancel pressed when empty.
    void SaveAs(const QString& name)
    {
        WhenModal([this, name](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            if (!chooser) {
                ADD_FAILURE() << "expected the save-file dialog, got " << modal->metaObject()->className();
                modal->close();
                return;
            }
            CheckSettings(*chooser);
            if (name.isEmpty()) {
                chooser->reject();
                return;
            }
            auto* edit = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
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
        QTest::qWait(400);
    }

    void CheckSettings(QFileDialog& chooser)
    {
        EXPECT_EQ(chooser.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(chooser.nameFilters(), QStringList{"Nelvar Log Files (*.log)"});
        EXPECT_EQ(chooser.defaultSuffix(), QStringLiteral("txt"));
        EXPECT_TRUE(chooser.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(chooser.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(QDir(chooser.directory()).canonicalPath(), QDir(tmp.path()).canonicalPath());
        EXPECT_EQ(chooser.parentWidget(), &owner);
        auto* edit = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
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
    SaveAs(QStringLiteral("chosen.txt"));
    EXPECT_EQ(FileBytes(saved), "second\r\n");

    dialog.SetText(IDC_OUTPUT, u"third\r\n");
    SaveAs(QString());
    EXPECT_EQ(FileBytes(saved), "second\r\n");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"chosen.txt"});
}

TEST(SaveLogMessage, IsAStopBoxOwnedByTheDialogAndCaptionedWithTheAppName)
{
    QWidget owner;
    const QString text = QStringLiteral("Disk full while accessing /x/%1.log.");
    bool seen = false;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->windowTitle(), QCoreApplication::applicationName());
        EXPECT_EQ(box->parentWidget(), &owner);
        EXPECT_EQ(box->buttons().size(), 1);
        box->button(QMessageBox::Ok)->click();
    });
    QtSaveDialogs(&owner).StopBox(text.toStdU16String());
    EXPECT_TRUE(seen);
}

}  // namespace
