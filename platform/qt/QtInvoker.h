// Runs a call on the thread of a Qt object and waits for it (at once when already there).
// For any-thread callers of a dialog's control operations; workers use CrossThreadGate.
#pragma once
#include <QMetaObject>
#include <QObject>
#include <QThread>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace qt_invoker {
#if defined(__SANITIZE_THREAD__)
inline void HappensBefore(void* at)
{
    __tsan_release(at);
}
inline void HappensAfter(void* at)
{
    __tsan_acquire(at);
}
#else
inline void HappensBefore(void*) {}
inline void HappensAfter(void*) {}
#endif
}  // namespace qt_invoker

template <class F>
void InvokeOnThreadOf(QObject* owner, F&& f)
{
    if (QThread::currentThread() == owner->thread()) {
        f();
        return;
    }
    // Qt's blocking call waits on a semaphore that ThreadSanitizer cannot see; tell it that
    // the call runs after the caller's earlier writes and before its later reads.
    char handoff = 0;
    qt_invoker::HappensBefore(&handoff);
    QMetaObject::invokeMethod(
        owner,
        [&] {
            qt_invoker::HappensAfter(&handoff);
            f();
            qt_invoker::HappensBefore(&handoff);
        },
        Qt::BlockingQueuedConnection);
    qt_invoker::HappensAfter(&handoff);
}
