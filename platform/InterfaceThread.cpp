#include "platform/InterfaceThread.h"

#include <chrono>
#include <system_error>
#include <thread>

bool ThreadStarter::StartThread(std::function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void Sleeper::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
