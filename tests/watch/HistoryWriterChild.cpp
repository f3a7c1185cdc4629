// Records requests into a history file as fast as its pace allows until it is killed:
// ten hosts, request i at START + i ms. Prints "queued N" and "written N" lines as they
// change, for the parent that kills it.
// Usage: watch_history_child PATH START_US
#include "watch/HistoryStore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH START_US\n", argv[0]);
        return 2;
    }
    watch::HistoryOptions options;
    options.path = argv[1];
    int64_t start = std::strtoll(argv[2], nullptr, 10);
    std::string error;
    auto store = watch::HistoryStore::Open(options, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    uint64_t written = 0;
    auto next = std::chrono::steady_clock::now();
    for (int64_t i = 0;;) {
        // Ten requests a millisecond.
        for (int k = 0; k < 10; ++k, ++i) {
            auto host = std::to_string(i % 10);
            store->Record({start + i * 1000, "host" + host, "198.18.0." + host, watch::Outcome::REPLY, i % 5000});
        }
        if (i % 500 == 0)
            std::printf("queued %lld\n", static_cast<long long>(i));
        uint64_t now = store->Status().written;
        if (now != written) {
            written = now;
            std::printf("written %llu\n", static_cast<unsigned long long>(written));
        }
        std::fflush(stdout);
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
}
