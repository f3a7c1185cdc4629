/*
 * Copies the text of dialog boxes to the clipboard and reads it back through Qt as raw bytes, so
 * that line ends, spaces and non-ASCII characters are compared exactly. A FakeDialog holds the box
 * texts and records changes made by the code under test. The clipboard is shared by the cases and
 * keeps its content between them, so a case that depends on what was there before seeds it first.
 */
#include "export/ClipboardExport.h"
#include "platform/qt/QtDesktop.h"
#include "res/Resource.h"
#include "tests/support/FakeDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace {

QtClipboard clipboard;

// A missing format gives a marker text instead of "", so that it cannot pass for the copy of an
// empty box.
std::string ClipboardBytes(const char* format)
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasFormat(QString::fromLatin1(format)))
        return "<no " + std::string(format) + ">";
    const QByteArray data = mime->data(QString::fromLatin1(format));
    return std::string(data.constData(), size_t(data.size()));
}

// With known text in place, a copy that did nothing fails even for an empty box, and a clear that
// touched the clipboard is noticed.
void SeedClipboard()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("what the clipboard held before"));
}

// One copy: the UTF-16 text put in the box and the UTF-8 bytes expected on the clipboard.
struct CopyCase {
    const char* name;
    int box;
    std::u16string text;
    std::string bytes;
};

// Some literals are split because a \x escape takes in every hex digit that follows: without the
// break, the "c" of "cher" would become part of \xbc. An unpaired surrogate has no UTF-8 form, so
// '?' is expected for it.
const CopyCase COPY_CASES[] = {
    {"report with blank lines and CR LF", IDC_OUTPUT,
     u"\r\nPinging 127.0.0.1 with 32 bytes of data:\r\nReply from 127.0.0.1: bytes=32 time<1ms TTL=64\r\n\r\n",
     "\r\nPinging 127.0.0.1 with 32 bytes of data:\r\nReply from 127.0.0.1: bytes=32 time<1ms TTL=64\r\n\r\n"},
    {"lone LF kept", IDC_OUTPUT, u"Bad host name x\n\r\n", "Bad host name x\n\r\n"},
    {"non-ASCII host name as UTF-8", IDC_OUTPUT, u"Bad host name b\u00fccher.example \u65e5\u672c\r\n",
     "Bad host name b\xc3\xbc"
     "cher.example \xe6\x97\xa5\xe6\x9c\xac\r\n"},
    {"empty output box", IDC_OUTPUT, u"", ""},
    {"fast IP", IDC_FAST_IP, u"198.18.0.2", "198.18.0.2"},
    {"typed fast IP with spaces kept", IDC_FAST_IP, u"  10.0.0.1 ", "  10.0.0.1 "},
    {"empty fast IP", IDC_FAST_IP, u"", ""},
    {"unpaired surrogate becomes the default character", IDC_FAST_IP,
     u"a\xd800"
     "b",
     "a?b"},
};

TEST(CopyBoxToClipboard, PutsTheBoxTextOnTheClipboardByteForByte)
{
    for (const CopyCase& c : COPY_CASES) {
        SCOPED_TRACE(c.name);
        FakeDialog dialog;
        // Both boxes get other text before the one under test is overwritten, so a copy from the
        // wrong box shows up.
        dialog.SetText(IDC_OUTPUT, u"other box");
        dialog.SetText(IDC_FAST_IP, u"other box");
        dialog.SetText(c.box, c.text);
        SeedClipboard();

        CopyBoxToClipboard(dialog, clipboard, c.box);

        EXPECT_EQ(ClipboardBytes("text/plain;charset=utf-8"), c.bytes);
        EXPECT_EQ(ClipboardBytes("text/plain"), c.bytes);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.bytes);
        EXPECT_TRUE(dialog.Events().empty()) << "copying must not change a box";
    }
}

TEST(CopyBoxToClipboard, TakesTheTextOfTheMoment)
{
    FakeDialog dialog;
    dialog.SetText(IDC_OUTPUT, u"line 1\r\n");
    CopyBoxToClipboard(dialog, clipboard, IDC_OUTPUT);
    dialog.AppendDlgItemText(IDC_OUTPUT, u"line 2\r\n");  // a run goes on appending
    // The clipboard holds the text as it was when copied; the appended line arrives only with the
    // next copy.
    EXPECT_EQ(ClipboardBytes("text/plain"), "line 1\r\n");
    CopyBoxToClipboard(dialog, clipboard, IDC_OUTPUT);
    EXPECT_EQ(ClipboardBytes("text/plain"), "line 1\r\nline 2\r\n");
}

TEST(ClearOutputBox, EmptiesTheOutputBoxOnly)
{
    for (const std::u16string& before : {std::u16string(u"Reply from 198.18.0.2\r\n\r\n"), std::u16string()}) {
        FakeDialog dialog;
        dialog.SetText(IDC_OUTPUT, before);
        dialog.SetText(IDC_FAST_IP, u"198.18.0.2");
        SeedClipboard();

        ClearOutputBox(dialog);

        EXPECT_EQ(dialog.Text(IDC_OUTPUT), u"");
        EXPECT_EQ(dialog.Text(IDC_FAST_IP), u"198.18.0.2");
        // Exactly one change is recorded, even when the box was empty to begin with.
        EXPECT_EQ(dialog.Events(), std::vector<std::string>{"text 1007 "});
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("what the clipboard held before"));
    }
}

}  // namespace
