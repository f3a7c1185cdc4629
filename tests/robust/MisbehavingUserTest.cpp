// A user who presses Ping/Stop a thousand times at random and closes the window at random
// moments of a run, on the real dialog (headless) and a paced scripted network. Never two
// workers, never a crash or a hang, and every run's lines form a whole block in order.
// The random sequences are seeded; the seed is printed, and NELVAR_SEED repeats one.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

#include "dialog/CNelvarDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "platform/TextCodec.h"
#include "platform/qt/Controls.h"
#include "res/Resource.h"
#include "tests/dialog/GuiTestSupport.h"
#include "tests/robust/ReportCheck.h"
#include "tests/support/FakeEngineIo.h"

namespace {

constexpr const char* TARGET = "198.18.0.1";

// Counts the workers that are between their first and their last call on the network:
// the resolve at the start of a run and the socket's close at its end.
class CountingIo : public FakeEngineIo {
public:
    ResolveResult Resolve(const std::string& host, AddressFamily family) override
    {
        const int inside = ++active;
        int seen = most.load();
        while (inside > seen && !most.compare_exchange_weak(seen, inside)) {
        }
        ++runs;
        return FakeEngineIo::Resolve(host, family);
    }
    void CloseSocket(SocketHandle fd) override
    {
        FakeEngineIo::CloseSocket(fd);
        --active;
    }
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    std::atomic<int> runs{0};
};

// The process's threads, leaving out Qt's global pool: its idle helpers (started by Qt
// itself, at most one a core) linger for half a minute and are none of ours.
int Threads()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            char name[64] = "";
            std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm").getline(name, sizeof name);
            count += std::string(name) != "Thread (pooled)";
        }
        closedir(tasks);
    }
    return count;
}

uint32_t Seed()
{
    const char* given = std::getenv("NELVAR_SEED");
    const uint32_t seed = given ? uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u (NELVAR_SEED=%u repeats this sequence)\n", seed, seed);
    return seed;
}

QMessageBox* OpenBox()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() ? box : nullptr;
}

void ExpectWholeRuns(const QString& log, int count, int expectedRuns)
{
    int runs = 0;
    const std::string fault =
        robust::CheckRunBlocks(robust::SplitLines(WideToAnsi(ToU16String(log))), TARGET, count, runs);
    EXPECT_EQ(fault, "") << log.toStdString();
    EXPECT_EQ(runs, expectedRuns);
}

// Shows the dialog with a run setting that makes every phase last a few milliseconds.
void Prepare(CNelvarDlg& dialog, CountingIo& network, const char16_t* count)
{
    network.pace = 1.0;
    network.AddPeer(TARGET, FakePeer{5});
    dialog.threadContext.io = &network;
    dialog.Create();
    dialog.SetDlgItemText(IDC_HOST, u"198.18.0.1");
    dialog.SetDlgItemText(IDC_COUNT, count);
    dialog.SetDlgItemText(IDC_INTERVAL, u"10");
}

TEST(MisbehavingUser, AThousandRandomPingStopPressesNeverMakeTwoWorkers)
{
    std::mt19937 random(Seed());
    CountingIo network;
    CNelvarDlg dialog;
    Prepare(dialog, network, u"4");
    auto* ping = qobject_cast<QPushButton*>(QtWidget(dialog, IDC_PING));
    BoxAnswerer answer(3);  // "Finished!" of the runs that are let finish
    Pump(50);
    const int idleThreads = Threads();

    int mostThreads = 0;
    std::uniform_int_distribution<int> pause(0, 40);
    std::bernoulli_distribution longWait(0.03);
    for (int press = 0; press < 1000; ++press) {
        // A user cannot press the dialog's button while its "Finished!" box is up.
        WaitUntil([] { return OpenBox() == nullptr; }, 5000);
        ping->click();
        const int ms = longWait(random) ? 700 : pause(random);
        QElapsedTimer waited;
        waited.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            mostThreads = std::max(mostThreads, Threads());
        } while (waited.elapsed() < ms);
    }
    if (dialog.running.load() != 0)
        ping->click();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }, 10000)) << "the last worker did not end";
    Pump(20);

    EXPECT_EQ(network.most.load(), 1) << "two workers ran at once";
    EXPECT_EQ(network.active.load(), 0);
    EXPECT_LE(mostThreads, idleThreads + 1) << "more than one thread beyond the idle dialog's";
    // The last worker's thread leaves the list a moment after its body has ended.
    EXPECT_TRUE(WaitUntil([&] { return Threads() <= idleThreads; }, 10000)) << Threads() << " against " << idleThreads;
    EXPECT_EQ(network.OpenSockets(), 0);
    EXPECT_GT(network.runs.load(), 20) << "the presses started few runs";
    ExpectWholeRuns(ToQString(dialog.GetDlgItemText(IDC_OUTPUT)), 4, network.runs.load());
    EXPECT_EQ(dialog.running.load(), 0);
    EXPECT_EQ(ToQString(dialog.GetDlgItemText(IDC_PING)), u"Ping");
    for (int input : RUN_INPUTS)
        EXPECT_TRUE(QtWidget(dialog, input)->isEnabled()) << input;
}

enum class Moment { Probe, StatisticsPause, FinishedOpen, SaveDialogOpen };

std::string MomentName(const testing::TestParamInfo<Moment>& info)
{
    const char* names[] = {"DuringAProbe", "DuringTheStatisticsPause", "WhileFinishedIsOpen",
                           "WhileTheSaveDialogIsOpen"};
    return names[int(info.param)];
}

class ClosingAtRandom : public testing::TestWithParam<Moment> {};

// Thirteen closes at each of four moments, each a little later or earlier at random. The
// window goes once "Bye!" is dismissed; a worker still finishing then ends by itself. When
// its last line made it into the box before that, its report is whole.
TEST_P(ClosingAtRandom, EndsWithByeAndLeavesNoWorkerBehind)
{
    const Moment moment = GetParam();
    std::mt19937 random(Seed());
    std::uniform_int_distribution<int> jitter(0, 120);
    int threadsAfterFirst = 0;
    for (int round = 0; round < 13; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CountingIo network;
        CNelvarDlg dialog;
        Prepare(dialog, network, moment == Moment::Probe ? u"1000" : u"2");
        if (moment == Moment::Probe)
            network.AddPeer(TARGET, FakePeer{60});
        const int delay = jitter(random);
        dialog.OnPingStop();

        QStringList boxes;
        bool closed = false;
        bool saving = false;
        bool strayChooser = false;
        QElapsedTimer since;  // since the moment began
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            const QString log = ToQString(dialog.GetDlgItemText(IDC_OUTPUT));
            QMessageBox* box = OpenBox();
            if (box && box->text() == u"Bye!") {
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
                return;
            }
            if (closed) {
                // A save dialog still open once the window has said goodbye is cancelled,
                // as its user would: the window cannot end under it.
                auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (chooser && !boxes.isEmpty()) {
                    strayChooser = true;
                    chooser->reject();
                }
                return;
            }
            bool now = false;
            switch (moment) {
            case Moment::Probe:
                now = log.contains("Pinging");
                break;
            case Moment::StatisticsPause:
                now = log.contains("\tPackets:");
                break;
            case Moment::FinishedOpen:
                now = box && box->text() == u"Finished!";
                break;
            case Moment::SaveDialogOpen:
                if (!saving && log.contains("Reply from")) {
                    // Save pressed during the run; the file dialog's loop runs from a timer
                    // of its own, so that this one goes on firing.
                    saving = true;
                    QTimer::singleShot(0, &QtHostOf(dialog), [&] { dialog.OnSave(); });
                    return;
                }
                if (saving && box && box->text() == u"Finished!") {
                    // The run ended while the save dialog was opening (a slow machine, a
                    // sanitizer build) and its box came over it: dismissed, as its user would,
                    // and the save dialog is the one open again.
                    box->button(QMessageBox::Ok)->click();
                    return;
                }
                now = saving && qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr;
                break;
            }
            if (!now)
                return;
            if (!since.isValid())
                since.start();
            // The statistics pause lasts 500 ms: close somewhere inside it.
            const int wait = moment == Moment::StatisticsPause ? delay * 3 : delay;
            if (since.elapsed() >= wait) {
                closed = true;
                QTimer::singleShot(0, &QtHostOf(dialog), [&] { QtHostOf(dialog).close(); });
            }
        });
        user.start(2);
        const bool ended = WaitUntil([&] { return !QtHostOf(dialog).isVisible() && !dialog.HasWorker(); }, 15000);
        Pump(5);
        user.stop();
        EXPECT_FALSE(strayChooser) << "round " << round << ": the save dialog outlived the window's Bye!";
        ASSERT_TRUE(ended) << "the window did not end (hang)";
        EXPECT_TRUE(closed);
        EXPECT_EQ(boxes, QStringList{"Bye!"});
        EXPECT_EQ(QtHostOf(dialog).result(), IDCANCEL);
        EXPECT_EQ(network.most.load(), 1);
        EXPECT_EQ(network.OpenSockets(), 0);
        // The run control's word that its worker has ended (waited for above), and the
        // network's: no worker is between its first and its last call.
        EXPECT_FALSE(dialog.HasWorker());
        EXPECT_EQ(network.active.load(), 0) << "a worker is still running";
        const QString log = ToQString(dialog.GetDlgItemText(IDC_OUTPUT));
        if (log.endsWith(QStringLiteral("\r\nUser canceled\r\n")))
            ExpectWholeRuns(log, moment == Moment::Probe ? 1000 : 2, 1);
        // Qt starts its own helper threads with the first dialogs; from then on none may pile up.
        if (round == 0)
            threadsAfterFirst = Threads();
    }
    // A worker whose body has ended still needs a moment to leave the thread list (under
    // load, more): wait for that. One that never ends stays, and fails this.
    EXPECT_TRUE(WaitUntil([&] { return Threads() <= threadsAfterFirst; }, 10000))
        << "a thread was left behind: " << Threads() << " against " << threadsAfterFirst;
}

INSTANTIATE_TEST_SUITE_P(Moments, ClosingAtRandom,
                         testing::Values(Moment::Probe, Moment::StatisticsPause, Moment::FinishedOpen,
                                         Moment::SaveDialogOpen),
                         MomentName);

}  // namespace
