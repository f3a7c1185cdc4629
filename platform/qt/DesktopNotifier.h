// Desktop notifications of the watch: one org.freedesktop.Notifications.Notify call on the
// session bus per change of a host's state (ShouldNotify decides which), sent without
// waiting for the answer. A host's new notification replaces its last one on screen.
#pragma once
#include "watch/WatchTypes.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* SERVICE = "org.freedesktop.Notifications";
    static constexpr const char* PATH = "/org/freedesktop/Notifications";

    explicit DesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Sends the change's notification; false when ShouldNotify leaves it out or there is no bus.
    bool Notify(const watch::StateChange& change);

signals:
    // The service answered with an error or not at all (no notification daemon).
    void Failed(const QString& message);
    // The service took the notification and gave it this id.
    void Shown(const QString& host, uint id);

private:
    QDBusConnection bus;
    QHash<QString, uint> shown;  // host → id of its last notification
};
