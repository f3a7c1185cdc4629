// What a scrape of nelvar-cli's /metrics costs for 1000 hosts: the registry's rendering
// alone, and a whole HTTP exchange on loopback (connect, request, read to the end). The
// goal is at most 10 ms a scrape.
#include "cli/Metrics.h"
#include "cli/MetricsServer.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int HOSTS = 1000;

// Gives each of the HOSTS hosts 20 requests: number 7 is recorded as a timeout, the other 19 as
// replies. The last argument climbs in steps of 997 from 200 to 19143.
void Fill(MetricsRegistry& registry)
{
    for (int i = 0; i < HOSTS; ++i) {
        const std::string host = "host-" + std::to_string(i) + ".nelvar.test";
        // Carries into the third octet every 256 hosts, so each address stays valid and distinct:
        // host 999 gets 198.18.11.231.
        const std::string address = "198.18." + std::to_string(8 + i / 256) + "." + std::to_string(i % 256);
        for (int k = 0; k < 20; ++k)
            registry.RecordRequest(host, address, k == 7 ? OUTCOME_TIMEOUT : OUTCOME_REPLY, 200 + 997 * k);
    }
}

void BM_Render1000Hosts(benchmark::State& state)
{
    MetricsRegistry registry;
    Fill(registry);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = registry.Render();
        bytes = text.size();
        // Keeps the compiler from dropping a rendering whose text is otherwise unused.
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Render1000Hosts)->Unit(benchmark::kMillisecond);

void BM_Scrape1000Hosts(benchmark::State& state)
{
    MetricsRegistry registry;
    Fill(registry);
    // The callback holds the registry by reference, so the registry is declared first and outlives
    // the server.
    MetricsServer server([&registry] { return registry.Render(); });
    std::string error;
    // Port 0 lets the system pick a free port, which Port() reports below.
    if (!server.Start("127.0.0.1", 0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    size_t received = 0;
    static char buffer[1 << 16];
    for (auto _ : state) {
        // Past the time in which scrapes share one rendering: each renders afresh.
        state.PauseTiming();
        usleep(210 * 1000);
        state.ResumeTiming();
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            close(fd);
            state.SkipWithError("no connection");
            return;
        }
        received = 0;
        ssize_t n = 0;
        // Reads until the server closes the connection, which the request's "Connection: close"
        // asks for; a connection kept open would block here.
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            received += size_t(n);
        close(fd);
    }
    state.counters["bytes"] = double(received);
}
// The count is fixed because each iteration also sleeps 210 ms untimed, about 4.2 s over 20.
BENCHMARK(BM_Scrape1000Hosts)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
