// Desktop notifications on a private D-Bus session bus of this test, started in a folder
// of its own, with a small notification service that records what it receives: a host
// fed through its alert rules gives one notification per change.
#include "platform/qt/DesktopNotifier.h"
#include "watch/HostWatch.h"

#include "tests/support/TestEnvironment.h"
#include "tests/watch/NotificationBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t SECOND_US = 1'000'000;
constexpr int64_t START_US = 1'798'000'020LL * SECOND_US;

TEST(DesktopNotifier, OneNotificationPerChangeOfState)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        NELVAR_SKIP_OR_FAIL(bus.why);
    NotificationService service(bus.address, DesktopNotifier::PATH, DesktopNotifier::SERVICE);
    ASSERT_TRUE(service.Registered()) << service.Why().toStdString();

    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.address, "client");
    ASSERT_TRUE(clientBus.isConnected());
    DesktopNotifier notifier(clientBus);
    QSignalSpy failed(&notifier, &DesktopNotifier::Failed);

    // Up, down after three timeouts, back through degraded to up, then the name fails.
    watch::HostWatch host("198.18.0.2");
    std::string pattern = "rrttttt" + std::string(40, 'r') + "x";
    int sent = 0;
    int changes = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        int64_t at = START_US + static_cast<int64_t>(i) * SECOND_US;
        auto change = pattern[i] == 'r'   ? host.Add({at, "198.18.0.2", watch::Outcome::REPLY, 10'000})
                      : pattern[i] == 't' ? host.Add({at, "198.18.0.2", watch::Outcome::TIMEOUT, std::nullopt})
                                          : host.Unresolved(at);
        if (change) {
            ++changes;
            sent += notifier.Notify(*change) ? 1 : 0;
        }
    }
    EXPECT_EQ(changes, 5);  // the first "up" gives no notification
    EXPECT_EQ(sent, 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Notifications().size() >= 4; }, 5000))
        << service.Notifications().size();
    QTest::qWait(200);  // nothing more comes
    ASSERT_EQ(service.Notifications().size(), 4u);
    std::vector<std::string> summaries;
    for (const Received& one : service.Notifications())
        summaries.push_back(one.summary.toStdString());
    EXPECT_EQ(summaries, (std::vector<std::string>{"198.18.0.2 is down", "198.18.0.2 is degraded", "198.18.0.2 is up",
                                                   "198.18.0.2: Bad host name"}));
    EXPECT_EQ(service.Notifications()[0].app, "Nelvar");
    EXPECT_TRUE(service.Notifications()[0].body.endsWith("3 requests in a row without a reply"))
        << service.Notifications()[0].body.toStdString();
    EXPECT_EQ(service.Notifications()[0].hints.value("urgency").toInt(), 2);
    EXPECT_EQ(service.Notifications()[1].hints.value("urgency").toInt(), 1);
    // The first of the host's notifications replaces nothing; the next ones replace the last
    // shown, once its id has come back.
    EXPECT_EQ(service.Notifications()[0].replaces, 0u);
    EXPECT_TRUE(failed.isEmpty());

    notifier.Notify({START_US, "198.18.0.2", watch::HostState::UP, watch::HostState::DOWN, "again"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Notifications().size() == 5; }, 5000));
    EXPECT_EQ(service.Notifications()[4].replaces, 104u);
    QDBusConnection::disconnectFromBus("client");
}

TEST(DesktopNotifier, SaysSoWhenNoServiceListens)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        NELVAR_SKIP_OR_FAIL(bus.why);
    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.address, "lonely");
    ASSERT_TRUE(clientBus.isConnected());
    DesktopNotifier notifier(clientBus);
    QSignalSpy failed(&notifier, &DesktopNotifier::Failed);
    EXPECT_TRUE(notifier.Notify({START_US, "198.18.0.2", watch::HostState::UP, watch::HostState::DOWN, "lost"}));
    ASSERT_TRUE(failed.wait(5000));
    EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
    QDBusConnection::disconnectFromBus("lonely");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
