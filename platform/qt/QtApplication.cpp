// The application's identity over Qt.
#include "platform/Application.h"

#include <QApplication>

#include "platform/qt/QtDialogHost.h"

void SetApplicationIdentity(const ApplicationIdentity& identity)
{
    QCoreApplication::setApplicationVersion(QString::fromUtf8(identity.version));
    QCoreApplication::setOrganizationName(QString::fromUtf8(identity.registryKey));
    QApplication::setWindowIcon(QtLoadIcon(identity.iconResource));
}
