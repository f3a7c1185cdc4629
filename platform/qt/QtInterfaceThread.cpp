#include "platform/qt/QtInterfaceThread.h"

#include <QCoreApplication>
#include <QMetaObject>

void QtInterfaceThread::Post(std::function<void()> call)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}
