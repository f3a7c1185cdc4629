#include "app/CAboutDlg.h"

#include <QApplication>

// Without an owner given, the application's active window (the main dialog) owns it.
CAboutDlg::CAboutDlg(QWidget* owner) : CDialogEx(ABOUT_DIALOG_TEMPLATE, owner ? owner : QApplication::activeWindow())
{
    if (parentWidget())
        setWindowIcon(parentWidget()->window()->windowIcon());
}
