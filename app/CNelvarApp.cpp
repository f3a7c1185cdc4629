#include "app/CNelvarApp.h"

#include <QApplication>
#include <QIcon>

#include "dialog/CNelvarDlg.h"
#include "res/Version.h"

bool CNelvarApp::InitInstance()
{
    // The controls need no registering, and POSIX sockets need no start-up, so the
    // start-up is the identity of the application and then the dialog.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(NELVAR_VERSION_STRING));
    // The settings key of the application; no setting is ever written.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

    CNelvarDlg dialog;
    QApplication::setWindowIcon(dialog.icon);
    dialog.DoModal();
    return false;
}
