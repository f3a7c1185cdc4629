/*
 * Drives real Qt dialogs from a test on the interface thread. The waiting loops serve events in
 * short slices, so timers, posted calls and repaints go on while a condition is polled. The box
 * answerer works from a timer, which also fires inside a modal box's own event loop, so a call
 * that blocks on a box can return. The QApplication is built before any test runs, because widgets
 * need one.
 */
#include "tests/dialog/GuiTestSupport.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdlib>
#include <gtest/gtest.h>

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns at once without
    // serving any event.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void Pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

BoxAnswerer::BoxAnswerer(int holdMs_, QString onlyText_) : holdMs(holdMs_), onlyText(std::move(onlyText_))
{
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || (!onlyText.isNull() && box->text() != onlyText))
            return;
        // The timer sees the same box many times while it is held; comparing with the last one
        // records it once and starts its hold time.
        if (box != current) {
            current = box;
            since = std::chrono::steady_clock::now();
            seen.push_back({box->windowTitle(), box->text(), box->icon(), int(box->buttons().size())});
        }
        if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(holdMs)) {
            // Forgotten before the click, so that a later box that happens to get the same address
            // is still recorded as new.
            current = nullptr;
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->done(0);
        }
    });
    timer.start();
}

BoxAnswerer::~BoxAnswerer()
{
    timer.stop();
}

QStringList BoxAnswerer::Texts() const
{
    QStringList texts;
    for (const SeenBox& box : seen)
        texts << box.text;
    return texts;
}

int main(int argc, char** argv)
{
    // Headless unless told otherwise; also when gtest lists the tests at build time.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
