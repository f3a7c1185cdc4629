// The watch's history file: the writer's CPU at 500 hosts a second, the size of 24 hours
// of 100 hosts, the 24-hour timeline of one host, and opening a file with a year of
// per-minute history against an empty one. Files go to a folder of this process, removed
// at the end.
#include "watch/HistoryStore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <ftw.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace watch;

namespace {

constexpr int64_t SECOND_US = 1'000'000;
constexpr int64_t MINUTE_US = 60 * SECOND_US;
constexpr int64_t DAY_US = 24 * 3600 * SECOND_US;

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class Folder {
public:
    Folder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/nelvar-bench-watch-" + std::to_string(getpid()) + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Folder()
    {
        if (!path.empty())
            nftw(
                path.c_str(), [](const char* one, const struct stat*, int, struct FTW*) { return remove(one); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    std::string path;
};

Folder& Files()
{
    static Folder folder;
    return folder;
}

double FileMegabytes(const std::string& path)
{
    double total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        if (stat((path + suffix).c_str(), &info) == 0)
            total += static_cast<double>(info.st_size);
    }
    return total / 1e6;
}

std::unique_ptr<HistoryStore> OpenStore(const std::string& path, int64_t nowUs = 0)
{
    HistoryOptions options;
    options.path = path;
    if (nowUs != 0)
        options.clock = [nowUs] { return nowUs; };
    std::string error;
    auto store = HistoryStore::Open(options, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return store;
}

// One host's request: 2 % lost, 1-50 ms otherwise.
HistorySample Request(std::mt19937& random, int host, int64_t timeUs)
{
    std::string name = "198.18." + std::to_string(host / 250) + "." + std::to_string(host % 250 + 1);
    if (random() % 50 == 0)
        return {timeUs, name, name, Outcome::TIMEOUT, std::nullopt};
    return {timeUs, name, name, Outcome::REPLY, 1000 + static_cast<int64_t>(random() % 49'000)};
}

// 500 hosts at one request a second through Record(), the writer writing each second's
// batch (Flush asks for it at once). The CPU of the whole process per simulated second is
// the writer's share of a core, with the queueing on top.
void BM_HistoryWrites500HostsEachSecond(benchmark::State& state)
{
    std::string path = Files().path + "/writes.sqlite";
    auto store = OpenStore(path);
    std::mt19937 random(500);
    int64_t second = NowUs() / MINUTE_US * MINUTE_US;
    double cpu = 0;
    int64_t batches = 0;
    for (auto _ : state) {
        double before = ProcessCpuSeconds();
        for (int host = 0; host < 500; ++host)
            store->Record(Request(random, host, second + host * 1000));
        if (!store->Flush())
            state.SkipWithError("a write failed");
        cpu += ProcessCpuSeconds() - before;
        ++batches;
        second += SECOND_US;
    }
    state.counters["core_percent_at_1s"] = 100.0 * cpu / static_cast<double>(batches);
    state.counters["requests_per_batch"] = 500;
}
// Ten minutes: blocks fill over their minute as they do live.
BENCHMARK(BM_HistoryWrites500HostsEachSecond)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();

const int64_t DAY_START_US = NowUs() / DAY_US * DAY_US - DAY_US;  // yesterday, 00:00 UTC

// 24 hours of 100 hosts at one request a second, made with the batch API an hour at a time.
const std::string& DayFile()
{
    static std::string path;
    if (!path.empty())
        return path;
    path = Files().path + "/day.sqlite";
    auto store = OpenStore(path, DAY_START_US + DAY_US);
    std::mt19937 random(100);
    std::vector<HistorySample> hour;
    std::string error;
    for (int h = 0; h < 24; ++h) {
        hour.clear();
        for (int s = 0; s < 3600; ++s)
            for (int host = 0; host < 100; ++host)
                hour.push_back(Request(random, host, DAY_START_US + (h * 3600 + s) * SECOND_US + host * 1000));
        if (!store->WriteNow(hour, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    return path;
}

void BM_FileSize24Hours100Hosts(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(DayFile());
    state.counters["file_MB"] = FileMegabytes(DayFile());
    state.counters["bytes_per_request"] = FileMegabytes(DayFile()) * 1e6 / (24.0 * 3600 * 100);
}
BENCHMARK(BM_FileSize24Hours100Hosts)->Iterations(1)->Unit(benchmark::kSecond);

// The same as the writer makes it, one transaction a second, for an hour: blocks grow by
// one request a second, as they do live. Bytes a request times 24 h of 100 hosts.
void BM_FileSizeWrittenLive(benchmark::State& state)
{
    std::string path = Files().path + "/live.sqlite";
    std::mt19937 random(101);
    int64_t start = NowUs() / MINUTE_US * MINUTE_US;
    for (auto _ : state) {
        auto store = OpenStore(path);
        std::vector<HistorySample> second;
        std::string error;
        for (int s = 0; s < 3600; ++s) {
            second.clear();
            for (int host = 0; host < 100; ++host)
                second.push_back(Request(random, host, start + s * SECOND_US + host * 1000));
            if (!store->WriteNow(second, error))
                state.SkipWithError(error.c_str());
        }
    }
    double bytesPerRequest = FileMegabytes(path) * 1e6 / (3600.0 * 100);
    state.counters["bytes_per_request"] = bytesPerRequest;
    state.counters["MB_for_24h_of_100_hosts"] = bytesPerRequest * 24 * 3600 * 100 / 1e6;
}
BENCHMARK(BM_FileSizeWrittenLive)->Iterations(1)->Unit(benchmark::kSecond);

// The 24-hour timeline of one host of the 100, at the bucket width of the argument (s).
void BM_Timeline24HoursOneHost(benchmark::State& state)
{
    auto store = OpenStore(DayFile(), DAY_START_US + DAY_US);
    int64_t bucket = state.range(0) * SECOND_US;
    size_t buckets = 0;
    for (auto _ : state) {
        auto line = store->Timeline("198.18.0.42", DAY_START_US, DAY_START_US + DAY_US, bucket);
        buckets = line.size();
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["buckets"] = static_cast<double>(buckets);
}
BENCHMARK(BM_Timeline24HoursOneHost)->Arg(60)->Arg(300)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

// A year of per-minute figures of ten hosts (5.3 million minutes).
constexpr int YEAR_HOSTS = 10;
const std::string& YearFile()
{
    static std::string path;
    if (!path.empty())
        return path;
    path = Files().path + "/year.sqlite";
    int64_t now = NowUs();
    auto store = OpenStore(path, now);
    std::mt19937 random(365);
    int64_t first = (now - 364 * DAY_US) / MINUTE_US;
    std::vector<MinuteFigures> day;
    std::string error;
    for (int d = 0; d < 364; ++d) {
        day.clear();
        for (int host = 0; host < YEAR_HOSTS; ++host)
            for (int m = 0; m < 1440; ++m) {
                std::string name = "198.18.0." + std::to_string(host + 1);
                int64_t low = 1000 + static_cast<int64_t>(random() % 10'000);
                day.push_back({name, name, first + d * 1440 + m, 60, 59, low, low + 2000, low + 9000});
            }
        if (!store->WriteMinutesNow(day, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    return path;
}

// A year of one host's minutes at one bucket a day: the timeline zoomed all the way out.
void BM_TimelineYearOneHost(benchmark::State& state)
{
    auto store = OpenStore(YearFile());
    int64_t now = NowUs();
    for (auto _ : state) {
        auto line =
            store->Timeline("198.18.0.3", now / DAY_US * DAY_US - 364 * DAY_US, now / DAY_US * DAY_US + DAY_US, DAY_US);
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_TimelineYearOneHost)->Unit(benchmark::kMillisecond);

// Open as the window would at start-up: the file, then its watch list.
void OpenAndList(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        auto store = OpenStore(path);
        benchmark::DoNotOptimize(store->WatchList());
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = FileMegabytes(path);
}

void BM_OpenEmpty(benchmark::State& state)
{
    std::string path = Files().path + "/empty.sqlite";
    OpenStore(path).reset();
    OpenAndList(state, path);
}
BENCHMARK(BM_OpenEmpty)->Unit(benchmark::kMillisecond);

void BM_OpenWithAYearOfMinutes(benchmark::State& state)
{
    OpenAndList(state, YearFile());
}
BENCHMARK(BM_OpenWithAYearOfMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
