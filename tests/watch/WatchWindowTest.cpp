// The watch window driven as a user drives it (offscreen): typing hosts, adding, removing,
// reordering, editing a host's settings, the list across a restart, a bad host's row, a
// double-click into the round-trip graph, the timeline and the exports. Every run is a real
// one on loopback through the shipped run assembly; names resolve from the test's own table
// only (nothing leaves the machine), a "silent" address swallows what is sent to it, and a
// private D-Bus bus with a recording notification service counts the notifications.
#include "platform/qt/QtDialogHost.h"
#include "platform/qt/WatchWindow.h"

#include "dialog/CNelvarDlg.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "res/Resource.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/support/TestEnvironment.h"
#include "tests/watch/NotificationBus.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sched.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's network, with names answered from a table (no lookup leaves the machine)
// and addresses that swallow every request (a host that is down).
class ScriptedNamesIo : public EngineIo {
public:
    // Lookups and sends read `names`, `silent` and `hangs` without a lock from the runs, so a test
    // fills them before it adds the hosts that use them.
    std::map<std::string, std::vector<std::string>> names;  // empty list: does not resolve
    std::vector<std::string> silent;
    std::string hangs;  // this name's lookup blocks until Release()

    void Release()
    {
        // The flag is set under the lock, so a lookup cannot test it, miss the wake-up and then
        // sleep on. It stays set: later lookups of the name do not block.
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        wake.notify_all();
    }
    // Counts the lookups that reached the block and never goes down, so it tells how often the
    // name was looked up, not how many lookups still wait.
    std::atomic<int> hanging{0};

    // What the runs last sent to an address: the socket's TTL and the datagram's length.
    struct Sent {
        // 0 when no TTL was set on the socket through SetOption().
        int32_t ttl = 0;
        size_t length = 0;
    };
    std::optional<Sent> LastSent(const std::string& to)
    {
        std::lock_guard<std::mutex> hold(sentLock);
        auto found = lastSent.find(to);
        return found != lastSent.end() ? std::optional<Sent>(found->second) : std::nullopt;
    }

    // The clock, the random numbers and the sockets are the system's. Resolve(), SetOption(),
    // SendTo() and CloseSocket() alone do something of their own.
    uint32_t TickCount() override { return system.TickCount(); }
    uint64_t MonotonicMicros() override { return system.MonotonicMicros(); }
    void Sleep(uint32_t ms) override { system.Sleep(ms); }
    uint16_t RandomIdentifier() override { return system.RandomIdentifier(); }
    ResolveResult Resolve(const std::string& host, AddressFamily family) override
    {
        if (!hangs.empty() && host == hangs) {
            ++hanging;
            std::unique_lock<std::mutex> hold(lock);
            // The predicate guards against spurious wake-ups and lets a lookup that starts after
            // Release() pass at once.
            wake.wait(hold, [this] { return released; });
        }
        ResolveResult result;
        auto listed = names.find(host);
        std::vector<std::string> texts;
        if (listed != names.end())
            texts = listed->second;
        else
            texts.push_back(host);  // a numeric address, or nothing
        for (const std::string& text : texts) {
            NetAddress address;
            // Texts that do not parse and addresses of another family are dropped, so a listed
            // name can still end up unresolved when it has nothing in the family asked for.
            if (FakeEngineIo::ParseAddress(text, address) && (family == FAMILY_ANY || family == address.family))
                result.addresses.push_back(address);
        }
        // Having no address is reported as a resolver failure, which the window shows as "Bad host
        // name".
        if (result.addresses.empty())
            result.resolverCode = -2;  // EAI_NONAME
        return result;
    }
    int32_t DefaultHopLimit(AddressFamily family) override { return system.DefaultHopLimit(family); }
    bool IsBroadcast(const NetAddress& address) override { return system.IsBroadcast(address); }
    SocketHandle OpenSocket(AddressFamily family, int& error) override { return system.OpenSocket(family, error); }
    int SetOption(SocketHandle socket, SocketOption option, int32_t value) override
    {
        const int result = system.SetOption(socket, option, value);
        // Remembered only when the system accepted the option, so the recorded TTL is the one the
        // socket really uses.
        if (option == OPTION_HOP_LIMIT && result == 0) {
            std::lock_guard<std::mutex> hold(sentLock);
            ttlOf[socket] = value;
        }
        return result;
    }
    SendOutcome SendTo(SocketHandle socket, const void* data, size_t length, const NetAddress& to, int& error) override
    {
        {
            std::lock_guard<std::mutex> hold(sentLock);
            auto ttl = ttlOf.find(socket);
            // Noted before the silent addresses are sorted out, so LastSent() also knows the
            // requests that are swallowed. A second send to the same address replaces the first.
            // The lock is given up before the real send.
            lastSent[to.text] = Sent{ttl != ttlOf.end() ? ttl->second : 0, length};
        }
        // The run is told that the send succeeded and then waits for a reply that cannot come: it
        // sees a timeout, not a send error.
        for (const std::string& text : silent)
            if (to.text == text)
                return SEND_OK;  // gone without a trace, as to a host that is down
        return system.SendTo(socket, data, length, to, error);
    }
    WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error) override
    {
        return system.Wait(socket, stop, untilTick, error);
    }
    long Receive(SocketHandle socket, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override
    {
        return system.Receive(socket, buffer, capacity, meta, error);
    }
    void CloseSocket(SocketHandle socket) override
    {
        {
            std::lock_guard<std::mutex> hold(sentLock);
            // Forgotten before the socket is closed. The system may hand the same number to
            // another run as soon as it is free, and erasing afterwards could delete the new
            // socket's TTL.
            ttlOf.erase(socket);
        }
        system.CloseSocket(socket);
    }

private:
    EngineIo& system = SystemEngineIo();
    // Guards `released` for the hanging lookup; the record of sends has `sentLock`, so the two
    // never hold each other up.
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    std::mutex sentLock;
    std::map<SocketHandle, int32_t> ttlOf;
    std::map<std::string, Sent> lastSent;
};

// Keeps the event loop running while it waits, so the window's timers and queued calls are served;
// a plain sleep would freeze the very window being watched. Returns false when the condition does
// not come true within `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    return QTest::qWaitFor(done, ms);
}

// Reads the displayed text from the model rather than the view, so it also works on a window that
// was never opened.
QString Cell(const WatchWindow& window, int row, int column)
{
    return window.Model().index(row, column).data().toString();
}

QStringList HostColumn(const WatchWindow& window)
{
    QStringList hosts;
    for (int row = 0; row < window.Model().rowCount(); ++row)
        hosts << Cell(window, row, WatchTableModel::HOST);
    return hosts;
}

// Types after whatever the field holds, so it relies on the window emptying the field once a host
// was taken. `withEnter` picks one of the two ways a user can confirm.
void TypeAndAdd(WatchWindow& window, const QString& host, bool withEnter)
{
    window.HostEdit()->setFocus();
    QTest::keyClicks(window.HostEdit(), host);
    if (withEnter)
        QTest::keyClick(window.HostEdit(), Qt::Key_Return);
    else
        QTest::mouseClick(window.AddButton(), Qt::LeftButton);
}

void ClickRow(WatchWindow& window, int row)
{
    QTableView* table = window.Table();
    // visualRect() is in the viewport's coordinates, and the viewport is also the widget that gets
    // a table's mouse events. Sent to the table itself, the click would miss the row.
    const QRect cell = table->visualRect(window.Model().index(row, WatchTableModel::HOST));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

using Fields = std::vector<std::pair<watch::HostSetting, QString>>;

// Opens the settings dialog with `opener` (the host's or the defaults' button), types the
// fields, sets "own thresholds" when asked, and presses OK. The dialog, still open when it
// refused them (null once it took them).
HostSettingsDialog* EditSettings(WatchWindow& window, QPushButton* opener, const Fields& fields,
                                 std::optional<bool> ownThresholds = std::nullopt)
{
    QTest::mouseClick(opener, Qt::LeftButton);
    HostSettingsDialog* dialog = window.SettingsDialog();
    if (!dialog) {
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // so the failure is recorded by hand.
        ADD_FAILURE() << "no settings dialog";
        return nullptr;
    }
    EXPECT_TRUE(dialog->isVisible());
    // A click toggles the box, so it is clicked only when it differs from what is wanted. This
    // comes before the typing, because a host's threshold fields are disabled while the box is
    // unchecked and would ignore the keys.
    if (ownThresholds && dialog->OwnThresholds()->isChecked() != *ownThresholds)
        QTest::mouseClick(dialog->OwnThresholds(), Qt::LeftButton);
    // The fields are typed in the order given; when a setting appears twice, the later text
    // replaces the earlier one.
    for (const auto& [setting, text] : fields) {
        QLineEdit* edit = dialog->Field(setting);
        edit->setFocus();
        // The old text is selected and deleted first, so that an empty text really leaves an empty
        // field instead of the old value.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    QApplication::processEvents();
    // A dialog that still exists but is hidden counts as accepted, so the result does not depend
    // on when the window deletes it.
    return window.SettingsDialog() && window.SettingsDialog()->isVisible() ? window.SettingsDialog() : nullptr;
}

QStringList EventLines(const WatchWindow& window)
{
    QStringList lines;
    for (int i = 0; i < window.EventList()->count(); ++i)
        lines << window.EventList()->item(i)->text();
    return lines;
}

class WatchWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // Skipping here also skips the test's body, so the tests themselves need not ask for the
        // right to open a raw socket.
        if (!CanOpenRawSocket(why))
            GTEST_SKIP() << "the watch's runs ping loopback: " << why;
        ASSERT_FALSE(folder.Path().empty()) << folder.Why();
        // Three kinds of host: one that replies, one that does not resolve, and one that resolves
        // to an address whose requests are swallowed.
        io.names = {{"loop.test", {"127.0.0.1"}}, {"nowhere.test", {}}, {"silent.test", {"198.18.0.9"}}};
        io.silent = {"198.18.0.9"};
    }
    // The default bus is a name under which no connection was made, so such a window has no
    // notification service to reach. Windows made within one test share the history path, which is
    // how a second window stands for a restart.
    WatchWindow::Options Options(QDBusConnection bus = QDBusConnection("none"))
    {
        WatchWindow::Options options;
        options.io = &io;
        options.history.path = folder.Path() + "/history.sqlite";
        options.bus = bus;
        // A short refresh lets a change reach the table soon after it happened.
        options.refreshMs = 100;
        return options;
    }
    // GoogleTest makes a new fixture for each test, so no list or history passes from one test to
    // the next. As members, the folder and `io` outlive the windows, which are locals of the
    // test's body and hold a pointer to `io`.
    ScratchFolder folder{"watch-window"};
    ScriptedNamesIo io;
};

TEST_F(WatchWindowTest, HostsAreAddedRemovedReorderedEditedAndRememberedAcrossARestart)
{
    {
        // The first window lives in a block of its own and is gone before the second one opens the
        // same history file.
        WatchWindow window(nullptr, Options());
        window.Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.windowTitle(), u"Nelvar watch");
        EXPECT_EQ(window.Model().rowCount(), 0);

        TypeAndAdd(window, QStringLiteral("127.0.0.1"), false);
        TypeAndAdd(window, QStringLiteral("  nowhere.test "), true);
        TypeAndAdd(window, QStringLiteral("loop.test"), true);
        TypeAndAdd(window, QStringLiteral("127.0.0.1"), true);  // once is enough
        TypeAndAdd(window, QStringLiteral("   "), false);       // nothing to add
        EXPECT_TRUE(window.HostEdit()->text().isEmpty());
        // Five entries make three rows: the spaces around a name are cut off, the repeated address
        // adds nothing and the blank one is ignored.
        EXPECT_EQ(HostColumn(window), QStringList({"127.0.0.1", "nowhere.test", "loop.test"}));

        // Every row comes alive by itself; the bad name is a row of its own.
        ASSERT_TRUE(WaitFor([&] {
            return Cell(window, 0, WatchTableModel::STATE) == u"up" &&
                   Cell(window, 2, WatchTableModel::STATE) == u"up" &&
                   Cell(window, 1, WatchTableModel::STATE) == u"Bad host name";
        })) << Cell(window, 0, WatchTableModel::STATE).toStdString()
            << " " << Cell(window, 1, WatchTableModel::STATE).toStdString();
        EXPECT_EQ(Cell(window, 2, WatchTableModel::ADDRESS), u"127.0.0.1");
        EXPECT_TRUE(Cell(window, 0, WatchTableModel::LAST).endsWith(u" ms"));
        EXPECT_EQ(Cell(window, 0, WatchTableModel::LOSS), u"0.0 %");
        // Without an address there is no reply to measure, so these cells stay empty instead of
        // showing a zero.
        EXPECT_TRUE(Cell(window, 1, WatchTableModel::ADDRESS).isEmpty());
        EXPECT_TRUE(Cell(window, 1, WatchTableModel::AVERAGE).isEmpty());
        const watch::WatchRow* spark = window.Model().RowAt(0);
        ASSERT_NE(spark, nullptr);
        ASSERT_EQ(spark->sparkline.size(), size_t(watch::HostWatch::SPARK_BUCKETS));
        // The last two buckets are added up: time may have moved on into a new bucket since the
        // reply was counted, which leaves the newest one empty.
        EXPECT_GT(spark->sparkline.back().received + spark->sparkline[spark->sparkline.size() - 2].received, 0);

        // Typing a host watched already selects its row.
        EXPECT_EQ(window.Table()->currentIndex().row(), 0);
        ClickRow(window, 1);
        EXPECT_TRUE(window.UpButton()->isEnabled());
        ClickRow(window, 0);
        EXPECT_TRUE(window.RemoveButton()->isEnabled());
        EXPECT_FALSE(window.UpButton()->isEnabled());
        // The selection goes along with the moved host, so the second click moves the same host
        // again, from row 1 to row 2, where Down has nowhere left to go.
        QTest::mouseClick(window.DownButton(), Qt::LeftButton);
        EXPECT_EQ(HostColumn(window), QStringList({"nowhere.test", "127.0.0.1", "loop.test"}));
        QTest::mouseClick(window.DownButton(), Qt::LeftButton);
        EXPECT_EQ(HostColumn(window), QStringList({"nowhere.test", "loop.test", "127.0.0.1"}));
        EXPECT_FALSE(window.DownButton()->isEnabled());
        QTest::mouseClick(window.UpButton(), Qt::LeftButton);
        EXPECT_EQ(HostColumn(window), QStringList({"nowhere.test", "127.0.0.1", "loop.test"}));

        // The selected host's settings: its run starts again with them, the others go on.
        EXPECT_EQ(EditSettings(window, window.SettingsButton(),
                               {{watch::HostSetting::INTERVAL, "200"},
                                {watch::HostSetting::BYTES, "56"},
                                {watch::HostSetting::TTL, "64"}}),
                  nullptr);
        EXPECT_EQ(window.Hosts()[1].intervalMs, 200);
        EXPECT_EQ(window.Hosts()[1].bytes, 56);
        EXPECT_EQ(window.Hosts()[1].ttl, 64);
        // The name that does not resolve has a run too, so there are three.
        EXPECT_EQ(window.Runs().Running().size(), 3u);

        // Removing a host stops its run alone: the others go on, the same runs as before.
        const std::shared_ptr<RunSamples> kept = window.Runs().Record("127.0.0.1");
        ASSERT_NE(kept, nullptr);
        ClickRow(window, 2);
        QTest::mouseClick(window.RemoveButton(), Qt::LeftButton);
        EXPECT_EQ(window.Runs().Record("127.0.0.1"), kept);
        EXPECT_EQ(window.Runs().Record("loop.test"), nullptr);
        EXPECT_EQ(HostColumn(window), QStringList({"nowhere.test", "127.0.0.1"}));
        EXPECT_EQ(window.Runs().Running(), (std::vector<std::string>{"nowhere.test", "127.0.0.1"}));
        EXPECT_TRUE(window.StatusLine()->text().contains(u"history: ")) << window.StatusLine()->text().toStdString();
    }
    // A new window (a restart) has the same list, settings and all, and pings it again.
    WatchWindow again(nullptr, Options());
    again.Open();
    ASSERT_EQ(again.Hosts().size(), 2u);
    EXPECT_EQ(again.Hosts()[0].host, "nowhere.test");
    EXPECT_EQ(again.Hosts()[1].host, "127.0.0.1");
    // The values set through the dialog, not the start values of a new host: the settings were
    // stored along with the name.
    EXPECT_EQ(again.Hosts()[1].intervalMs, 200);
    EXPECT_EQ(again.Hosts()[1].bytes, 56);
    EXPECT_EQ(again.Hosts()[1].ttl, 64);
    EXPECT_TRUE(WaitFor([&] { return Cell(again, 1, WatchTableModel::STATE) == u"up"; }));
}

TEST_F(WatchWindowTest, DoubleClickOpensTheHostsRoundTripGraph)
{
    WatchWindow window(nullptr, Options());
    // Hosts can be added before the window is shown; their runs do not wait for Open().
    window.AddHosts({"nowhere.test", "127.0.0.1"});
    window.Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitFor([&] { return Cell(window, 1, WatchTableModel::STATE) == u"up"; }));
    QTableView* table = window.Table();
    // The click goes to the State column: a double click opens the graph from there, not just from
    // the host's name.
    const QRect cell = table->visualRect(window.Model().index(1, WatchTableModel::STATE));
    // A double click as the system delivers it: a click, then the second press.
    auto doubleClick = [&] {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    };
    doubleClick();
    RoundTripGraph* graph = window.GraphOf("127.0.0.1");
    ASSERT_NE(graph, nullptr);
    EXPECT_TRUE(graph->isVisible());
    EXPECT_EQ(graph->windowTitle(), u"Nelvar round-trip graph: 127.0.0.1");
    // It follows the host's run from the moment it opened.
    ASSERT_TRUE(WaitFor([&] {
        // Refreshed by hand on each try, so the wait does not depend on the graph's own timer. Two
        // samples show that it keeps following the run instead of holding one reading.
        graph->Refresh();
        return graph->SampleCount() >= 2;
    }));
    EXPECT_EQ(graph->LegendTexts().size(), 1);
    EXPECT_EQ(window.GraphOf("nowhere.test"), nullptr);
    // The same window comes again for the same run.
    doubleClick();
    // The pointers are compared: a second graph for the same host would be a new window.
    EXPECT_EQ(window.GraphOf("127.0.0.1"), graph);
    // Closed, it goes, and so does the run's record.
    const std::weak_ptr<RunSamples> record = window.Runs().Record("127.0.0.1");
    graph->close();
    // The window's entry must go with the graph; a stale pointer here would be used by the next
    // double click.
    ASSERT_TRUE(WaitFor([&] { return window.GraphOf("127.0.0.1") == nullptr; }));
    EXPECT_TRUE(record.expired());
    // After the record is gone, a double click has to set up a graph anew rather than find nothing
    // to show.
    doubleClick();
    EXPECT_NE(window.GraphOf("127.0.0.1"), nullptr);
}

TEST_F(WatchWindowTest, EachChangeOfStateIsOneNotificationOneEventAndHistory)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        NELVAR_SKIP_OR_FAIL(bus.why);
    // The recording service sits on the private bus under the path and name that the notifier
    // calls, so the notifications are counted without any desktop being present.
    NotificationService service(bus.address, DesktopNotifier::PATH, DesktopNotifier::SERVICE);
    ASSERT_TRUE(service.Registered()) << service.Why().toStdString();
    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.address, "client");
    ASSERT_TRUE(clientBus.isConnected());
    {
        // The window has a block of its own, so that it is gone before its bus connection is
        // closed at the end of the test.
        WatchWindow window(nullptr, Options(clientBus));
        window.AddHosts({"127.0.0.1", "silent.test", "nowhere.test"});
        // Three timeouts in a row make "down": quicker with a short interval.
        window.Open();
        ClickRow(window, 1);
        // A null result means that the dialog took the value and closed. The host's run then
        // starts again with the short interval.
        EXPECT_EQ(EditSettings(window, window.SettingsButton(), {{watch::HostSetting::INTERVAL, "100"}}), nullptr);
        ASSERT_TRUE(WaitFor([&] { return Cell(window, 1, WatchTableModel::STATE) == u"down"; }, 20000))
            << Cell(window, 1, WatchTableModel::STATE).toStdString();
        // The table can show a new state before the service has received the message, so the
        // arrival of the notifications is waited for separately.
        ASSERT_TRUE(WaitFor([&] { return service.Notifications().size() >= 2; }));
        // A wait for a count of two cannot notice a third. The extra time gives a surplus
        // notification the chance to arrive and fail the comparison below.
        QTest::qWait(1500);  // and nothing more comes: 127.0.0.1 stays up, the others stay as they are
        std::vector<std::string> summaries;
        for (const Received& one : service.Notifications())
            summaries.push_back(one.summary.toStdString());
        // The hosts change state independently of each other, so the order in which their
        // notifications arrive is not fixed.
        std::sort(summaries.begin(), summaries.end());
        EXPECT_EQ(summaries, (std::vector<std::string>{"nowhere.test: Bad host name", "silent.test is down"}));
        EXPECT_EQ(window.NotificationsSent(), 2);
        EXPECT_EQ(Cell(window, 1, WatchTableModel::LOSS), u"100.0 %");
        // The address is shown although nothing ever came back from it; it comes from the lookup
        // and does not need a reply.
        EXPECT_EQ(Cell(window, 1, WatchTableModel::ADDRESS), u"198.18.0.9");

        // The event list has every change, the first "up" too.
        QStringList lines;
        for (int i = 0; i < window.EventList()->count(); ++i)
            lines << window.EventList()->item(i)->text();
        const QString all = lines.join('\n');
        EXPECT_TRUE(all.contains(u"127.0.0.1: waiting → up")) << all.toStdString();
        EXPECT_TRUE(all.contains(u"silent.test: waiting → down (3 requests in a row without a reply)"))
            << all.toStdString();
        EXPECT_TRUE(all.contains(u"nowhere.test: waiting → Bad host name")) << all.toStdString();

        // The history has the changes and the requests; the timeline reads them.
        ASSERT_TRUE(window.History()->Flush());
        const auto changes = window.History()->Changes(0, INT64_MAX);
        // One change for each host. The first "up" is stored too, though it raised no
        // notification.
        EXPECT_EQ(changes.size(), 3u);
        ClickRow(window, 0);
        // Refreshed by hand, so that the timeline reads the newly selected host before its buckets
        // are added up.
        window.Refresh();
        int64_t sent = 0, received = 0;
        for (const watch::TimelineBucket& bucket : window.Timeline()->Buckets()) {
            sent += bucket.sent;
            received += bucket.received;
        }
        EXPECT_EQ(window.Timeline()->Host(), "127.0.0.1");
        EXPECT_GT(sent, 0);
        // Checked together with `sent` being above zero; on an empty timeline the two sums would
        // be equal as well.
        EXPECT_EQ(received, sent);
        ClickRow(window, 1);
        window.Refresh();
        int64_t lost = 0;
        for (const watch::TimelineBucket& bucket : window.Timeline()->Buckets())
            lost += bucket.sent - bucket.received;
        // The host became "down" after three requests in a row without a reply, so at least those
        // three are missing. More may have followed since, hence no exact number.
        EXPECT_GE(lost, 3);
    }
    QDBusConnection::disconnectFromBus("client");
}

TEST_F(WatchWindowTest, NoNotificationServiceIsSaidOnceAndWatchingGoesOn)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        NELVAR_SKIP_OR_FAIL(bus.why);
    // The bus is there but nobody on it takes notifications, so the call itself fails. This
    // differs from the fixture's default, which has no connection at all.
    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.address, "lonely");
    ASSERT_TRUE(clientBus.isConnected());
    {
        WatchWindow window(nullptr, Options(clientBus));
        window.AddHosts({"nowhere.test", "silent.test"});
        window.Open();
        ClickRow(window, 1);
        EXPECT_EQ(EditSettings(window, window.SettingsButton(), {{watch::HostSetting::INTERVAL, "100"}}), nullptr);
        ASSERT_TRUE(WaitFor([&] { return Cell(window, 1, WatchTableModel::STATE) == u"down"; }, 20000));
        // Time for a second complaint to show up, if there were one.
        QTest::qWait(500);
        int failures = 0;
        for (int i = 0; i < window.EventList()->count(); ++i)
            failures += window.EventList()->item(i)->text().startsWith(u"Desktop notifications failed") ? 1 : 0;
        // Both hosts reach a state that is announced, "Bad host name" and "down", so at least two
        // notifications are tried, yet the failure is listed once.
        EXPECT_EQ(failures, 1);
    }
    QDBusConnection::disconnectFromBus("lonely");
}

TEST_F(WatchWindowTest, AHungResolverHoldsUpOnlyItsOwnRow)
{
    io.hangs = "hang.test";
    WatchWindow window(nullptr, Options());
    window.AddHosts({"hang.test", "127.0.0.1"});
    // The second host comes up while the first one's lookup is still blocked, so the lookups
    // cannot be sharing one thread that works them off in turn.
    ASSERT_TRUE(WaitFor([&] { return Cell(window, 1, WatchTableModel::STATE) == u"up"; }));
    // Proves that the lookup really is stuck in Resolve(); otherwise "waiting" could merely mean
    // that it had not started.
    EXPECT_EQ(io.hanging.load(), 1);
    EXPECT_EQ(Cell(window, 0, WatchTableModel::STATE), u"waiting");
    // Removing it does not wait for its lookup.
    const auto before = std::chrono::steady_clock::now();
    ClickRow(window, 0);
    QTest::mouseClick(window.RemoveButton(), Qt::LeftButton);
    // Nothing has released the lookup yet, so a removal that waited for it would not come back at
    // all. The limit of half a second leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(HostColumn(window), QStringList({"127.0.0.1"}));
    // Wakes the blocked lookup before the window is destroyed; its thread would otherwise wait for
    // good.
    io.Release();
}

TEST_F(WatchWindowTest, ExportsWriteTheTimelinesRangeAndAFailedWriteSaysWhy)
{
    WatchWindow window(nullptr, Options());
    window.AddHosts({"127.0.0.1"});
    ASSERT_TRUE(WaitFor([&] { return Cell(window, 0, WatchTableModel::STATE) == u"up"; }));
    // Puts the samples gathered so far into the file before the timeline and the exports are asked
    // for them.
    ASSERT_TRUE(window.History()->Flush());
    ClickRow(window, 0);
    window.Refresh();

    const std::string csvPath = folder.Path() + "/out.csv";
    // The file exists already with other content; the check below that the header stands at
    // position 0 shows that the export replaced it instead of adding to it.
    std::ofstream(csvPath) << "old";
    std::vector<QString> errors;
    // The file dialog and the message box are replaced by functions, so that no modal window stops
    // the test.
    window.desktop.chooseFile = [&](QWidget*, const QString&, const QString&, const QString&) {
        return QString::fromStdString(csvPath);
    };
    window.desktop.showError = [&](QWidget*, const QString& text) { errors.push_back(text); };
    QTest::mouseClick(window.ExportCsvButton(), Qt::LeftButton);
    EXPECT_TRUE(errors.empty());
    std::stringstream csv;
    csv << std::ifstream(csvPath).rdbuf();
    // rfind() with position 0 can match nothing but the very start, so this is a "starts with"
    // that does not search the rest of the text.
    EXPECT_EQ(csv.str().rfind("time,host,address,outcome,rtt_us\r\n", 0), 0u) << csv.str();
    // Host and address are the same here, as the host was entered as a number, so the text appears
    // twice in the row.
    EXPECT_NE(csv.str().find(",127.0.0.1,127.0.0.1,reply,"), std::string::npos) << csv.str();

    const std::string jsonPath = folder.Path() + "/out.jsonl";
    window.desktop.chooseFile = [&](QWidget*, const QString&, const QString&, const QString&) {
        return QString::fromStdString(jsonPath);
    };
    QTest::mouseClick(window.ExportJsonButton(), Qt::LeftButton);
    std::stringstream json;
    json << std::ifstream(jsonPath).rdbuf();
    EXPECT_NE(json.str().find("\"host\":\"127.0.0.1\""), std::string::npos) << json.str();

    // A folder that is not there: the reason is shown, in the window and in a box.
    const std::string missing = folder.Path() + "/no-such-folder/out.csv";
    window.desktop.chooseFile = [&](QWidget*, const QString&, const QString&, const QString&) {
        return QString::fromStdString(missing);
    };
    QTest::mouseClick(window.ExportCsvButton(), Qt::LeftButton);
    // The list was not cleared in between, so a count of one also shows that the two exports
    // before it raised no error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith(u"out.csv could not be written: ")) << errors[0].toStdString();
    // Longer than the fixed words, so an actual reason follows them.
    EXPECT_GT(errors[0].size(), QStringLiteral("out.csv could not be written: ").size());
}

// An export onto a full disk (a small tmpfs, filled, in a mount namespace of this test
// process): the old file keeps its content and the reason is shown.
TEST_F(WatchWindowTest, AnExportOntoAFullDiskKeepsTheOldFile)
{
    if (geteuid() != 0)
        NELVAR_SKIP_OR_FAIL("mounting a small tmpfs for a full disk needs root");
    const std::string disk = folder.Path() + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    // The mounts are made private throughout the new namespace; if they stayed shared, the tmpfs
    // below could also appear in the machine's own mount table.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        NELVAR_SKIP_OR_FAIL(std::string("cannot make a mount namespace: ") + std::strerror(errno));
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    // Unmounts on every way out of the test, including a failed ASSERT. Declared before the
    // window, it runs after the window is gone, and MNT_DETACH takes the mount away even if a file
    // on it is still open.
    struct Unmount {
        std::string where;
        ~Unmount() { umount2(where.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string target = disk + "/out.csv";
    // Written before the disk is filled, since afterwards there would be no room for it. The
    // history file lies in the folder outside this mount and keeps working.
    std::ofstream(target) << "old";
    {
        std::ofstream filler(disk + "/filler");
        const std::string block(4096, 'x');
        // Up to 64 blocks of 4096 bytes are 256 KiB, four times what the disk holds, so it fills
        // up well before the end. The flush after each block makes the failed write visible to the
        // loop's condition.
        for (int i = 0; i < 64 && filler; ++i)
            filler << block << std::flush;
    }

    WatchWindow window(nullptr, Options());
    window.AddHosts({"127.0.0.1"});
    ASSERT_TRUE(WaitFor([&] { return Cell(window, 0, WatchTableModel::STATE) == u"up"; }));
    ASSERT_TRUE(window.History()->Flush());
    window.Refresh();
    QString reason;
    EXPECT_FALSE(window.Export(QString::fromStdString(target), false, reason));
    EXPECT_FALSE(reason.isEmpty());
    // Opens the file anew on each call, so it sees what is on the disk after the latest attempt.
    // An export that began by emptying the old file would leave it blank here.
    auto oldKept = [&] {
        std::stringstream kept;
        kept << std::ifstream(target).rdbuf();
        return kept.str() == "old";
    };
    EXPECT_TRUE(oldKept());
    // The host's round-trip graph saves the same way.
    QTableView* table = window.Table();
    const QRect cell = table->visualRect(window.Model().index(0, WatchTableModel::HOST));
    // The export above works on a window that is not shown; the double click below needs a visible
    // table.
    window.Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    RoundTripGraph* graph = window.GraphOf("127.0.0.1");
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        graph->Refresh();
        return graph->SampleCount() >= 1;
    }));
    // Emptied before each attempt, so that a text found afterwards belongs to that attempt and not
    // to the one before.
    reason.clear();
    EXPECT_FALSE(graph->SaveCsv(QString::fromStdString(target), reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(oldKept());
    reason.clear();
    EXPECT_FALSE(graph->SavePng(QString::fromStdString(target), reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(oldKept());
}

// A history file that cannot be written (another program holds its lock): watching goes
// on, the status line and the event list say that history is paused, then that it resumed.
TEST_F(WatchWindowTest, StatusLineSaysWhenHistoryPausesAndResumes)
{
    WatchWindow::Options options = Options();
    // With no time to wait for the lock, a write fails at once and the pause shows up quickly; the
    // short flush period makes the next attempt follow soon, for the pause as for the recovery.
    options.history.busyTimeoutMs = 0;
    options.history.flushPeriodUs = 100'000;
    WatchWindow window(nullptr, options);
    window.AddHosts({"127.0.0.1"});
    // The store must be open and working before the lock is taken, otherwise this would test a
    // failed opening instead of a pause.
    ASSERT_TRUE(WaitFor([&] { return window.StatusLine()->text().contains(u"history: "); }));
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(options.history.path.c_str(), &blocker), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock right away, without writing anything. A plain
    // BEGIN would take no lock until its first statement and would not block the window.
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(WaitFor([&] { return window.StatusLine()->text().contains(u"history paused: the file is in use"); }))
        << window.StatusLine()->text().toStdString();
    // Checked while the lock is still held: the state of a host must not depend on the history
    // being written.
    EXPECT_TRUE(WaitFor([&] { return Cell(window, 0, WatchTableModel::STATE) == u"up"; }));
    // Ending the transaction releases the lock, and the store has to recover by itself at a later
    // flush.
    sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    EXPECT_TRUE(WaitFor([&] { return window.StatusLine()->text().contains(u"history resumed"); }))
        << window.StatusLine()->text().toStdString();
    QStringList lines;
    for (int i = 0; i < window.EventList()->count(); ++i)
        lines << window.EventList()->item(i)->text();
    // Flushes are tried every 100 ms and may fail many times during the pause; the event list gets
    // one line for the whole pause, not one for each attempt.
    EXPECT_EQ(lines.filter(u"history paused: the file is in use").size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(u"history resumed").size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(window.History()->Flush());
}

// The timeline's spans: the buttons and the wheel move through them, from ten minutes to a year.
TEST_F(WatchWindowTest, TimelineZoomsFromMinutesToAYear)
{
    WatchWindow window(nullptr, Options());
    window.AddHosts({"127.0.0.1"});
    ClickRow(window, 0);
    WatchTimeline* timeline = window.Timeline();
    // The span's index and its length in microseconds: ten minutes, an hour, a day, 7, 30 and 365
    // days. The index is also the number in the name of the zoom button.
    const struct {
        int span;
        int64_t lengthUs;
    } cases[] = {{0, 600'000'000LL},        {1, 3'600'000'000LL},       {2, 86'400'000'000LL},
                 {3, 7 * 86'400'000'000LL}, {4, 30 * 86'400'000'000LL}, {5, 365 * 86'400'000'000LL}};
    for (const auto& c : cases) {
        auto* zoom = window.findChild<QPushButton*>(QStringLiteral("zoom%1").arg(c.span));
        ASSERT_NE(zoom, nullptr);
        QTest::mouseClick(zoom, Qt::LeftButton);
        EXPECT_EQ(timeline->SpanIndex(), c.span);
        EXPECT_EQ(timeline->ToUs() - timeline->FromUs(), c.lengthUs);
        // The buckets must fill the span exactly, without a partial one at either end, and the
        // limit of 200 keeps even a year from becoming too many columns to draw.
        EXPECT_EQ(int64_t(timeline->Buckets().size()), c.lengthUs / WatchTimeline::SPANS[c.span].bucketUs);
        EXPECT_LE(timeline->Buckets().size(), 200u);
    }
    // One notch of a wheel is 120 units; turned forward, it zooms in by one step. The loop above
    // ended at span 5, so 4 follows.
    QWheelEvent in(QPointF(10, 10), timeline->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(timeline, &in);
    EXPECT_EQ(timeline->SpanIndex(), 4);
    // The checked button must follow the wheel too, not just its own clicks.
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("zoom4"))->isChecked());
}

TEST_F(WatchWindowTest, AHostsSettingsChangeWhatItsRunSends)
{
    WatchWindow window(nullptr, Options());
    window.AddHosts({"127.0.0.1"});
    window.Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitFor([&] { return Cell(window, 0, WatchTableModel::STATE) == u"up"; }));
    // New hosts start with the main dialog's start values and an interval of a second.
    std::optional<ScriptedNamesIo::Sent> sent = io.LastSent("127.0.0.1");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->ttl, 128);
    EXPECT_EQ(sent->length, 8u + 32u);  // the ICMP header and the data

    ClickRow(window, 0);
    HostSettingsDialog* dialog = nullptr;
    QTest::mouseClick(window.SettingsButton(), Qt::LeftButton);
    dialog = window.SettingsDialog();
    ASSERT_NE(dialog, nullptr);
    // The dialog opens with the values in force. The threshold fields show the defaults but are
    // locked until the host gets thresholds of its own.
    EXPECT_EQ(dialog->Field(watch::HostSetting::INTERVAL)->text(), u"1000");
    EXPECT_EQ(dialog->Field(watch::HostSetting::BYTES)->text(), u"32");
    EXPECT_EQ(dialog->Field(watch::HostSetting::TTL)->text(), u"128");
    EXPECT_EQ(dialog->Field(watch::HostSetting::DOWN_AFTER)->text(), u"3");
    EXPECT_FALSE(dialog->OwnThresholds()->isChecked());
    EXPECT_FALSE(dialog->Field(watch::HostSetting::DOWN_AFTER)->isEnabled());
    // Closed without OK, so that the next EditSettings() starts with a new dialog.
    dialog->reject();

    // Kept until the comparison below, so that the new run's record cannot land at the same memory
    // address and look like the old one.
    const std::shared_ptr<RunSamples> before = window.Runs().Record("127.0.0.1");
    ASSERT_EQ(EditSettings(window, window.SettingsButton(),
                           {{watch::HostSetting::INTERVAL, " 200 "},
                            {watch::HostSetting::BYTES, "100"},
                            {watch::HostSetting::TTL, "9"}}),
              nullptr);
    EXPECT_EQ(window.Hosts()[0].intervalMs, 200);
    EXPECT_EQ(window.Hosts()[0].bytes, 100);
    EXPECT_EQ(window.Hosts()[0].ttl, 9);
    // The step from a stored host to the parameters of its run is checked by itself, so a failure
    // can be placed before or after it.
    const PingParameters parameters = watch::WatchParameters(window.Hosts()[0]);
    EXPECT_EQ(parameters.ttl, 9);
    EXPECT_EQ(parameters.bytes, 100);
    EXPECT_EQ(parameters.interval, 200);
    // A new run, sending with the new TTL and size.
    EXPECT_NE(window.Runs().Record("127.0.0.1"), before);
    // The last recorded send may still be the old run's for a moment, so this waits for one with
    // both new values: a TTL of 9 and 108 bytes, which are 8 of header and 100 of data.
    EXPECT_TRUE(WaitFor([&] {
        sent = io.LastSent("127.0.0.1");
        return sent && sent->ttl == 9 && sent->length == 8u + 100u;
    })) << (sent ? sent->ttl : -1)
        << " " << (sent ? sent->length : 0);
    EXPECT_TRUE(WaitFor([&] { return Cell(window, 0, WatchTableModel::STATE) == u"up"; }));

    // Thresholds alone leave the run going.
    const std::shared_ptr<RunSamples> running = window.Runs().Record("127.0.0.1");
    // The last argument checks "own thresholds", which unlocks the field before the 7 is typed.
    ASSERT_EQ(EditSettings(window, window.SettingsButton(), {{watch::HostSetting::DOWN_AFTER, "7"}}, true), nullptr);
    ASSERT_TRUE(window.Hosts()[0].thresholds);
    EXPECT_EQ(window.Hosts()[0].thresholds->downAfter, 7);
    // Own thresholds start as a copy of the defaults, so the one that was not typed keeps its 20
    // percent.
    EXPECT_EQ(window.Hosts()[0].thresholds->degradedLossPercent, 20);
    // The same record means the same run: thresholds affect how replies are judged, not what is
    // sent, so no samples need be given up for them.
    EXPECT_EQ(window.Runs().Record("127.0.0.1"), running);
}

TEST_F(WatchWindowTest, BadSettingsAreRefusedWithAMessageAndChangeNothing)
{
    WatchWindow window(nullptr, Options());
    window.AddHosts({"127.0.0.1"});
    window.Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ClickRow(window, 0);
    // A copy of the whole host, so the comparison after each case covers every setting and not
    // just the one that was typed.
    const watch::WatchedHost kept = window.Hosts()[0];
    const std::shared_ptr<RunSamples> run = window.Runs().Record("127.0.0.1");
    struct Case {
        watch::HostSetting setting;
        QString text;
        QString message;
    };
    // The message tells three faults apart: an empty field, a text that is no number, and a number
    // outside the range. "64.5" for a TTL counts as the third kind, as it is a number but not a
    // whole one; "1e3" is refused as no number.
    const Case cases[] = {
        {watch::HostSetting::TTL, "0", "TTL: 0 is out of range; enter a whole number from 1 to 255."},
        {watch::HostSetting::TTL, "300", "TTL: 300 is out of range; enter a whole number from 1 to 255."},
        {watch::HostSetting::TTL, "abc", "TTL: \"abc\" is not a number; enter a whole number from 1 to 255."},
        {watch::HostSetting::TTL, "", "TTL is empty: enter a whole number from 1 to 255."},
        {watch::HostSetting::TTL, "64.5", "TTL: 64.5 is out of range; enter a whole number from 1 to 255."},
        {watch::HostSetting::BYTES, "65501", "Data size: 65501 is out of range; enter a whole number from 0 to 65500."},
        {watch::HostSetting::BYTES, "-1", "Data size: -1 is out of range; enter a whole number from 0 to 65500."},
        {watch::HostSetting::INTERVAL, "50",
         "Interval (ms): 50 is out of range; enter a whole number from 100 to 10000."},
        {watch::HostSetting::INTERVAL, "1e3",
         "Interval (ms): \"1e3\" is not a number; enter a whole number from 100 to 10000."},
        {watch::HostSetting::DOWN_AFTER, "0",
         "Down after (timeouts in a row): 0 is out of range; enter a whole number from 1 to 1000."},
        {watch::HostSetting::LOSS_PERCENT, "101",
         "Degraded at loss (%): 101 is out of range; enter a number from 1 to 100."},
        {watch::HostSetting::AVERAGE_MS, " ", "Degraded at average (ms) is empty: enter a number from 1 to 60000."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        HostSettingsDialog* dialog =
            EditSettings(window, window.SettingsButton(), {{watch::HostSetting::TTL, "64"}, {c.setting, c.text}}, true);
        ASSERT_NE(dialog, nullptr) << "taken";
        EXPECT_EQ(dialog->Message()->text(), c.message);
        // What was typed stays, to be put right.
        EXPECT_EQ(dialog->Field(c.setting)->text(), c.text);
        // The cursor is put into the field at fault, so the user can correct it straight away.
        EXPECT_TRUE(dialog->Field(c.setting)->hasFocus());
        dialog->reject();
        EXPECT_EQ(window.Hosts()[0], kept);
        // An unchanged record shows that the refused values did not even start the run again.
        EXPECT_EQ(window.Runs().Record("127.0.0.1"), run);
    }
    // The defaults for all are checked alike.
    HostSettingsDialog* dialog = EditSettings(window, window.DefaultsButton(), {{watch::HostSetting::TTL, "0"}});
    ASSERT_NE(dialog, nullptr);
    // The defaults have nothing to override, so the box is hidden and the threshold fields can be
    // edited without it.
    EXPECT_FALSE(dialog->OwnThresholds()->isVisible());
    EXPECT_TRUE(dialog->Field(watch::HostSetting::DOWN_AFTER)->isEnabled());
    EXPECT_EQ(dialog->Message()->text(), u"TTL: 0 is out of range; enter a whole number from 1 to 255.");
    dialog->reject();
    EXPECT_EQ(window.NewHostSettings().ttl, 128);
}

TEST_F(WatchWindowTest, OwnThresholdsAndTheDefaultsDecideDegradedAndDown)
{
    // Added before the window exists, as the runs read these tables without a lock.
    io.names["quiet.test"] = {"198.18.0.10"};
    io.silent.push_back("198.18.0.10");
    {
        WatchWindow window(nullptr, Options());
        window.AddHosts({"silent.test"});
        window.Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ClickRow(window, 0);
        // Its own: never down within the test, degraded at half of the requests lost.
        ASSERT_EQ(EditSettings(window, window.SettingsButton(),
                               {{watch::HostSetting::INTERVAL, "100"},
                                {watch::HostSetting::DOWN_AFTER, "1000"},
                                {watch::HostSetting::LOSS_PERCENT, "50"}},
                               true),
                  nullptr);
        // New hosts: quicker, another size and TTL, down after four.
        ASSERT_EQ(EditSettings(window, window.DefaultsButton(),
                               {{watch::HostSetting::INTERVAL, "100"},
                                {watch::HostSetting::BYTES, "56"},
                                {watch::HostSetting::TTL, "7"},
                                {watch::HostSetting::DOWN_AFTER, "4"}}),
                  nullptr);
        TypeAndAdd(window, QStringLiteral("quiet.test"), true);
        ASSERT_EQ(window.Hosts().size(), 2u);
        EXPECT_EQ(window.Hosts()[1].intervalMs, 100);
        EXPECT_EQ(window.Hosts()[1].bytes, 56);
        EXPECT_EQ(window.Hosts()[1].ttl, 7);
        // Without a set of its own the host is judged by the defaults. They are not copied into
        // it, so a later change of the defaults would reach it too.
        EXPECT_FALSE(window.Hosts()[1].thresholds);
        ASSERT_TRUE(WaitFor(
            [&] {
                return Cell(window, 0, WatchTableModel::STATE) == u"degraded" &&
                       Cell(window, 1, WatchTableModel::STATE) == u"down";
            },
            20000))
            << EventLines(window).join('\n').toStdString();
        const QString all = EventLines(window).join('\n');
        // The text stops after the 100, so the check does not depend on how the rest of the reason
        // is worded.
        EXPECT_TRUE(all.contains(u"silent.test: waiting → degraded (loss 100"));
        EXPECT_TRUE(all.contains(u"quiet.test: waiting → down (4 requests in a row without a reply)"))
            << all.toStdString();
        // The end state alone would not show whether the host had been "down" for a moment; the
        // list of events does.
        EXPECT_FALSE(all.contains(u"silent.test: degraded → down"));
        // The address swallows its requests, but they are recorded before that, so the TTL and
        // size taken over from the new-host settings can be checked on what was sent.
        const std::optional<ScriptedNamesIo::Sent> sent = io.LastSent("198.18.0.10");
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->ttl, 7);
        EXPECT_EQ(sent->length, 8u + 56u);
    }
    // Remembered: the host's own, the defaults and what new hosts get.
    WatchWindow again(nullptr, Options());
    ASSERT_EQ(again.Hosts().size(), 2u);
    ASSERT_TRUE(again.Hosts()[0].thresholds);
    EXPECT_EQ(again.Hosts()[0].thresholds->degradedLossPercent, 50);
    EXPECT_EQ(again.Hosts()[0].thresholds->downAfter, 1000);
    EXPECT_EQ(again.DefaultThresholds().downAfter, 4);
    EXPECT_EQ(again.NewHostSettings().intervalMs, 100);
    EXPECT_EQ(again.NewHostSettings().bytes, 56);
    EXPECT_EQ(again.NewHostSettings().ttl, 7);
}

// A row dragged in the table, as the view delivers the drop.
void DragRow(WatchWindow& window, int row, QPoint to, const QMimeData* foreign = nullptr)
{
    QTableView* table = window.Table();
    // mimeData() returns an object that the caller owns. It must live until the drop was handled,
    // as the events carry just a pointer to it; foreign data stays with its owner.
    std::unique_ptr<QMimeData> data(foreign ? nullptr : window.Model().mimeData({window.Model().index(row, 0)}));
    const QMimeData* carried = foreign ? foreign : data.get();
    QDragEnterEvent enter(to, Qt::MoveAction, carried, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(to, Qt::MoveAction, carried, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &move);
    QDropEvent drop(to, Qt::MoveAction, carried, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &drop);
    QApplication::processEvents();
}

TEST_F(WatchWindowTest, RowsDraggedToAnotherPlaceStayThereAcrossARestart)
{
    {
        WatchWindow window(nullptr, Options());
        window.AddHosts({"nowhere.test", "127.0.0.1", "loop.test", "silent.test"});
        window.Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTableView* table = window.Table();
        EXPECT_TRUE(table->dragEnabled());
        // Works the rectangle out at each call, so it holds for the rows as they stand after the
        // drag before.
        auto rect = [&](int row) { return table->visualRect(window.Model().index(row, WatchTableModel::HOST)); };
        // Onto a row further down: it takes that row's place.
        DragRow(window, 0, rect(2).center());
        EXPECT_EQ(HostColumn(window), QStringList({"127.0.0.1", "loop.test", "nowhere.test", "silent.test"}));
        // The dragged host stays selected at its new place, so the Up and Down buttons would go on
        // with the same host.
        EXPECT_EQ(window.Table()->currentIndex().row(), 2);
        // Onto the upper edge of a row: before it.
        DragRow(window, 3, rect(1).topLeft() + QPoint(5, 1));
        EXPECT_EQ(HostColumn(window), QStringList({"127.0.0.1", "silent.test", "loop.test", "nowhere.test"}));
        // Below the last row: to the end.
        DragRow(window, 0, QPoint(5, rect(3).bottom() + 20));
        EXPECT_EQ(HostColumn(window), QStringList({"silent.test", "loop.test", "nowhere.test", "127.0.0.1"}));
        // Something else dropped (text from another program) changes nothing.
        QMimeData text;
        // The text is the name of a listed host, so a drop that went by the text alone would move
        // that row.
        text.setText(QStringLiteral("nowhere.test"));
        DragRow(window, 0, rect(0).center(), &text);
        EXPECT_EQ(HostColumn(window), QStringList({"silent.test", "loop.test", "nowhere.test", "127.0.0.1"}));
        // Moving rows about leaves four runs, one for each host; none is lost or doubled.
        EXPECT_EQ(window.Runs().Running().size(), 4u);
    }
    WatchWindow again(nullptr, Options());
    EXPECT_EQ(HostColumn(again), QStringList({"silent.test", "loop.test", "nowhere.test", "127.0.0.1"}));
}

// Counts the calls instead of making a noise, so silence can be checked as well as sound.
class CountingSound : public AlertSound {
public:
    void Play() override { ++played; }
    int played = 0;
};

TEST_F(WatchWindowTest, SoundOnAChangeOfStateIsOffUntilCheckedAndRemembered)
{
    CountingSound sound;
    // The three windows share the counter and the history file; `sound` is declared first and
    // outlives them.
    auto options = [&] {
        WatchWindow::Options o = Options();
        o.sound = &sound;
        return o;
    };
    {
        WatchWindow window(nullptr, options());
        window.Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_FALSE(window.SoundBox()->isChecked());
        window.AddHosts({"nowhere.test"});
        // A change that would sound if the box were checked, so the zero below is down to the box
        // and not to a lack of events.
        ASSERT_TRUE(WaitFor([&] { return Cell(window, 0, WatchTableModel::STATE) == u"Bad host name"; }));
        QApplication::processEvents();
        EXPECT_EQ(sound.played, 0);
        QTest::mouseClick(window.SoundBox(), Qt::LeftButton);
        ASSERT_TRUE(window.SoundBox()->isChecked());
        // The first "up" of a new host stays quiet, as its notification does; a bad name sounds.
        window.AddHosts({"127.0.0.1", "gone.test"});
        ASSERT_TRUE(WaitFor([&] {
            return Cell(window, 1, WatchTableModel::STATE) == u"up" &&
                   Cell(window, 2, WatchTableModel::STATE) == u"Bad host name";
        }));
        // Both changes are in the table by now; the wait would let a wrong second sound arrive
        // before the count is compared.
        QTest::qWait(200);
        EXPECT_EQ(sound.played, 1);
    }
    {
        // The second window shows that "on" was remembered and then switches it off, so the third
        // can show that "off" is stored as well, rather than merely being the start value.
        WatchWindow window(nullptr, options());
        EXPECT_TRUE(window.SoundBox()->isChecked());
        QTest::mouseClick(window.SoundBox(), Qt::LeftButton);
    }
    WatchWindow window(nullptr, options());
    EXPECT_FALSE(window.SoundBox()->isChecked());
}

// The main dialog's window menu opens it, and the program's --watch hosts join its list.
TEST(WatchFromTheMainDialog, WindowMenuEntryAndHostsAtStart)
{
    CNelvarDlg dialog;
    // The system's network: loopback only.
    dialog.watchAtStart = std::vector<std::string>{"127.0.0.1"};
    QtDialogHost& host = QtHostOf(dialog);
    host.Create();
    ASSERT_NE(host.Watch(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return host.Watch()->isVisible(); }));
    // The watch window belongs to the main dialog, so Qt destroys it together with the dialog.
    EXPECT_EQ(host.Watch()->parentWidget(), &host);
    ASSERT_EQ(host.Watch()->Hosts().size(), 1u);
    EXPECT_EQ(host.Watch()->Hosts()[0].host, "127.0.0.1");
    host.Watch()->close();
    // Closing must clear the host's pointer, otherwise the menu entry below would act on a window
    // that is gone.
    ASSERT_TRUE(WaitFor([&] { return host.Watch() == nullptr; }));

    QMenu* menu = host.CreateWindowMenu();
    QAction* entry = nullptr;
    // The entry is found by its command number and not by its caption, so rewording the menu does
    // not break the test.
    for (QAction* action : menu->actions())
        if (action->data().toUInt() == uint32_t(IDM_WATCH))
            entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    delete menu;
    ASSERT_NE(host.Watch(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return host.Watch()->isVisible(); }));
    EXPECT_EQ(host.Watch()->windowTitle(), u"Nelvar watch");
    // Remembered from the first opening.
    ASSERT_EQ(host.Watch()->Hosts().size(), 1u);
    host.EndDialog(IDCANCEL);
}

// A network of this process alone, with its loopback up: nothing the runs send can leave,
// and other jobs' ICMP on a shared machine cannot use up the kernel's ICMP rate limit
// (icmp_msgs_per_sec) that our loopback replies share with them. Root only; the tests that
// need the network skip without root anyway.
void PrivateLoopback()
{
    // When the namespace cannot be made, nothing is reported and the tests run on the machine's
    // own loopback instead.
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return;
    // Used for nothing but the ioctl calls, which need some socket to address the interface
    // through.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    // The structure starts out zeroed and the last byte is left alone, so the name is terminated
    // whatever its length.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    if (fd >= 0)
        close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come first: unshare() moves the calling thread alone, and later threads inherit the
    // network of the thread that starts them. A thread or socket made earlier would stay in the
    // old network.
    PrivateLoopback();
    // Has to be set before QApplication, which picks its platform when it is constructed. The 0
    // leaves a value from outside in place, so the windows can be watched on a real screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The history file of this process only: $XDG_DATA_HOME in a folder of its own.
    ScratchFolder data("watch-data");
    // Here an existing value is overwritten, so that a test run cannot touch the user's own list
    // of watched hosts. `data` stays in scope until the tests are done.
    if (!data.Path().empty())
        setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    // Qt removes the arguments it knows from argc and argv, and GoogleTest then takes its own from
    // what is left.
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
