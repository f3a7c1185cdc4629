// The socket filter (classic BPF, SO_ATTACH_FILTER) of a raw ICMP socket: only echo replies
// and the errors whose quoted echo request carries one of the identifiers in use reach the
// socket's queue. Everything else (other programs' replies, a flood of forged ones) is
// dropped in the kernel, before it takes room in the queue or wakes a reader.
#pragma once
#include "engine/EngineIo.h"

#include <cstdint>
#include <linux/filter.h>
#include <vector>

// The program for `family`'s raw socket: an IPv4 socket sees the IPv4 header first (its
// length from IHL), an ICMPv6 socket the ICMPv6 message alone. Identifiers as the request
// holds them (machine order, see BuildEchoRequest). Empty when the set is too large for
// one program (BPF_MAXINSNS): the socket then keeps the type filter alone.
std::vector<sock_filter> IcmpIdentifierFilter(AddressFamily family, const std::vector<uint16_t>& identifiers);

// Attaches the program for these identifiers to `fd`, replacing the one before in one step
// (an answer is never judged by half of each). Where the program cannot be had or attached
// (too many identifiers, the socket's option memory), the filter is detached instead, so
// that no identifier in use is ever filtered out. 0, or the errno of the attach.
int AttachIcmpIdentifierFilter(int fd, AddressFamily family, const std::vector<uint16_t>& identifiers);
