// A private D-Bus session bus for one test, started in a folder of its own, and a small
// notification service that records what it receives.
#pragma once
#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ftw.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct Received {
    QString app;
    uint replaces = 0;
    QString summary;
    QString body;
    QVariantMap hints;
};

// Stands in for the desktop's notification daemon.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Received> received;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        (void)icon, (void)actions, (void)timeout;
        received.push_back({app, replaces, summary, body, hints});
        return static_cast<uint>(received.size()) + 100;
    }
    QStringList GetCapabilities() { return {"body"}; }
};

// The stand-in daemon on a connection of its own. The object goes first, while the
// connection still lives: its destroyed signal takes it off the connection on this thread.
// Closing the connection first leaves the bus thread still reading the object as it goes.
class NotificationService {
public:
    NotificationService(const QString& address, const QString& path, const QString& service)
        : daemon(std::make_unique<FakeNotifications>()), bus(QDBusConnection::connectToBus(address, NAME))
    {
        registered = bus.isConnected() && bus.registerObject(path, daemon.get(), QDBusConnection::ExportAllSlots) &&
                     bus.registerService(service);
    }
    ~NotificationService()
    {
        daemon.reset();
        QDBusConnection::disconnectFromBus(NAME);
    }
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    bool Registered() const { return registered; }
    QString Why() const { return bus.lastError().message(); }
    const std::vector<Received>& Notifications() const { return daemon->received; }

private:
    static constexpr const char* NAME = "service";
    std::unique_ptr<FakeNotifications> daemon;
    QDBusConnection bus;
    bool registered = false;
};

// dbus-daemon on a socket in a folder of this process; stopped and removed at the end.
class PrivateBus {
public:
    PrivateBus()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/nelvar-watch-bus-" + std::to_string(getpid()) + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            why = "cannot make a folder for the bus";
            return;
        }
        folder = pattern;
        // A session bus of its own: no service files, so nothing of the machine is started.
        std::string config = folder + "/bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:dir="
            << folder
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        if (pipe(out) != 0)
            return;
        daemon = fork();
        if (daemon == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // the bus never outlives this test
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::string configArgument = "--config-file=" + config;
            execlp("dbus-daemon", "dbus-daemon", configArgument.c_str(), "--nofork", "--print-address=1", nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[512] = {};
        if (in && std::fgets(line, sizeof line, in) != nullptr) {
            address = QString::fromUtf8(line).trimmed();
        } else {
            why = "dbus-daemon did not start (is it installed? scripts/install-deps test)";
        }
        if (in)
            fclose(in);
    }
    ~PrivateBus()
    {
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
        if (!folder.empty())
            nftw(
                folder.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 8,
                FTW_DEPTH | FTW_PHYS);
    }
    QString address;
    std::string why;

private:
    std::string folder;
    pid_t daemon = -1;
};
