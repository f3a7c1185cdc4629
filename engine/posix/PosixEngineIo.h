// What the POSIX EngineIo takes from start-up beyond the EngineIo interface.
#pragma once
#include "engine/EngineIo.h"

// Hands the system's EngineIo the raw ICMP socket that main opened before giving up its
// privileges (INVALID_SOCKET_HANDLE: none). Where no datagram ICMP socket can be had,
// every run then uses it; it stays open between runs.
void UseStartupRawSocket(SocketHandle socket);
