// What the POSIX EngineIo takes from start-up beyond the EngineIo interface.
#pragma once
#include "engine/EngineIo.h"

#include <memory>

class ProbeClient;
class SharedIcmpSocket;

// Hands the system's EngineIo the raw ICMP sockets that main opened before giving up its
// privileges (-1: none of that kind): IPv4 (it reads every IPv4 answer and sends with Don't
// Fragment off), IPv4 for requests with Don't Fragment on, and ICMPv6. Where no datagram
// ICMP socket can be had, every run then shares them; they stay open until the process ends.
void UseStartupRawSockets(int ipv4, int ipv4DontFragment, int ipv6);
// Hands it nelvar-probe, started at start-up, which serves every run of the families it
// holds raw sockets of (engine/posix/ProbeClient.h).
void UseProbeClient(std::unique_ptr<ProbeClient> probe);
// The held socket of the family that UseStartupRawSockets made (null: none); nelvar-probe
// serves its program's runs through it.
SharedIcmpSocket* HeldIcmpSocket(AddressFamily family);
