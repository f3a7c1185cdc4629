// An interface thread that the test drives: posted calls wait until Pump runs them on
// the test's own thread, and so do the calls posted for later, once their time has come.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/InterfaceThread.h"

class ManualInterface final : public InterfaceThread {
public:
    void Post(std::function<void()> call) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
        ++posts;
    }
    void PostAfter(uint32_t ms, std::function<void()> call) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        later.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(call));
    }
    // Runs what is queued and what is due, including what the calls queue meanwhile.
    void Pump()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!calls.empty()) {
                    next = std::move(calls.front());
                    calls.pop_front();
                } else if (!holding) {
                    const auto now = std::chrono::steady_clock::now();
                    for (auto at = later.begin(); at != later.end(); ++at) {
                        if (at->first <= now) {
                            next = std::move(at->second);
                            later.erase(at);
                            break;
                        }
                    }
                }
            }
            if (!next)
                return;
            next();
        }
    }
    // Pumps until `done` holds or five seconds have passed; returns `done()`.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Pump();
        return done();
    }
    // While held, calls posted for later wait whatever the time.
    void HoldLater(bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = hold;
    }
    // Calls posted so far, and calls posted for later that have not yet run.
    int Posts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return posts;
    }
    size_t Armed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return later.size();
    }

private:
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> later;
    int posts = 0;
    bool holding = false;
};
