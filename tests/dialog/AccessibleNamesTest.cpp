// The main dialog as a screen reader sees it: each box is named by its label, and the
// report box offers its text.
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include "dialog/CNelvarDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "res/Resource.h"
#include "tests/dialog/GuiTestSupport.h"
#include "tests/support/MainDialogLabels.h"

namespace {

TEST(AccessibleNames, EachBoxIsNamedByItsLabelAndTheReportIsReadable)
{
    CNelvarDlg dialog;
    dialog.Create();
    // Events have to be served before the window shows; the boxes are looked up only then.
    ASSERT_TRUE(WaitUntil([&] { return QtHostOf(dialog).isVisible(); }));
    for (const auto& b : MAIN_DIALOG_BOX_LABELS) {
        SCOPED_TRACE(b.name);
        QWidget* widget = QtWidget(dialog, b.box);
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(b.name));
        // The label is tied to its box, so readers can also follow the relation.
        const auto labelled = face->relations(QAccessible::Label);
        ASSERT_EQ(labelled.size(), 1);
        EXPECT_EQ(labelled.front().first->text(QAccessible::Name), QString::fromUtf8(b.name));
        // The name could match by text alone. The buddy check proves that the label points at this
        // very widget.
        EXPECT_EQ(qobject_cast<QLabel*>(labelled.front().first->object())->buddy(), widget);
    }

    dialog.SetDlgItemText(IDC_OUTPUT, u"Pinging 127.0.0.1 with 32 bytes of data:\r\n\r\n");
    dialog.AppendDlgItemText(IDC_OUTPUT, u"Reply from 127.0.0.1: bytes=32 time<1ms TTL=64\r\n");
    QAccessibleInterface* report = QAccessible::queryAccessibleInterface(QtWidget(dialog, IDC_OUTPUT));
    ASSERT_NE(report, nullptr);
    QAccessibleTextInterface* text = report->textInterface();
    ASSERT_NE(text, nullptr);
    // The reader's text is the displayed one: each CR LF of the appended report counts as a single
    // LF, which also shifts every offset after it.
    EXPECT_EQ(text->text(0, text->characterCount()),
              u"Pinging 127.0.0.1 with 32 bytes of data:\n\nReply from 127.0.0.1: bytes=32 time<1ms TTL=64\n");
    int start = -1, end = -1;
    // The first line has 40 characters, followed by two LFs at offsets 40 and 41, so the second
    // line starts at 42. Offset 45 is the l of "Reply", and the whole line comes back with its LF.
    EXPECT_EQ(text->textAtOffset(45, QAccessible::LineBoundary, &start, &end),
              u"Reply from 127.0.0.1: bytes=32 time<1ms TTL=64\n");
    // Closing brings up a modal box, so something that dismisses it must exist before close() is
    // called.
    BoxAnswerer answer;
    QtHostOf(dialog).close();
}

}  // namespace
