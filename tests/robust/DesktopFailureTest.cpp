// Files and the desktop failing under the real dialog: saving over a file that another
// process holds open or locked, and a URL opener that is missing or fails.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dialog/CNelvarDlg.h"
#include "dialog/WebLaunchers.h"
#include "platform/qt/QtDialogHost.h"
#include "export/SaveLog.h"
#include "platform/TextCodec.h"
#include "platform/qt/Controls.h"
#include "res/Resource.h"
#include "tests/dialog/GuiTestSupport.h"
#include "tests/support/FakeDialog.h"
#include "tests/support/TestEnvironment.h"

namespace {

std::string FileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read>";
    const QByteArray data = file.readAll();
    return std::string(data.constData(), size_t(data.size()));
}

// Another program that holds `path` open while it lives; it says "ready" once it does.
class Holder {
public:
    Holder(const QString& script, const QString& path)
    {
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), path});
        ok = process.waitForStarted(5000) && process.waitForReadyRead(5000) && process.readLine().trimmed() == "ready";
    }
    ~Holder()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    bool ok = false;
    QProcess process;
};

// Linux has no mandatory locks: whoever else has the file open, the save replaces its
// content exactly, and the holder sees the new bytes.
TEST(DesktopFailure, SavingOverAFileThatAnotherProgramHoldsOpenSucceedsExactly)
{
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
        NELVAR_SKIP_OR_FAIL("flock (util-linux) is not installed");
    const struct {
        const char* name;
        const char* script;  // $1 is the file
    } holders[] = {
        {"open for reading and writing", "exec 3<>\"$1\"; echo ready; exec sleep 60"},
        {"open for appending", "exec 3>>\"$1\"; echo ready; exec sleep 60"},
        {"under an exclusive advisory lock", "exec flock -x \"$1\" sh -c 'echo ready; exec sleep 60'"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("held.log"));
    const std::u16string report = u"The IP is: 127.0.0.1\r\n\r\nPinging [127.0.0.1] with 32 bytes of data\r\n";
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write(QByteArray(4096, 'x'));  // longer than the report: nothing of it may stay
        }
        Holder holder(QString::fromLatin1(h.script), path);
        ASSERT_TRUE(holder.ok) << holder.process.readAllStandardError().toStdString();

        FakeDialog dialog;
        dialog.SetText(IDC_OUTPUT, report);
        std::vector<QString> errors;
        struct ChosenPath final : SaveDialogs {
            std::string path;
            std::vector<QString>* errors = nullptr;
            std::string ChooseSaveFile(const SaveFileSettings&) override { return path; }
            void StopBox(const std::u16string& text) override { errors->push_back(QString::fromStdU16String(text)); }
        } chosen;
        chosen.path = path.toStdString();
        chosen.errors = &errors;
        SaveOutputLog(dialog, chosen, SystemFileSystem());
        EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
        EXPECT_EQ(FileBytes(path), std::string(WideToAnsi(report)));
        EXPECT_EQ(holder.process.state(), QProcess::Running);
    }
}

// An opener that cannot be started is told in a message box for each click, and when there
// is no xdg-open at all, the box says to install it; one that starts and then fails is not
// waited for, so nothing is said. Either way the window must go on,
// unblocked, and a later command must still work. Qt hands addresses to xdg-open only on a
// real desktop: robust.X11UrlOpener runs this test under X, where the stand-in must run.
TEST(DesktopFailure, AMissingOrFailingUrlOpenerLeavesTheWindowWorking)
{
    const bool desktopOpens = QGuiApplication::platformName() != QStringLiteral("offscreen");
    qunsetenv("BROWSER");  // a browser named there would be asked before xdg-open
    qunsetenv("DEFAULT_BROWSER");
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString marker = bin.filePath(QStringLiteral("ran"));
    const QString failing = bin.filePath(QStringLiteral("failing"));
    ASSERT_TRUE(QDir().mkdir(failing));
    {
        QFile opener(failing + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(
            QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\necho 'no browser' >&2\nexit 1\n").arg(marker).toUtf8());
    }
    ASSERT_EQ(chmod(QFile::encodeName(failing + QStringLiteral("/xdg-open")).constData(), 0755), 0);
    const QString empty = bin.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkdir(empty));

    const QByteArray oldPath = qgetenv("PATH");
    const struct {
        const char* name;
        QString path;
        bool runs;
    } openers[] = {
        {"no xdg-open on PATH", empty, false},
        {"xdg-open exits 1", failing, true},
    };
    CNelvarDlg dialog;
    dialog.Create();
    ASSERT_TRUE(WaitUntil([&] { return QtHostOf(dialog).isVisible(); }));
    for (const auto& o : openers) {
        SCOPED_TRACE(o.name);
        qputenv("PATH", QFile::encodeName(o.path));
        QFile::remove(marker);
        BoxAnswerer answer;
        dialog.SetDlgItemText(IDC_FAST_IP, u"198.18.0.1");
        for (int id : {IDC_GO, IDC_QUICK_LAUNCH, IDC_ONLINE_HELP, IDC_CHECK_UPDATE}) {
            QElapsedTimer took;
            took.start();
            qobject_cast<QPushButton*>(QtWidget(dialog, id))->click();
            EXPECT_LT(took.elapsed(), 2000) << "the button " << id << " blocked the window";
        }
        if (o.runs && desktopOpens) {
            EXPECT_TRUE(WaitUntil([&] { return QFile::exists(marker); }, 5000)) << "the stand-in never ran";
        }
        Pump(50);
        if (o.runs && desktopOpens) {
            EXPECT_TRUE(answer.seen.empty()) << answer.Texts().join("|").toStdString();
        } else {
            // Offscreen, Qt has no opener at all; without xdg-open on PATH, neither has X.
            const QStringList texts = answer.Texts();
            EXPECT_EQ(texts.size(), 4) << texts.join("|").toStdString();
            const QString start = o.runs ? QString::fromStdU16String(NOT_OPENED_TEXT)
                                         : QStringLiteral("No program that opens web addresses was found. Install "
                                                          "xdg-open, from the package xdg-utils, or open this address "
                                                          "in a web browser yourself: http://");
            for (const QString& text : texts)
                EXPECT_TRUE(text.startsWith(start)) << text.toStdString();
        }
        // Still working: Clear empties the report.
        dialog.SetDlgItemText(IDC_OUTPUT, u"line\r\n");
        qobject_cast<QPushButton*>(QtWidget(dialog, IDC_CLEAR))->click();
        EXPECT_EQ(dialog.GetDlgItemText(IDC_OUTPUT), u"");
        EXPECT_TRUE(QtHostOf(dialog).isVisible());
    }
    qputenv("PATH", oldPath);
    BoxAnswerer answer;
    QtHostOf(dialog).close();
    EXPECT_TRUE(WaitUntil([&] { return !QtHostOf(dialog).isVisible(); }));
}

}  // namespace
