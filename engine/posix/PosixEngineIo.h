// What the POSIX EngineIo takes from start-up beyond the EngineIo interface.
#pragma once
#include "engine/EngineIo.h"

// Hands the system's EngineIo the raw ICMP sockets that main opened before giving up its
// privileges (-1: none of that kind): IPv4 (it reads every IPv4 answer and sends with Don't
// Fragment off), IPv4 for requests with Don't Fragment on, and ICMPv6. Where no datagram
// ICMP socket can be had, every run then shares them; they stay open until the process ends.
void UseStartupRawSockets(int ipv4, int ipv4DontFragment, int ipv6);
