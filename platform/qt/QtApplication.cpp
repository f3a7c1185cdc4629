// The application's identity over Qt.
#include "platform/Application.h"

#include <QApplication>

#include "platform/qt/QtDialogHost.h"

void SetApplicationIdentity(const ApplicationIdentity& identity)
{
    QCoreApplication::setApplicationVersion(QString::fromUtf8(identity.version));
    QCoreApplication::setOrganizationName(QString::fromUtf8(identity.registryKey));
    QApplication::setWindowIcon(QtLoadIcon(identity.iconResource));
    // Qt's default name is the program file's; the installed, lower-case file still shows
    // the product's name.
    const QByteArray fileName = QCoreApplication::applicationName().toUtf8();
    QCoreApplication::setApplicationName(QString::fromStdString(
        ProgramCaption(std::string(fileName.constData(), size_t(fileName.size())), identity.productName)));
}
