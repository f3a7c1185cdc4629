// The moment a bench program's first window is on the screen, measured the same way for
// Nelvar's dialog and for the minimal Qt dialog it is compared with: the launcher reads
// CLOCK_MONOTONIC just before it forks and passes the reading as `shown NANOSECONDS`; the
// program prints "shown MS" (milliseconds since that reading) when the first Expose event
// that finds a window exposed arrives, that is once the window system has mapped it and
// asks for its first paint, and then leaves its event loop.
#pragma once
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace benchapp {

inline long long MonotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Sees every event of the application first, so that it is the same for both programs.
class ShownStamp : public QObject {
public:
    explicit ShownStamp(long long launchedNs) : launched(launchedNs) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!done && event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                done = true;
                std::printf("shown %.3f\n", double(MonotonicNs() - launched) / 1e6);
                std::fflush(stdout);
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            }
        }
        return false;
    }

private:
    long long launched;
    bool done = false;
};

}  // namespace benchapp
