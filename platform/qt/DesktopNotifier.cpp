/*
 * Turns a host's state change into one asynchronous D-Bus call and reports the outcome by signal.
 * Notify returns once the call is queued; the reply handler stores the id the service gave, and
 * the next call for the same host passes it back so that the old notification is replaced.
 */
#include "platform/qt/DesktopNotifier.h"

#include "watch/AlertRules.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

namespace {

// The urgency hint as notification services read it: 1 normal, 2 critical.
uchar UrgencyOf(watch::HostState state)
{
    return (state == watch::HostState::DOWN || state == watch::HostState::BAD_HOST_NAME) ? 2 : 1;
}

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection connection, QObject* parent)
    : QObject(parent), bus(std::move(connection))
{
}

bool DesktopNotifier::Notify(const watch::StateChange& change)
{
    if (!watch::ShouldNotify(change) || !bus.isConnected())
        return false;
    QString host = QString::fromStdString(change.host);
    // Microseconds to milliseconds: 1,500,000 becomes 1,500.
    QString when = QDateTime::fromMSecsSinceEpoch(change.timeUs / 1000).toLocalTime().toString("HH:mm:ss");
    QVariantMap hints;
    // The hint has to travel as a D-Bus byte, which uchar maps to; an int would go out as another
    // type.
    hints.insert("urgency", QVariant::fromValue(UrgencyOf(change.to)));
    hints.insert("desktop-entry", QStringLiteral("example.nelvar.Nelvar"));
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "Notify");
    // Id 0, the default for a host without a stored one, asks for a new notification.
    call << QStringLiteral("Nelvar") << shown.value(host, 0u) << QStringLiteral("network-wired")
         << QString::fromStdString(watch::NotificationSummary(change))
         << when + " " + QString::fromStdString(change.reason) << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, host](QDBusPendingCallWatcher* done) {
        QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            emit Failed(reply.error().message());
        } else {
            shown.insert(host, reply.value());
            emit Shown(host, reply.value());
        }
        done->deleteLater();
    });
    return true;
}
