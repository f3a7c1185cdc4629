// Helpers for driving the real dialogs: a QApplication for gtest, waiting while events
// are served, and answering the modal boxes that appear.
#pragma once
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

// Serves events until `done` holds or `timeoutMs` has passed; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Serves events for `ms` milliseconds.
void Pump(int ms);

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    int buttons;  // number of buttons
};

// While it lives, every message box that becomes the active modal widget is recorded
// and dismissed with OK, after `holdMs` milliseconds; with `onlyText`, only such boxes.
class BoxAnswerer {
public:
    explicit BoxAnswerer(int holdMs = 0, QString onlyText = QString());
    ~BoxAnswerer();
    std::vector<SeenBox> seen;
    QStringList Texts() const;

private:
    QTimer timer;
    int holdMs;
    QString onlyText;
    QMessageBox* current = nullptr;
    std::chrono::steady_clock::time_point since;
};
