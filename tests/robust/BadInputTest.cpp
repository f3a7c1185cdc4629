// Bad input in every box of the real dialog (headless): what each box does with odd text
// typed or pasted into it, what a run then reads from it, and host texts that cannot be
// resolved, shown verbatim in the report.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include "dialog/CNelvarDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "engine/StopSignal.h"
#include "platform/qt/Controls.h"
#include "res/Resource.h"
#include "tests/dialog/GuiTestSupport.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/support/TestEnvironment.h"

namespace {

constexpr const char* TARGET = "198.18.0.1";

class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        network.AddPeer(TARGET, FakePeer{5});
        dialog.threadContext.io = &network;
        dialog.Create();
        QApplication::setActiveWindow(&QtHostOf(dialog));
        ASSERT_TRUE(WaitUntil([&] { return QtHostOf(dialog).isVisible(); }));
    }
    void TearDown() override
    {
        BoxAnswerer answer;
        QtHostOf(dialog).close();
        EXPECT_TRUE(WaitUntil([&] { return !QtHostOf(dialog).isVisible(); }));
        EXPECT_FALSE(dialog.HasWorker());
    }

    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(QtWidget(dialog, id)); }
    QString Text(int id) { return ToQString(dialog.GetDlgItemText(id)); }

    // Presses Ping, answers "Finished!" and returns the report of the run.
    QString Run(BoxAnswerer& answer)
    {
        dialog.SetDlgItemText(IDC_OUTPUT, u"");
        qobject_cast<QPushButton*>(QtWidget(dialog, IDC_PING))->click();
        EXPECT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }));
        EXPECT_EQ(Text(IDC_PING), u"Ping");
        EXPECT_EQ(dialog.running.load(), 0);
        for (int input : RUN_INPUTS)
            EXPECT_TRUE(QtWidget(dialog, input)->isEnabled()) << input;
        (void)answer;
        return Text(IDC_OUTPUT);
    }

    FakeEngineIo network;
    CNelvarDlg dialog;
};

// Typed text goes key by key through the box's own filter; pasted text arrives whole.
TEST_F(BadInputTest, EveryNumberBoxTakesOddTextWithTheRuleMessageOrNone)
{
    enum How { TYPED, PASTED };
    const struct {
        int id;
        How how;
        const char* text;
        const char* message;  // nullptr: none
        const char* after;
    } cases[] = {
        // Digits-only boxes: typed non-digits never arrive; pasted ones do and are read.
        {IDC_TTL, TYPED, "-1", nullptr, "1"},
        {IDC_TTL, TYPED, "a2b5c", nullptr, "25"},
        {IDC_TTL, PASTED, "-1", "Valid range is from 0 to 255!", "128"},
        {IDC_TTL, PASTED, "-", nullptr, "-"},
        {IDC_TTL, PASTED, "   ", nullptr, "   "},
        {IDC_TTL, PASTED, "  77 hops", nullptr, "  77 hops"},
        {IDC_TTL, PASTED, "0", nullptr, "0"},
        {IDC_TTL, PASTED, "2147483647", "Valid range is from 0 to 255!", "128"},
        {IDC_TTL, PASTED, "4294967296", nullptr, "4294967296"},  // beyond 32 bits: reads 0
        {IDC_TTL, PASTED, "99999999999999999999", nullptr, "99999999999999999999"},
        {IDC_BYTES, PASTED, "65501x", "Valid range is from 0 to 65500!", "0"},
        {IDC_BYTES, PASTED, "12abc", nullptr, "12abc"},
        {IDC_BYTES, PASTED, "-2147483648", "Valid range is from 0 to 65500!", "0"},
        {IDC_BYTES, PASTED, "-2147483649", nullptr, "-2147483649"},  // outside 32 bits: reads 0
        {IDC_BYTES, PASTED, "\xef\xbc\x91\xef\xbc\x92", nullptr, "\xef\xbc\x91\xef\xbc\x92"},  // full-width 12
        {IDC_COUNT, PASTED, "-3", nullptr, "-3"},
        {IDC_COUNT, PASTED, "abc", nullptr, "abc"},
        {IDC_COUNT, PASTED, "99999999999", nullptr, "99999999999"},
        // Timeout and Interval take any character.
        {IDC_TIMEOUT, TYPED, "-", nullptr, "-"},
        {IDC_TIMEOUT, TYPED, "  ", nullptr, "  "},
        {IDC_TIMEOUT, TYPED, "ms", nullptr, "ms"},
        {IDC_TIMEOUT, PASTED, "65500", nullptr, "65500"},
        {IDC_TIMEOUT, PASTED, "2147483648", nullptr, "2147483648"},
        {IDC_TIMEOUT, PASTED, "-2147483648", "Valid range is from 0 to 65500!", "5"},
        {IDC_TIMEOUT, PASTED, "%s%n%x", nullptr, "%s%n%x"},
        {IDC_INTERVAL, TYPED, "-0", nullptr, "-0"},
        {IDC_INTERVAL, PASTED, "10001", "Valid range is from 0 to 10000!", "500"},
        {IDC_INTERVAL, PASTED, "4294967295", nullptr, "4294967295"},
        {IDC_INTERVAL, PASTED, "-4294967295", nullptr, "-4294967295"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(std::to_string(c.id) + (c.how == TYPED ? " typed " : " pasted ") + c.text);
        Edit(c.id)->clear();
        BoxAnswerer answer;
        Edit(c.id)->setFocus();
        if (c.how == TYPED) {
            QTest::keyClicks(Edit(c.id), text);
        } else {
            QGuiApplication::clipboard()->setText(text);
            QTest::keyClick(Edit(c.id), Qt::Key_V, Qt::ControlModifier);
        }
        Pump(10);
        if (c.message) {
            EXPECT_EQ(answer.Texts(), QStringList{QString::fromLatin1(c.message)});
        } else {
            EXPECT_TRUE(answer.seen.empty()) << answer.Texts().join("|").toStdString();
        }
        EXPECT_EQ(Text(c.id), QString::fromUtf8(c.after));
    }
}

// What a run reads from odd texts: no digits or beyond 32 bits reads 0, digits stop at
// the first other character.
TEST_F(BadInputTest, ARunReadsOddBoxTextsAsTheNumbersTheyStartWith)
{
    const QString target = QString::fromLatin1(TARGET);
    const QString noRequests = "\r\nPing statistics for [198.18.0.1]:\r\n"
                               "\tPackets: Sent = 0, Received = 0, Lost = 0 <0% Lost>\r\n";
    const struct {
        const char16_t* count;
        const char16_t* bytes;
        const char16_t* timeout;
        QString report;
    } cases[] = {
        {u"abc", u"12abc", u"5000",
         "The IP is: 198.18.0.1\r\n\r\nPinging [198.18.0.1] with 12 bytes of data\r\n" + noRequests},
        {u"-3", u"32", u"5000",
         "The IP is: 198.18.0.1\r\n\r\nPinging [198.18.0.1] with 32 bytes of data\r\n" + noRequests},
        {u"99999999999", u"-2147483649", u"5000",
         "The IP is: 198.18.0.1\r\n\r\nPinging [198.18.0.1] with 0 bytes of data\r\n" + noRequests},
        // "-" reads as timeout 0: the 5 ms answer comes too late.
        {u" 2", u"0", u"-",
         "The IP is: 198.18.0.1\r\n\r\nPinging [198.18.0.1] with 0 bytes of data\r\n"
         "Request timed out\r\nRequest timed out\r\n"
         "\r\nPing statistics for [198.18.0.1]:\r\n"
         "\tPackets: Sent = 2, Received = 0, Lost = 2 <100% Lost>\r\n"},
    };
    dialog.SetDlgItemText(IDC_HOST, ToU16String(target));
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.count).toStdString());
        BoxAnswerer answer;
        dialog.SetDlgItemText(IDC_COUNT, c.count);
        dialog.SetDlgItemText(IDC_BYTES, c.bytes);
        dialog.SetDlgItemText(IDC_TIMEOUT, c.timeout);
        Pump(5);
        ASSERT_TRUE(answer.seen.empty()) << answer.Texts().join("|").toStdString();
        EXPECT_EQ(Run(answer), c.report);
        EXPECT_EQ(answer.Texts(), QStringList{"Finished!"});
    }
}

// Host texts that do not resolve: one line with the trimmed text exactly as typed, the
// printf directives literal, no "Finished!", and the dialog idle again.
TEST_F(BadInputTest, AHostThatCannotBeResolvedIsNamedVerbatim)
{
    // A network namespace of its own with nothing in it, so that the resolver asks no
    // name server anywhere; the dialog's worker thread inherits it.
    if (geteuid() != 0)
        NELVAR_SKIP_OR_FAIL("a private network namespace for the resolver needs root");
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET)";

    const QString longName = QString(300, u'a');
    const struct {
        QString typed;
        QString shown;
    } cases[] = {
        {"", ""},
        {"   \t  ", ""},
        {" %s%n%x%p%d ", "%s%n%x%p%d"},
        {"%999999999s%hhn", "%999999999s%hhn"},
        {longName, longName},
        {QString::fromUtf8("b\xc3\xbc"
                           "cher.nelvar.test"),
         QString::fromUtf8("b\xc3\xbc"
                           "cher.nelvar.test")},
        {QString(QChar(0xff)), QString(QChar(0xff))},
        // An unpaired surrogate cannot be encoded: it becomes the default character.
        {QString(QChar(0xd800)) + "x", "?x"},
        {QString::fromUtf8("\xe2\x80\xae"
                           "evil"),
         QString::fromUtf8("\xe2\x80\xae"
                           "evil")},
        {"198.18.0.1.5", "198.18.0.1.5"},
        {"no such host.invalid", "no such host.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        BoxAnswerer answer;
        dialog.SetDlgItemText(IDC_HOST, ToU16String(c.typed));
        EXPECT_EQ(Run(answer), "Bad host name " + c.shown + "\n\r\n");
        EXPECT_TRUE(answer.seen.empty()) << answer.Texts().join("|").toStdString();
        EXPECT_TRUE(network.Sent().empty());
    }
}

}  // namespace
