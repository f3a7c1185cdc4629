// The watch window with many hosts at once (500 by default, one request a second each, on
// loopback: 127.0.0.1 and up, which the kernel answers): the interface thread's CPU share
// in steady state, and the time of one frame of the table (a refresh of the rows and a
// repaint of the whole view). The history goes to a folder of this process, removed at the
// end. Run as root (or with the file capability), as the program starts.
//   bench_watch_window [HOSTS] [SECONDS]
#include "platform/qt/WatchWindow.h"

#include "engine/Startup.h"

#include <QApplication>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <ftw.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::string LoopbackAddress(int n)
{
    // 127.0.0.1, 127.0.0.2, ... 127.0.1.0, ...: every one answered by the kernel.
    const int value = n + 1;
    return "127.0." + std::to_string(value / 256) + "." + std::to_string(value % 256);
}

// A network of this process alone, its loopback up: other jobs' ICMP on a shared machine
// then cannot spend the kernel's ICMP rate limit that our 500 replies a second share.
void PrivateLoopback()
{
    if (unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET), measuring on the machine's loopback");
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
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
    PrivateLoopback();
    if (const int error = TakeStartupSockets(NELVAR_PROBE_BUILD_PATH)) {
        std::fprintf(stderr, "cannot give up privileges: %d\n", error);
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int hostCount = argc > 1 ? std::atoi(argv[1]) : 500;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/nelvar-bench-watchwin-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return 1;
    QApplication application(argc, argv);

    int status = 0;
    {
        WatchWindow::Options options;
        options.history.path = folder + "/history.sqlite";
        options.bus = QDBusConnection("none");
        WatchWindow window(nullptr, options);
        std::vector<std::string> hosts;
        for (int i = 0; i < hostCount; ++i)
            hosts.push_back(LoopbackAddress(i));
        window.AddHosts(hosts);
        window.resize(1000, 900);
        window.Open();

        // Warm up: every run resolved and answered, the rows full.
        // A loop of its own: quitting the application would close (and delete) the window.
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();

        const double threadBefore = ThreadCpuSeconds();
        const double processBefore = ProcessCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double thread = ThreadCpuSeconds() - threadBefore;
        const double process = ProcessCpuSeconds() - processBefore;

        // One frame: the rows read and the whole view painted, as the timer's tick does.
        std::vector<double> frames;
        for (int i = 0; i < 50; ++i) {
            const auto start = std::chrono::steady_clock::now();
            window.Refresh();
            window.Table()->viewport()->repaint();
            frames.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(frames.begin(), frames.end());
        int up = 0;
        for (int row = 0; row < window.Model().rowCount(); ++row)
            up += window.Model().index(row, WatchTableModel::STATE).data().toString() == u"up" ? 1 : 0;
        const watch::HistoryStatus history = window.History()->Status();
        std::printf("hosts %d (%d up), %.1f s measured\n", hostCount, up, wall);
        std::printf("interface thread: %.2f %% of a core\n", 100.0 * thread / wall);
        std::printf("whole process:    %.2f %% of a core\n", 100.0 * process / wall);
        std::printf("frame (refresh + repaint of the table): median %.2f ms, max %.2f ms\n", frames[frames.size() / 2],
                    frames.back());
        std::printf("history: %llu written, %zu queued, %llu dropped\n",
                    static_cast<unsigned long long>(history.written), history.queued,
                    static_cast<unsigned long long>(history.dropped));
        status = up == hostCount ? 0 : 1;
    }
    nftw(
        folder.c_str(), [](const char* one, const struct stat*, int, struct FTW*) { return remove(one); }, 16,
        FTW_DEPTH | FTW_PHYS);
    return status;
}
