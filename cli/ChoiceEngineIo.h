// The system's EngineIo with two choices of the command line laid over it: the family of
// a name's addresses (-4, -6) and the interface or source address to send from (-I).
// Everything else goes to the system's implementation unchanged.
#pragma once
#include "cli/CliOptions.h"
#include "cli/CliSystem.h"
#include "engine/EngineIo.h"

#include <string>
#include <vector>

class ChoiceEngineIo final : public EngineIo {
public:
    ChoiceEngineIo(EngineIo& systemIo, CliFamily chosen, std::string sourceChoice);

    uint32_t TickCount() override { return system.TickCount(); }
    uint64_t MonotonicMicros() override { return system.MonotonicMicros(); }
    void Sleep(uint32_t ms) override { system.Sleep(ms); }
    uint16_t RandomIdentifier() override { return system.RandomIdentifier(); }
    // -4 and -6 narrow the run's one lookup to their family; without them a source address
    // keeps a name's addresses of its family, where there are any.
    ResolveResult Resolve(const std::string& host, AddressFamily asked) override;
    int32_t DefaultHopLimit(AddressFamily asked) override { return system.DefaultHopLimit(asked); }
    bool IsBroadcast(const NetAddress& address) override { return system.IsBroadcast(address); }
    // Every socket gets the -I choice as its source (SetSource).
    SocketHandle OpenSocket(AddressFamily asked, int& error) override;
    int SetOption(SocketHandle socket, SocketOption option, int32_t value) override
    {
        return system.SetOption(socket, option, value);
    }
    int SetSource(SocketHandle socket, const std::string& interfaceOrAddress, int& error) override
    {
        return system.SetSource(socket, interfaceOrAddress, error);
    }
    SendOutcome SendTo(SocketHandle socket, const void* data, size_t length, const NetAddress& to, int& error) override
    {
        return system.SendTo(socket, data, length, to, error);
    }
    WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error) override
    {
        return system.Wait(socket, stop, untilTick, error);
    }
    WaitOutcome WaitAny(const std::vector<SocketHandle>& sockets, StopSignal& stop, StopSignal* wake,
                        uint32_t untilTick, std::vector<size_t>& readable, int& error) override
    {
        return system.WaitAny(sockets, stop, wake, untilTick, readable, error);
    }
    long Receive(SocketHandle socket, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override
    {
        return system.Receive(socket, buffer, capacity, meta, error);
    }
    void CloseSocket(SocketHandle socket) override { system.CloseSocket(socket); }

private:
    EngineIo& system;
    CliFamily family;
    std::string source;
    AddressFamily sourceFamily = FAMILY_ANY;  // of a numeric source; FAMILY_ANY for an interface
};
