// Copy on a real X server: the CLIPBOARD selection read back by another program (xclip).
#include "export/ClipboardExport.h"
#include "platform/qt/QtDesktop.h"
#include "res/Resource.h"
#include "tests/support/FakeDialog.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

QtClipboard clipboard;

// Runs xclip while this process keeps serving the selection; its output and exit code.
std::pair<std::string, int> Xclip(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), arguments);
    if (!xclip.waitForStarted(5000))
        return {"<xclip did not start>", -1};
    if (!input.isNull()) {
        xclip.write(input);
        xclip.closeWriteChannel();
    }
    QElapsedTimer waited;
    waited.start();
    while (xclip.state() != QProcess::NotRunning && waited.elapsed() < 10000)
        QTest::qWait(10);
    if (xclip.state() != QProcess::NotRunning) {
        xclip.kill();
        xclip.waitForFinished();
        return {"<xclip hung>", -1};
    }
    const QByteArray out = xclip.readAllStandardOutput();
    return {std::string(out.constData(), size_t(out.size())), xclip.exitCode()};
}

// A user's press of Copy comes with a fresh X server time, and the selection is taken
// from its owner with that time; a call made by a test comes with none, and a time older
// than xclip's ownership is refused by the server. Give Qt a fresh time the way a window
// learns one: a property change on a window of ours, whose notification carries the time.
void TakeFreshServerTime()
{
    QWidget window;
    window.resize(40, 40);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    window.setWindowTitle(QStringLiteral("fresh time"));
    QTest::qWait(50);
}

std::pair<std::string, int> ReadClipboard(const char* target)
{
    return Xclip({"-o", "-selection", "clipboard", "-target", QString::fromLatin1(target)});
}

TEST(X11Clipboard, AnotherProgramReadsTheCopiedBytes)
{
    const struct {
        const char* name;
        int box;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {"report", IDC_OUTPUT, u"\r\nPinging b\u00fccher.example [198.18.0.2] with 32 bytes of data:\r\n\r\nend\r\n",
         "\r\nPinging b\xc3\xbc"
         "cher.example [198.18.0.2] with 32 bytes of data:\r\n\r\nend\r\n"},
        {"fast IP", IDC_FAST_IP, u" 198.18.0.2 ", " 198.18.0.2 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Another program owns the clipboard first; after Copy its text must be gone.
        // (xclip -i leaves a child behind that serves the text until it loses the selection.)
        ASSERT_EQ(Xclip({"-i", "-selection", "clipboard"}, "held before").second, 0);
        EXPECT_EQ(ReadClipboard("UTF8_STRING").first, "held before");

        FakeDialog dialog;
        dialog.SetText(c.box, c.text);
        TakeFreshServerTime();
        CopyBoxToClipboard(dialog, clipboard, c.box);

        for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
            SCOPED_TRACE(target);
            const auto [bytes, status] = ReadClipboard(target);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(X11Clipboard, AnEmptyBoxLeavesAnEmptyText)
{
    const auto seeded = Xclip({"-i", "-selection", "clipboard"}, "held before");
    ASSERT_EQ(seeded.second, 0);
    FakeDialog dialog;
    TakeFreshServerTime();
    CopyBoxToClipboard(dialog, clipboard, IDC_OUTPUT);
    const auto [bytes, status] = ReadClipboard("UTF8_STRING");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bytes, "");
    const auto targets = ReadClipboard("TARGETS");
    EXPECT_NE(targets.first.find("UTF8_STRING"), std::string::npos) << targets.first;
}

}  // namespace
