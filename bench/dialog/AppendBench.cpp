// Appending report lines to the output box of the real dialog: time per line at 10
// thousand and at 1 million lines, and the memory the box holds at 1 million lines.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "dialog/CNelvarDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "res/Resource.h"

namespace {

// Takes the second field of statm, the resident pages, times the page size; gives 0 when the file
// can't be opened or parsed.
long ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void BM_AppendOutputLine(benchmark::State& state)
{
    const auto lines = state.range(0);
    const std::u16string line = u"Reply from 198.18.0.1: bytes=32 time=5ms TTL=64\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        CNelvarDlg dialog;
        dialog.Create();
        // Handles the events left over from creation before the baseline is read, so that their
        // cost is not counted against the appended lines.
        QCoreApplication::processEvents();
        const long before = ResidentBytes();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < lines; ++i)
            dialog.AppendDlgItemText(IDC_OUTPUT, line);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        state.counters["us_per_line"] = took.count() / double(lines);
        // Growth of the whole process since the baseline, read while the dialog and its text are
        // still alive.
        state.counters["held_MiB"] = double(ResidentBytes() - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(dialog.GetDlgItemText(IDC_OUTPUT).size());
        QtHostOf(dialog).hide();
        state.ResumeTiming();
    }
}
// One iteration already appends all the lines, and the counters are overwritten by each iteration,
// so one per size is enough.
BENCHMARK(BM_AppendOutputLine)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The final 0 keeps a platform already set in the environment. This must come before
    // QApplication, which loads the platform plugin when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
