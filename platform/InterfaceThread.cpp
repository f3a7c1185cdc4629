/*
 * Runs each body on a std::thread, keeping a single handle that no lock guards.
 */
#include "platform/InterfaceThread.h"

#include <chrono>
#include <system_error>
#include <thread>

ThreadStarter::~ThreadStarter()
{
    if (last.joinable())
        last.detach();
}

bool ThreadStarter::StartThread(std::function<void()> body)
{
    // Assigning to a std::thread that is still joinable would end the process through
    // std::terminate.
    if (last.joinable())
        last.join();
    try {
        last = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void Sleeper::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
