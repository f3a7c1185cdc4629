// A long run through the real worker and the real dialog (headless) against loopback:
// 100,000 requests at interval 0. Afterwards the report holds every line in order, and
// descriptors, threads and resident memory are where they were, apart from what the
// report's own text and its display cost. NELVAR_SOAK_REQUESTS sets another count.
#include <QApplication>
#include <QPushButton>
#include <QThreadPool>
#include <dirent.h>
#include <gtest/gtest.h>
#include <regex>
#include <fstream>
#include <malloc.h>
#include <unistd.h>

#include "dialog/CNelvarDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "platform/TextCodec.h"
#include "platform/qt/Controls.h"
#include "res/Resource.h"
#include "tests/dialog/GuiTestSupport.h"
#include "tests/robust/ReportCheck.h"
#include "tests/support/TestEnvironment.h"

namespace {

int Entries(const char* folder)
{
    int count = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// What a folder of /proc/self names: descriptors' targets, or threads' names.
std::string Listing(const std::string& folder, bool links)
{
    std::string text;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string path = folder + "/" + entry->d_name;
            char target[256] = "";
            if (links) {
                const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
                target[n > 0 ? n : 0] = 0;
            } else {
                std::ifstream(path + "/comm").getline(target, sizeof target);
            }
            text += std::string(entry->d_name) + "=" + target + " ";
        }
        closedir(dir);
    }
    return text;
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST(Soak, AHundredThousandRequestsOnLoopbackKeepEveryLineAndLeakNothing)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    const char* given = std::getenv("NELVAR_SOAK_REQUESTS");
    const int requests = given ? std::atoi(given) : 100000;
    ASSERT_GT(requests, 0);

    CNelvarDlg dialog;
    dialog.Create();
    ASSERT_TRUE(WaitUntil([&] { return QtHostOf(dialog).isVisible(); }));
    dialog.SetDlgItemText(IDC_HOST, u"127.0.0.1");
    // A short run first, so that what Qt sets up once (the message box, its fonts and
    // helper threads) is there before the counting starts.
    dialog.SetDlgItemText(IDC_COUNT, u"1");
    {
        BoxAnswerer warmUp;
        qobject_cast<QPushButton*>(QtWidget(dialog, IDC_PING))->click();
        ASSERT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }, 10000));
    }
    dialog.SetDlgItemText(IDC_OUTPUT, u"");
    dialog.SetDlgItemText(IDC_COUNT, ToU16String(QString::number(requests)));
    dialog.SetDlgItemText(IDC_TIMEOUT, u"2000");
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    Pump(100);
    // Qt's global thread pool keeps idle helper threads (each with its eventfd) for 30 s;
    // they are Qt's, bounded by the core count, and are let go before each count.
    QThreadPool::globalInstance()->waitForDone();
    const int fdsBefore = Entries("/proc/self/fd");
    const std::string fdList = Listing("/proc/self/fd", true), taskList = Listing("/proc/self/task", false);
    const int threadsBefore = Entries("/proc/self/task");
    const long rssBefore = ResidentKiB();

    BoxAnswerer answer;
    qobject_cast<QPushButton*>(QtWidget(dialog, IDC_PING))->click();
    int threadsDuring = 0;
    const bool ended = WaitUntil(
        [&] {
            threadsDuring = std::max(threadsDuring, Entries("/proc/self/task"));
            return !dialog.HasWorker();
        },
        600000);
    ASSERT_TRUE(ended) << "the run did not end";
    Pump(100);
    QThreadPool::globalInstance()->waitForDone();
    // A pool thread told to go may still be on its way out.
    WaitUntil([&] { return Entries("/proc/self/task") <= threadsBefore; }, 2000);

    const int fdsAfter = Entries("/proc/self/fd");
    const int threadsAfter = Entries("/proc/self/task");
    const long rssAfter = ResidentKiB();
    {
        // The test's own copies of the report live only in here.
        const std::u16string log = dialog.GetDlgItemText(IDC_OUTPUT);
        const std::vector<std::string> lines = robust::SplitLines(WideToAnsi(log));

        // What the report itself costs: its UTF-16 text, kept whole by the box in a string
        // that grows by doubling (so up to twice the text), and the box's table of line starts
        // (8 bytes a line; allowed 64), plus 32 MiB of slack. Measured: +10 MiB for 9.2 MiB
        // of text at 100,000 lines.
        const long textKiB = long(log.size() * sizeof(char16_t) / 1024);
        const long allowedKiB = 2 * textKiB + long(lines.size()) * 64 / 1024 + 32 * 1024;
        std::printf("requests %d: %zu lines, text %ld KiB; VmRSS %ld -> %ld KiB (+%ld, allowed +%ld); "
                    "fds %d -> %d; threads %d -> %d (at most %d)\n",
                    requests, lines.size(), textKiB, rssBefore, rssAfter, rssAfter - rssBefore, allowedKiB, fdsBefore,
                    fdsAfter, threadsBefore, threadsAfter, threadsDuring);

        EXPECT_EQ(answer.Texts(), QStringList{"Finished!"});
        EXPECT_EQ(fdsAfter, fdsBefore) << "a descriptor was left open:\n"
                                       << fdList << "\n"
                                       << Listing("/proc/self/fd", true);
        // Fewer is no leak: a thread of the warm-up (a pool helper, the worker on its way out
        // of /proc) may still have been counted before.
        EXPECT_LE(threadsAfter, threadsBefore) << "a thread was left behind:\n"
                                               << taskList << "\n"
                                               << Listing("/proc/self/task", false);
        // The worker, and Qt's pool helpers.
        EXPECT_LE(threadsDuring, threadsBefore + 1 + QThreadPool::globalInstance()->maxThreadCount());
        EXPECT_LE(rssAfter - rssBefore, allowedKiB);

        // Every line, in order.
        const size_t expectedLines = size_t(requests) + 9;
        ASSERT_EQ(lines.size(), expectedLines) << "first lines: " << lines[0] << " | " << lines[1];
        EXPECT_EQ(lines[0], "The IP is: 127.0.0.1");
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], "Pinging [127.0.0.1] with 32 bytes of data");
        const std::regex reply(R"(Reply from 127\.0\.0\.1: bytes=32 time(<1|=\d+)ms TTL=64)");
        size_t odd = 0;
        for (size_t i = 3; i < 3 + size_t(requests); ++i)
            if (!std::regex_match(lines[i], reply) && odd++ < 5)
                ADD_FAILURE() << "line " << i << " is not a reply: " << lines[i];
        EXPECT_EQ(odd, 0u);
        const size_t s = 3 + size_t(requests);
        EXPECT_EQ(lines[s], "");
        EXPECT_EQ(lines[s + 1], "Ping statistics for [127.0.0.1]:");
        EXPECT_EQ(lines[s + 2], "\tPackets: Sent = " + std::to_string(requests) +
                                    ", Received = " + std::to_string(requests) + ", Lost = 0 <0% Lost>");
        EXPECT_EQ(lines[s + 3], "Approximate round trip times in milli-seconds:");
        EXPECT_TRUE(
            std::regex_match(lines[s + 4], std::regex(R"(\tMinimum = \d+ms, Maximum = \d+ms, Average = \d+ms)")))
            << lines[s + 4];
        EXPECT_EQ(lines[s + 5], "");
        EXPECT_EQ(ToQString(dialog.GetDlgItemText(IDC_FAST_IP)), u"127.0.0.1");
    }

    // Cleared, the report gives its memory back: what stays is not the run's.
    dialog.SetDlgItemText(IDC_OUTPUT, u"");
    Pump(100);
    malloc_trim(0);
    const long rssCleared = ResidentKiB();
    std::printf("after Clear: VmRSS %ld KiB (+%ld over the start)\n", rssCleared, rssCleared - rssBefore);
    EXPECT_LE(rssCleared - rssBefore, 16 * 1024) << "memory that the cleared report does not account for";

    QtHostOf(dialog).close();
    WaitUntil([&] { return !QtHostOf(dialog).isVisible(); });
}

}  // namespace
