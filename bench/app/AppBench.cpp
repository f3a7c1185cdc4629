// nelvar-bench-app: figures of the real main dialog (CNelvarDlg), each printed as a "ROW"
// line (see bench/run/RunBench.cpp):
//   shown NANOSECONDS  start-up: shows the dialog and prints when it is on the screen
//                      (run by nelvar-bench-startup, see ShownStamp.h)
//   stop SAMPLES       Stop latency: runs towards 127.0.0.1 with interval 10000, and
//                      while the worker waits between requests presses Stop with a mouse
//                      click; times the click (its release reaching the button) to the
//                      worker's wait returning (stamped by an EngineIo that forwards to
//                      the system's) and to the button reading "Ping". Needs a raw socket (root or cap_net_raw).
//   memory LINES       peak resident memory (VmHWM) of a run whose report reaches LINES
//                      lines, through the real worker and the real output box, on a
//                      scripted network that echoes every request at once on a virtual
//                      clock (a real interval-0 run is held to one request a millisecond
//                      tick, which would take many minutes for a million lines). The
//                      dialog is built and shown, then hidden for the run.
//   record LINES       peak resident memory of the round-trip graph's record (RunSamples)
//                      alone, fed LINES requests as the memory run makes them: its share
//                      of the memory figure above, so that the report's own bytes a line show.
//   rate COUNT [CLI]   requests a second at interval 0 through the shown window: after the
//                      programs' start-up step, the real worker to 127.0.0.1 through the
//                      probe helper (or a datagram socket where the range allows), every
//                      reply written to the shown output box; timed from the first request
//                      sent to the last (the statistics' pause after the run is not a request).
//                      With the path of nelvar-cli, also the CPU a request costs the whole
//                      process (every thread) in each: the window's from its first request
//                      to its last; the command line's as the difference between a run of
//                      COUNT requests and one of COUNT / 10 (so that its start and end drop
//                      out), its report going to /dev/null.
//   graph COUNT [scripted]
//                      memory with the round-trip graph open: COUNT requests at interval 0
//                      to 127.0.0.1 through the real worker on a raw socket (root or
//                      cap_net_raw), the graph opened from the window menu before the run
//                      and shown throughout, then Clear: the resident memory (VmRSS) a
//                      request grew by, its peak (VmHWM), and VmRSS after Clear against the
//                      window before the run. With `scripted`, on the instant network of the
//                      memory figure instead (minutes become seconds; the main window hidden).
// Runs headless with QT_QPA_PLATFORM=offscreen, or on any display.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ShownStamp.h"
#include "dialog/CNelvarDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "platform/qt/RoundTripGraph.h"
#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/Startup.h"
#include "engine/StopSignal.h"
#include "run/RunSamples.h"
#include "res/Resource.h"
#include "tests/support/RunEventMaker.h"

namespace {

using benchapp::MonotonicNs;

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void Row(const std::string& figure, const std::string& nelvar, const std::string& reference,
         const std::string& referenceFigure, const std::string& comparison)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), nelvar.c_str(), reference.c_str(), referenceFigure.c_str(),
                comparison.c_str());
    std::fflush(stdout);
}

// Processes events until `done` holds or `timeoutMs` has passed; false on timeout.
template <class Done>
bool PumpUntil(Done done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

long long ProcessCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The same, but sleeping in the event loop as the application does between events (the
// loop above never sleeps, and would be counted in a figure of the window's CPU); looks
// every 20 ms.
template <class Done>
bool WaitUntil(Done done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    look.start(20);
    if (!done())
        loop.exec();
    return done();
}

QAbstractButton* PingButton(CNelvarDlg& dialog)
{
    return qobject_cast<QAbstractButton*>(QtWidget(dialog, IDC_PING));
}

// --- start-up --------------------------------------------------------------------

int Shown(int argc, char** argv, long long launched)
{
    benchapp::ShownStamp stamp(launched);
    QApplication application(argc, argv);
    application.installEventFilter(&stamp);
    QApplication::setWindowIcon(QtLoadIcon(IDR_MAINFRAME));
    CNelvarDlg dialog;
    dialog.Create();
    return application.exec();
}

// --- Stop latency ----------------------------------------------------------------

// The system's calls, with the waits between requests counted and the moment a wait
// returns because of the stop stamped.
class StampingIo : public EngineIo {
public:
    // Requests sent, and when the first and the last went out.
    std::atomic<int> sends{0};
    std::atomic<long long> firstSendNs{0};
    std::atomic<long long> lastSendNs{0};
    // The process's CPU time (every thread) when the first and the last went out (the last
    // being the one that fills sendTimesNs).
    std::atomic<long long> firstSendCpuNs{0};
    std::atomic<long long> lastSendCpuNs{0};
    // The sending thread's own share.
    std::atomic<long long> firstSendThreadNs{0};
    std::atomic<long long> lastSendThreadNs{0};
    // When each request went out, for as many as this holds (sized before the run).
    std::vector<long long> sendTimesNs;

public:
    uint32_t TickCount() override { return system.TickCount(); }
    uint64_t MonotonicMicros() override { return system.MonotonicMicros(); }
    void Sleep(uint32_t ms) override { system.Sleep(ms); }
    uint16_t RandomIdentifier() override { return system.RandomIdentifier(); }
    ResolveResult Resolve(const std::string& host, AddressFamily family) override
    {
        return system.Resolve(host, family);
    }
    SocketHandle OpenSocket(AddressFamily family, int& error) override { return system.OpenSocket(family, error); }
    int SetOption(SocketHandle socket, SocketOption option, int32_t value) override
    {
        return system.SetOption(socket, option, value);
    }
    SendOutcome SendTo(SocketHandle socket, const void* data, size_t length, const NetAddress& to, int& error) override
    {
        const long long now = MonotonicNs();
        const int sent = sends.fetch_add(1);
        // The CPU clocks are system calls (the process's sums every thread): read at the
        // first and at the last request only, so that the figure does not count them.
        const bool first = sent == 0;
        const bool last = size_t(sent) + 1 == sendTimesNs.size();
        if (first || last) {
            const long long cpu = ProcessCpuNs();
            timespec thread{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
            const long long threadNs = static_cast<long long>(thread.tv_sec) * 1000000000LL + thread.tv_nsec;
            (first ? firstSendCpuNs : lastSendCpuNs).store(cpu);
            (first ? firstSendThreadNs : lastSendThreadNs).store(threadNs);
        }
        if (first)
            firstSendNs.store(now);
        lastSendNs.store(now);
        if (size_t(sent) < sendTimesNs.size())
            sendTimesNs[size_t(sent)] = now;
        return system.SendTo(socket, data, length, to, error);
    }
    WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error) override
    {
        if (socket == INVALID_SOCKET_HANDLE)
            intervalWaits.fetch_add(1);
        const WaitOutcome outcome = system.Wait(socket, stop, untilTick, error);
        if (outcome == WAIT_STOP)
            stopSeenNs.store(MonotonicNs());
        return outcome;
    }
    long Receive(SocketHandle socket, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override
    {
        return system.Receive(socket, buffer, capacity, meta, error);
    }
    void CloseSocket(SocketHandle socket) override { system.CloseSocket(socket); }

    std::atomic<int> intervalWaits{0};
    std::atomic<long long> stopSeenNs{0};

private:
    EngineIo& system = SystemEngineIo();
};

// Stamps the moment a mouse release reaches the button, before the button acts on it:
// the press that a user makes is complete then, and the click is handled from there.
class ReleaseStamp : public QObject {
public:
    std::atomic<long long> releasedNs{0};

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            releasedNs.store(MonotonicNs());
        return false;
    }
};

struct Spread {
    double median = 0, worst = 0;
};

Spread SpreadOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

int StopLatency(int argc, char** argv, int samples)
{
    QApplication application(argc, argv);
    CNelvarDlg dialog;
    StampingIo io;
    dialog.threadContext.io = &io;
    dialog.Create();
    dialog.SetDlgItemText(IDC_HOST, u"127.0.0.1");
    dialog.SetDlgItemText(IDC_COUNT, u"1000");
    dialog.SetDlgItemText(IDC_INTERVAL, u"10000");
    QAbstractButton* button = PingButton(dialog);
    ReleaseStamp release;
    button->installEventFilter(&release);

    std::vector<double> toWorker, toButton;
    for (int i = 0; i < samples; ++i) {
        const int waitsBefore = io.intervalWaits.load();
        QTest::mouseClick(button, Qt::LeftButton);
        // The first reply is in and the worker waits out its interval.
        if (!PumpUntil([&] { return io.intervalWaits.load() > waitsBefore; }, 5000)) {
            std::fprintf(stderr, "nelvar-bench-app: the run did not reach its interval wait:\n%s\n",
                         QString::fromStdU16String(dialog.GetDlgItemText(IDC_OUTPUT)).toUtf8().constData());
            return 1;
        }
        PumpUntil([] { return false; }, 5);  // well inside the wait
        io.stopSeenNs.store(0);
        QTest::mouseClick(button, Qt::LeftButton);
        PumpUntil([&] { return button->text() == QStringLiteral("Ping"); }, 5000);
        const long long pingShown = MonotonicNs();
        const long long pressed = release.releasedNs.load();
        if (!PumpUntil([&] { return io.stopSeenNs.load() != 0; }, 5000)) {
            std::fprintf(stderr, "nelvar-bench-app: the worker did not leave its wait\n");
            return 1;
        }
        toWorker.push_back(double(io.stopSeenNs.load() - pressed) / 1e3);
        toButton.push_back(double(pingShown - pressed) / 1e3);
        // Statistics, the 500 ms pause, "User canceled": wait for the worker's end.
        PumpUntil([&] { return !dialog.HasWorker(); }, 5000);
    }
    const Spread worker = SpreadOf(toWorker);
    const Spread shown = SpreadOf(toButton);
    const std::string n = std::to_string(samples);
    Row("Stop click to worker leaving its wait (" + n + " runs)",
        Format("median %.0f us, worst %.0f us", worker.median, worker.worst), "-", "-", "-");
    Row("Stop click to button reading \"Ping\" (" + n + " runs)",
        Format("median %.0f us, worst %.0f us", shown.median, shown.worst), "-", "-", "-");
    return 0;
}

// --- memory of a long report -----------------------------------------------------

// Answers every echo request at once from the address it was sent to; time moves only when
// the engine waits or sleeps. Keeps nothing but the last request.
class InstantEchoIo : public EngineIo {
public:
    uint32_t TickCount() override { return now.load(); }
    void Sleep(uint32_t ms) override { now.fetch_add(ms); }
    uint16_t RandomIdentifier() override { return uint16_t(getpid()); }
    ResolveResult Resolve(const std::string& host, AddressFamily family) override
    {
        return SystemEngineIo().Resolve(host, family);
    }
    SocketHandle OpenSocket(AddressFamily, int&) override { return SOCKET_FD; }
    int SetOption(SocketHandle, SocketOption, int32_t) override { return 0; }
    SendOutcome SendTo(SocketHandle, const void* data, size_t length, const NetAddress& to, int&) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        request.assign(bytes, bytes + length);
        std::memcpy(&destination, to.bytes, 4);
        target = to;
        pending = true;
        return SEND_OK;
    }
    WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int&) override
    {
        if (IsStopRequested(stop))
            return WAIT_STOP;
        if (socket != INVALID_SOCKET_HANDLE && pending)
            return WAIT_READABLE;
        const uint32_t ahead = untilTick - now.load();
        if (ahead <= ENGINE_MAX_WAIT_MS)
            now.fetch_add(ahead);
        return WAIT_TIMEOUT;
    }
    long Receive(SocketHandle, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override
    {
        if (!pending || request.size() < 8 || capacity < request.size() + 20) {
            error = EAGAIN;
            return -1;
        }
        pending = false;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, 20);
        const size_t total = request.size() + 20;
        out[0] = 0x45;
        out[2] = uint8_t(total >> 8);
        out[3] = uint8_t(total);
        out[8] = 64;  // TTL
        out[9] = IPPROTO_ICMP;
        std::memcpy(out + 12, &destination, 4);
        std::memcpy(out + 16, &destination, 4);
        std::memcpy(out + 20, request.data(), request.size());
        uint8_t* icmp = out + 20;
        icmp[0] = 0;  // echo reply
        icmp[2] = icmp[3] = 0;
        uint32_t sum = 0;
        for (size_t i = 0; i + 1 < request.size(); i += 2)
            sum += uint32_t(icmp[i]) << 8 | icmp[i + 1];
        if (request.size() % 2)
            sum += uint32_t(icmp[request.size() - 1]) << 8;
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        icmp[2] = uint8_t(~sum >> 8);
        icmp[3] = uint8_t(~sum);
        meta = ReceivedMeta{};
        meta.source = target;
        return long(total);
    }
    void CloseSocket(SocketHandle) override {}

private:
    static constexpr SocketHandle SOCKET_FD = 1000;
    NetAddress target;
    std::atomic<uint32_t> now{1000};
    std::vector<uint8_t> request;
    uint32_t destination = 0;
    bool pending = false;
};

// "VmHWM" or "VmRSS" of /proc/self/status, in kB.
long StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

int Memory(int argc, char** argv, long lines)
{
    // Report lines besides one per request: "The IP is", the blank and the Pinging line,
    // the blank and the statistics line, the packets line, the two round-trip lines.
    constexpr long OTHER_LINES = 8;
    QApplication application(argc, argv);
    CNelvarDlg dialog;
    InstantEchoIo io;
    dialog.threadContext.io = &io;
    dialog.Create();
    dialog.SetDlgItemText(IDC_HOST, u"127.0.0.1");
    dialog.SetDlgItemText(IDC_COUNT, QString::number(lines - OTHER_LINES).toStdU16String());
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    // Hidden once built: a shown box repaints after every line (about 2 ms a line here),
    // which would stretch a million lines past any run of the benchmarks; what the report
    // holds in memory is the same either way.
    QtHostOf(dialog).hide();
    PumpUntil([] { return false; }, 200);
    const long idleKb = StatusKb("VmHWM");

    // "Finished!" waits for its OK.
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        if (QMessageBox* box = QtHostOf(dialog).ClosableBoxOpen())
            box->done(QMessageBox::Ok);
    });
    dismiss.start(20);
    const long long start = MonotonicNs();
    QTest::mouseClick(PingButton(dialog), Qt::LeftButton);
    while (dialog.HasWorker())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double seconds = double(MonotonicNs() - start) / 1e9;
    const long peakKb = StatusKb("VmHWM");
    const long rssKb = StatusKb("VmRSS");

    long reportLines = 0;
    {
        const std::u16string report = dialog.GetDlgItemText(IDC_OUTPUT);
        for (size_t at = report.find(u"\r\n"); at != std::u16string::npos; at = report.find(u"\r\n", at + 2))
            ++reportLines;
    }
    std::fprintf(stderr, "nelvar-bench-app: %ld report lines in %.1f s (%.1f us a line); VmRSS at the end %ld kB\n",
                 reportLines, seconds, seconds * 1e6 / double(reportLines), rssKb);
    Row(Format("Peak resident memory, %ld-line report (VmHWM)", reportLines), Format("%.1f MiB", double(peakKb) / 1024),
        "the same window before the run", Format("%.1f MiB", double(idleKb) / 1024),
        Format("%+.1f MiB, %.0f bytes a line", double(peakKb - idleKb) / 1024,
               double(peakKb - idleKb) * 1024 / double(reportLines)));
    return 0;
}

// The graph's record alone: the requests of a `lines`-line report (as InstantEchoIo answers
// them: every one a reply from 127.0.0.1, TTL 64, a few microseconds) into a RunSamples.
int RecordMemory(long lines)
{
    constexpr long OTHER_LINES = 8;
    const long requests = lines - OTHER_LINES;
    RunSamples record;
    const long idleKb = StatusKb("VmHWM");
    record.Resolved(ResolvedOf({"127.0.0.1"}));
    for (long k = 0; k < requests; ++k) {
        RequestEvent e;
        e.addressIndex = 0;
        e.address = "127.0.0.1";
        e.number = int32_t(k);
        e.bytes = 32;
        e.outcome = OUTCOME_REPLY;
        e.from = e.address;
        e.ttl = 64;
        e.rttUs = 5 + k % 40;
        e.sentUs = k * 1000;
        record.RequestDone(e);
    }
    const long peakKb = StatusKb("VmHWM");
    Row(Format("Round-trip graph's record of those %ld requests (VmHWM)", requests),
        Format("%+.1f MiB, %.0f bytes a line", double(peakKb - idleKb) / 1024,
               double(peakKb - idleKb) * 1024 / double(lines)),
        "-", "-", "-");
    return 0;
}

// --- interval 0 through the shown window ------------------------------------------

// The CPU time (user and system, every thread) of one nelvar-cli run of `count` requests
// at interval 0 to 127.0.0.1, its report to /dev/null; negative when it failed.
double CliRunCpuSeconds(const char* cli, int count)
{
    const std::string requests = std::to_string(count);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execl(cli, cli, "--interval", "0", "--timeout", "1000", "-c", requests.c_str(), "127.0.0.1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `shortRun` and `longRun`: nelvar-cli's CPU seconds for count / 10 and count requests,
// measured before this process gave up its privileges (the programs need root's to start
// their probe).
int Rate(int argc, char** argv, int count, const char* cli, double shortRun, double longRun)
{
    QApplication application(argc, argv);
    CNelvarDlg dialog;
    StampingIo io;
    io.sendTimesNs.assign(size_t(count), 0);
    dialog.threadContext.io = &io;
    dialog.Create();
    dialog.SetDlgItemText(IDC_HOST, u"127.0.0.1");
    dialog.SetDlgItemText(IDC_COUNT, QString::number(count).toStdU16String());
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    PumpUntil([] { return false; }, 300);  // shown and painted
    if (!QtHostOf(dialog).isVisible()) {
        std::fprintf(stderr, "nelvar-bench-app: the window is not shown\n");
        return 1;
    }
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        if (QMessageBox* box = QtHostOf(dialog).ClosableBoxOpen())
            box->done(QMessageBox::Ok);
    });
    dismiss.start(20);
    QTest::mouseClick(PingButton(dialog), Qt::LeftButton);
    if (!WaitUntil([&] { return io.sends.load() > 0 && !dialog.HasWorker(); }, 120000)) {
        std::fprintf(stderr, "nelvar-bench-app: the run did not end\n");
        return 1;
    }
    const std::u16string report = dialog.GetDlgItemText(IDC_OUTPUT);
    long replies = 0;
    for (size_t at = report.find(u"Reply from"); at != std::u16string::npos; at = report.find(u"Reply from", at + 1))
        ++replies;
    const int sent = io.sends.load();
    const double seconds = double(io.lastSendNs.load() - io.firstSendNs.load()) / 1e9;
    std::fprintf(stderr, "nelvar-bench-app: %d requests, %ld replies shown, %.3f s first to last send\n", sent, replies,
                 seconds);
    if (sent != count || replies != count) {
        std::fprintf(stderr, "nelvar-bench-app: expected %d requests and replies:\n%s\n", count,
                     QString::fromStdU16String(report).toUtf8().constData());
        return 1;
    }
    // A gap of two ticks or more between requests is a tick the run missed.
    int late = 0;
    double longestMs = 0;
    for (size_t k = 1; k < io.sendTimesNs.size(); ++k) {
        const double gapMs = double(io.sendTimesNs[k] - io.sendTimesNs[k - 1]) / 1e6;
        late += gapMs > 1.5 ? 1 : 0;
        longestMs = std::max(longestMs, gapMs);
    }
    Row(Format("Requests per second, interval 0, loopback, through the shown window (%d)", count),
        Format("%.0f /s (%d gaps over 1.5 ms, longest %.1f ms)", double(sent - 1) / seconds, late, longestMs), "-", "-",
        "goal at least 975 /s");
    if (cli == nullptr)
        return 0;
    const double windowUs = double(io.lastSendCpuNs.load() - io.firstSendCpuNs.load()) / 1e3 / double(sent - 1);
    const double runUs = double(io.lastSendThreadNs.load() - io.firstSendThreadNs.load()) / 1e3 / double(sent - 1);
    std::fprintf(stderr, "nelvar-bench-app: the window %.1f us a request, of which the run's thread %.1f us\n",
                 windowUs, runUs);
    const int shortCount = std::max(1, count / 10);
    if (shortRun < 0 || longRun < 0) {
        std::fprintf(stderr, "nelvar-bench-app: %s did not run to its end\n", cli);
        return 1;
    }
    const double cliUs = (longRun - shortRun) * 1e6 / double(count - shortCount);
    std::fprintf(stderr, "nelvar-bench-app: nelvar-cli %.3f s CPU for %d requests, %.3f s for %d\n", longRun, count,
                 shortRun, shortCount);
    Row(Format("CPU a request, interval 0, loopback, whole process (%d)", count),
        Format("the shown window %.1f us", windowUs), "nelvar-cli, report to /dev/null", Format("%.1f us", cliUs),
        Format("%.2fx (goal at most 1.5x)", cliUs > 0 ? windowUs / cliUs : 0.0));
    return 0;
}

// --- memory with the round-trip graph open ----------------------------------------

int GraphMemory(int argc, char** argv, int count, bool scripted)
{
    QApplication application(argc, argv);
    CNelvarDlg dialog;
    InstantEchoIo instant;
    if (scripted)
        dialog.threadContext.io = &instant;
    dialog.Create();
    dialog.SetDlgItemText(IDC_HOST, u"127.0.0.1");
    dialog.SetDlgItemText(IDC_COUNT, QString::number(count).toStdU16String());
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    // The graph from the window menu, as a user opens it.
    dialog.OnSysCommand(IDM_GRAPH, 0);
    RoundTripGraph* graph = QtHostOf(dialog).Graph();
    if (graph == nullptr || !graph->isVisible()) {
        std::fprintf(stderr, "nelvar-bench-app: the round-trip graph did not open\n");
        return 1;
    }
    // Scripted, a shown box would repaint after every line (see the memory figure).
    if (scripted)
        QtHostOf(dialog).hide();
    WaitUntil([] { return false; }, 300);  // shown and painted
    const long beforeKb = StatusKb("VmRSS");

    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        if (QMessageBox* box = QtHostOf(dialog).ClosableBoxOpen())
            box->done(QMessageBox::Ok);
    });
    dismiss.start(20);
    const long long start = MonotonicNs();
    QTest::mouseClick(PingButton(dialog), Qt::LeftButton);
    // The run's wait is longer than a real one's: 200,000 requests take 200 s at one a tick.
    if (!WaitUntil([&] { return !dialog.HasWorker(); }, count + 120000)) {
        std::fprintf(stderr, "nelvar-bench-app: the run did not end\n");
        return 1;
    }
    graph->Refresh();
    const double seconds = double(MonotonicNs() - start) / 1e9;
    const long endKb = StatusKb("VmRSS");
    const long peakKb = StatusKb("VmHWM");
    const size_t shown = graph->SampleCount();
    if (shown != size_t(count)) {
        std::fprintf(stderr, "nelvar-bench-app: the graph shows %zu of %d requests\n", shown, count);
        return 1;
    }

    QTest::mouseClick(qobject_cast<QAbstractButton*>(QtWidget(dialog, IDC_CLEAR)), Qt::LeftButton);
    WaitUntil([] { return false; }, 500);  // the graph's next frames
    const long clearedKb = StatusKb("VmRSS");
    std::fprintf(stderr,
                 "nelvar-bench-app: %d requests in %.1f s; VmRSS %ld kB before, %ld kB at the end, %ld kB after "
                 "Clear; VmHWM %ld kB; the graph shows %zu after Clear\n",
                 count, seconds, beforeKb, endKb, clearedKb, peakKb, graph->SampleCount());
    const char* network = scripted ? "instant scripted network" : "loopback";
    Row(Format("Memory with the graph open, %d requests at interval 0 (%s)", count, network),
        Format("%.0f bytes a request (VmRSS %.1f -> %.1f MiB; peak %.0f bytes a request)",
               double(endKb - beforeKb) * 1024 / count, double(beforeKb) / 1024, double(endKb) / 1024,
               double(peakKb - beforeKb) * 1024 / count),
        "the window before the run", Format("%.1f MiB", double(beforeKb) / 1024), "goal at most 150 bytes a request");
    Row("Memory after Clear, the graph still open", Format("VmRSS %.1f MiB", double(clearedKb) / 1024),
        "the window before the run", Format("%.1f MiB", double(beforeKb) / 1024),
        Format("%+.1f MiB", double(clearedKb - beforeKb) / 1024));
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: nelvar-bench-app shown NANOSECONDS | stop SAMPLES | memory LINES | record LINES | rate "
                 "COUNT [NELVAR-CLI] | graph COUNT [scripted]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool optional = argc >= 2 && (std::strcmp(argv[1], "rate") == 0 || std::strcmp(argv[1], "graph") == 0);
    if (argc != 3 && !(argc == 4 && optional))
        return Usage();
    const std::string mode = argv[1];
    const long long value = std::atoll(argv[2]);
    if (mode == "shown")
        return Shown(argc, argv, value);
    if (mode == "stop" && value > 0)
        return StopLatency(argc, argv, int(value));
    if (mode == "memory" && value > 8)
        return Memory(argc, argv, long(value));
    if (mode == "record" && value > 8)
        return RecordMemory(long(value));
    if (mode == "graph" && value > 0 && (argc == 3 || std::strcmp(argv[3], "scripted") == 0))
        return GraphMemory(argc, argv, int(value), argc == 4);
    if (mode == "rate" && value > 1) {
        const char* cli = argc == 4 ? argv[3] : nullptr;
        const double shortRun = cli != nullptr ? CliRunCpuSeconds(cli, std::max(1, int(value) / 10)) : -1;
        const double longRun = cli != nullptr ? CliRunCpuSeconds(cli, int(value)) : -1;
        // The programs' start-up step: through the probe helper where the datagram socket
        // is refused, as the window pings. NELVAR_BENCH_IN_PROCESS=1: without it, on a raw
        // socket of the run's own (root), for the figure to compare.
        const char* inProcess = std::getenv("NELVAR_BENCH_IN_PROCESS");
        if ((inProcess == nullptr || std::strcmp(inProcess, "1") != 0) &&
            TakeStartupSockets(NELVAR_PROBE_BUILD_PATH) != 0)
            return 1;
        return Rate(argc, argv, int(value), cli, shortRun, longRun);
    }
    return Usage();
}
