#include "platform/qt/QtInterfaceThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <memory>

#include "platform/qt/QtInvoker.h"

void QtInterfaceThread::Post(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    // Qt's event queue locks with futexes that ThreadSanitizer cannot see: tell it that the
    // call runs after what the poster did before posting.
    auto posted = std::make_shared<std::function<void()>>(std::move(call));
    qt_invoker::HappensBefore(posted.get());
    QMetaObject::invokeMethod(
        app,
        [posted] {
            qt_invoker::HappensAfter(posted.get());
            (*posted)();
        },
        Qt::QueuedConnection);
}

void QtInterfaceThread::PostAfter(uint32_t ms, std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QTimer::singleShot(int(ms), app, std::move(call));
}
