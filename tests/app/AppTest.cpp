// The application object and the About box, headless.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/CAboutDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "app/CNelvarApp.h"
#include "dialog/CNelvarDlg.h"
#include "dialog/MainDialogTemplate.h"
#include "res/Resource.h"
#include "tests/dialog/GuiTestSupport.h"

namespace {

TEST(AboutBoxTest, ShowsNameVersionNoticeAndEndsWithEnterOrEscape)
{
    // Each key gets a dialog of its own, because the key press ends the one it is sent to.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        CAboutDlg about;
        QStringList labels;
        QString button;
        bool isDefault = false;
        QSize size;
        // DoModal blocks until the dialog ends, so the checks are queued first and run inside its
        // event loop. They only copy values out; the key press comes last because it closes the
        // box.
        QTimer::singleShot(50, &QtHostOf(about), [&] {
            for (QLabel* label : QtHostOf(about).findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    labels << label->text();
            // If the button is missing or of another type, ok is null and the defaults below make
            // the expectations fail without a crash.
            auto* ok = qobject_cast<QPushButton*>(QtWidget(about, IDOK));
            button = ok ? ok->text() : QString();
            isDefault = ok && ok->isDefault();
            size = QtHostOf(about).size();
            QTest::keyClick(&QtHostOf(about), key);
        });
        about.DoModal();
        EXPECT_EQ(QtHostOf(about).windowTitle(), u"About Nelvar");
        EXPECT_EQ(labels, QStringList({"Nelvar, Version 2.0", "Copyright (C) 2012"}));
        EXPECT_EQ(button, u"OK");
        EXPECT_TRUE(isDefault);
        // The expected size is given in dialog units, 170 by 62, and converted by the dialog
        // itself, so no pixel count is fixed here.
        EXPECT_EQ(size, QtHostOf(about).MapDialogRect(0, 0, 170, 62).size());
        EXPECT_FALSE(QtHostOf(about).isVisible());
    }
}

TEST(AppTest, InitInstanceRunsTheDialogUntilItIsClosedAndReturnsFalse)
{
    BoxAnswerer bye(0, QStringLiteral("Bye!"));
    QString caption;
    bool iconSet = false;
    QTimer closer;
    // InitInstance blocks while the dialog runs, so this timer polls from within until the main
    // dialog is visible, recognising it by its template's address.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QtDialogHost*>(top);
            if (dialog && &dialog->Template() == &MAIN_DIALOG_TEMPLATE && dialog->isVisible()) {
                caption = dialog->windowTitle();
                iconSet = !dialog->windowIcon().isNull();
                // Stopped before close, since the "Bye!" box comes up during closing and another
                // tick could close the dialog a second time.
                closer.stop();
                dialog->close();
            }
        }
    });
    closer.start(20);
    CNelvarApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(caption, u"Nelvar (The Easiest GUI ping tool)");
    EXPECT_TRUE(iconSet);
    EXPECT_EQ(bye.Texts(), QStringList{"Bye!"});
    EXPECT_EQ(QCoreApplication::applicationVersion(), u"2.0.0.1");
}

}  // namespace
