// An interface thread that the test drives: posted calls wait until Pump runs them on
// the test's own thread.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/InterfaceThread.h"

class ManualInterface final : public InterfaceThread {
public:
    void Post(std::function<void()> call) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    // Runs what is queued, including what the calls queue meanwhile.
    void Pump()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (calls.empty())
                    return;
                next = std::move(calls.front());
                calls.pop_front();
            }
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

private:
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
};
