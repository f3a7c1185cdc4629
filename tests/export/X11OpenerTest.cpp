// The web buttons on a real X server, where Qt hands each address to the desktop's opener:
// a stand-in xdg-open first on PATH records the arguments it gets.
#include "dialog/WebLaunchers.h"
#include "platform/TextCodec.h"
#include "platform/qt/QtDesktop.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "run/UrlHost.h"
#include "tests/support/FakeDialog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt finds the opener once per process and keeps it, so the whole suite shares one.
class StandInOpener : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bin = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(bin->isValid());
        const QString script = bin->filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n"
                   "out=\"$(dirname \"$0\")/arguments\"\n"
                   "printf '%s\\n' \"$#\" > \"$out.tmp\"\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                   "mv \"$out.tmp\" \"$out\"\n");
        file.close();
        ASSERT_EQ(chmod(QFile::encodeName(script).constData(), 0755), 0);
        qputenv("PATH", QFile::encodeName(bin->path()) + ":" + qgetenv("PATH"));
        // A browser named by the environment would be asked before xdg-open.
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
    }
    static void TearDownTestSuite() { bin.reset(); }

    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under-xvfb.sh";
        record = bin->filePath(QStringLiteral("arguments"));
        QFile::remove(record);
    }

    // The recorded lines (the count, then each argument), once the opener has run; empty
    // when it did not run within `waitMs`.
    QStringList Recorded(int waitMs = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(record) && waited.elapsed() < waitMs)
            QTest::qWait(20);
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeLast();
        QFile::remove(record);
        return lines;
    }

    static inline std::unique_ptr<QTemporaryDir> bin;
    QString record;
};

TEST_F(StandInOpener, TheOpenerGetsTheAddressAsItsOneArgument)
{
    FakeDialog dialog;
    QtUrlOpener urls;
    LaunchWebButton(IDC_GO, dialog, urls);
    EXPECT_EQ(Recorded(), (QStringList{"1", QStringLiteral("http://") + QString::fromUtf8(PartnerSiteHost)}));
    LaunchWebButton(IDC_ONLINE_HELP, dialog, urls);
    EXPECT_EQ(Recorded(), (QStringList{"1", QStringLiteral("http://") + QString::fromUtf8(MakerSiteHost) +
                                                QStringLiteral("/help.php?prod=nelvar&ver=2.0")}));

    // Shell characters in a valid address: one argument, encoded where a URL must be, and
    // nothing in it runs.
    const QString pwned = QStringLiteral("/tmp/pwned-%1").arg(getpid());
    const QString typed = QStringLiteral("198.18.0.2/;touch${IFS}%1;$(touch %1)`touch %1`|&><\"'").arg(pwned);
    dialog.SetText(IDC_FAST_IP, typed.toStdU16String());
    LaunchWebButton(IDC_QUICK_LAUNCH, dialog, urls);
    const QString encoded =
        QStringLiteral("http://198.18.0.2/;touch$%7BIFS%7D%1;$(touch%20%1)%60touch%20%1%60%7C&%3E%3C%22'").arg(pwned);
    EXPECT_EQ(Recorded(), (QStringList{"1", encoded}));
    EXPECT_EQ(WebAddress(("http://" + typed).toStdString()).toEncoded(), encoded.toLatin1());
    EXPECT_FALSE(QFile::exists(pwned)) << "the typed text ran as a command";
    QFile::remove(pwned);
}

// A text Qt cannot hand over as an address starts nothing, and the dialog says so.
TEST_F(StandInOpener, ATextThatIsNoAddressStartsNothingAndIsToldSo)
{
    const QString pwned = QStringLiteral("/tmp/pwned-%1").arg(getpid());
    QtUrlOpener urls;
    for (const QString& typed :
         {QStringLiteral("1.2.3.4; touch %1 $(touch %1) `touch %1`").arg(pwned), QStringLiteral(" 198.18.0.2 "),
          QStringLiteral("198.18.0.2\"; touch %1; \"").arg(pwned)}) {
        SCOPED_TRACE(typed.toStdString());
        FakeDialog dialog;
        dialog.SetText(IDC_FAST_IP, typed.toStdU16String());
        LaunchWebButton(IDC_QUICK_LAUNCH, dialog, urls);
        EXPECT_EQ(Recorded(1500), QStringList{}) << "the opener ran";
        EXPECT_FALSE(QFile::exists(pwned)) << "the typed text ran as a command";
        const std::string address = QuickLaunchUrl(typed.toStdString());
        EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{NOT_OPENED_TEXT + AnsiToWide(address)});
    }
    // The opener itself still works.
    FakeDialog dialog;
    LaunchWebButton(IDC_GO, dialog, urls);
    EXPECT_EQ(Recorded().value(0), QStringLiteral("1"));
    EXPECT_TRUE(dialog.MessageBoxes().empty());

    QFile::remove(pwned);
}

}  // namespace
