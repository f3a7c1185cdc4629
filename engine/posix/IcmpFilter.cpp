#include "engine/posix/IcmpFilter.h"

#include "engine/IcmpWire.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <sys/socket.h>

namespace {

constexpr uint32_t KEEP_ALL = 0xffffffffu;  // the whole datagram
constexpr uint32_t DROP = 0;
// Identifiers compared in one run of jumps: a conditional jump reaches at most 255 ahead.
constexpr size_t IDENTIFIERS_PER_BLOCK = 200;

// ICMPv6 error: the quoted IPv6 header's next header, and the quoted echo request's type
// and identifier, directly behind it or behind a fragment header.
constexpr uint32_t QUOTED6_NEXT_HEADER = ICMP_HEADER_BYTES + 6;
constexpr uint32_t QUOTED6_ICMP = ICMP_HEADER_BYTES + IPV6_HEADER_BYTES;
constexpr uint32_t QUOTED6_ICMP_FRAGMENTED = QUOTED6_ICMP + 8;
constexpr uint32_t IPV6_NEXT_FRAGMENT = 44;
constexpr uint32_t IPV6_NEXT_ICMPV6 = 58;

sock_filter Statement(uint16_t code, uint32_t k)
{
    return sock_filter{code, 0, 0, k};
}

sock_filter Jump(uint16_t code, uint32_t k, uint8_t yes, uint8_t no)
{
    return sock_filter{code, yes, no, k};
}

// The identifier as a halfword load reads it: the request's two bytes in network order.
uint32_t AsLoaded(uint16_t identifier)
{
    uint8_t bytes[2];
    std::memcpy(bytes, &identifier, sizeof bytes);
    return uint32_t(bytes[0]) << 8 | bytes[1];
}

// With the identifier in A: keep the datagram when it is one of the set, else drop.
void AppendIdentifierTest(std::vector<sock_filter>& program, const std::vector<uint16_t>& identifiers)
{
    for (size_t start = 0; start < identifiers.size(); start += IDENTIFIERS_PER_BLOCK) {
        const size_t count = std::min(IDENTIFIERS_PER_BLOCK, identifiers.size() - start);
        // count comparisons, a jump over the keep, the keep.
        for (size_t i = 0; i < count; ++i)
            program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, AsLoaded(identifiers[start + i]), uint8_t(count - i), 0));
        program.push_back(Statement(BPF_JMP | BPF_JA, 1));
        program.push_back(Statement(BPF_RET | BPF_K, KEEP_ALL));
    }
    program.push_back(Statement(BPF_RET | BPF_K, DROP));
}

// IPv4: X = header length; an echo reply's identifier at X + 4; an error's quoted header
// at X + 8, its echo request behind the quoted header's own length. Ends with the
// identifier in A, at the identifier test.
std::vector<sock_filter> Program4()
{
    return {
        Statement(BPF_LDX | BPF_B | BPF_MSH, 0),                            // 0: X = 4 * IHL
        Statement(BPF_LD | BPF_B | BPF_IND, 0),                             // 1: A = type
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TYPE_ECHO_REPLY, 3, 0),        // 2: -> 6
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TYPE_DEST_UNREACHABLE, 4, 0),  // 3: -> 8
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TYPE_TIME_EXCEEDED, 3, 0),     // 4: -> 8
        Statement(BPF_RET | BPF_K, DROP),                                   // 5
        Statement(BPF_LD | BPF_H | BPF_IND, 4),                             // 6: A = identifier
        Statement(BPF_JMP | BPF_JA, 9),                                     // 7: -> 17
        Statement(BPF_LD | BPF_B | BPF_IND, ICMP_HEADER_BYTES),             // 8: quoted version, IHL
        Statement(BPF_ALU | BPF_AND | BPF_K, 0x0f),                         // 9
        Statement(BPF_ALU | BPF_LSH | BPF_K, 2),                            // 10: quoted header length
        Statement(BPF_ALU | BPF_ADD | BPF_X, 0),                            // 11
        Statement(BPF_MISC | BPF_TAX, 0),                                   // 12: X = both headers
        Statement(BPF_LD | BPF_B | BPF_IND, ICMP_HEADER_BYTES),             // 13: quoted type
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TYPE_ECHO_REQUEST, 1, 0),      // 14: -> 16
        Statement(BPF_RET | BPF_K, DROP),                                   // 15
        Statement(BPF_LD | BPF_H | BPF_IND, ICMP_HEADER_BYTES + 4),         // 16: quoted identifier
    };
}

// ICMPv6: the message alone; an error quotes the IPv6 header, perhaps a fragment header,
// then the echo request.
std::vector<sock_filter> Program6()
{
    return {
        Statement(BPF_LD | BPF_B | BPF_ABS, 0),                              // 0: A = type
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TYPE_ECHO_REPLY, 4, 0),        // 1: -> 6
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TYPE_DEST_UNREACHABLE, 5, 0),  // 2: -> 8
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TYPE_PACKET_TOO_BIG, 4, 0),    // 3: -> 8
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TYPE_TIME_EXCEEDED, 3, 0),     // 4: -> 8
        Statement(BPF_RET | BPF_K, DROP),                                    // 5
        Statement(BPF_LD | BPF_H | BPF_ABS, 4),                              // 6: A = identifier
        Statement(BPF_JMP | BPF_JA, 12),                                     // 7: -> 20
        Statement(BPF_LD | BPF_B | BPF_ABS, QUOTED6_NEXT_HEADER),            // 8
        Jump(BPF_JMP | BPF_JEQ | BPF_K, IPV6_NEXT_ICMPV6, 0, 4),             // 9: else -> 14
        Statement(BPF_LD | BPF_B | BPF_ABS, QUOTED6_ICMP),                   // 10: quoted type
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TYPE_ECHO_REQUEST, 0, 7),      // 11: else -> 19
        Statement(BPF_LD | BPF_H | BPF_ABS, QUOTED6_ICMP + 4),               // 12
        Statement(BPF_JMP | BPF_JA, 6),                                      // 13: -> 20
        Jump(BPF_JMP | BPF_JEQ | BPF_K, IPV6_NEXT_FRAGMENT, 0, 4),           // 14: else -> 19
        Statement(BPF_LD | BPF_B | BPF_ABS, QUOTED6_ICMP_FRAGMENTED),        // 15
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TYPE_ECHO_REQUEST, 0, 2),      // 16: else -> 19
        Statement(BPF_LD | BPF_H | BPF_ABS, QUOTED6_ICMP_FRAGMENTED + 4),    // 17
        Statement(BPF_JMP | BPF_JA, 1),                                      // 18: -> 20
        Statement(BPF_RET | BPF_K, DROP),                                    // 19
    };
}

}  // namespace

std::vector<sock_filter> IcmpIdentifierFilter(AddressFamily family, const std::vector<uint16_t>& identifiers)
{
    // A load past the datagram's end stops the program with 0: a message too short to
    // carry what is read is dropped, as the matcher would drop it.
    std::vector<sock_filter> program = family == FAMILY_IPV6 ? Program6() : Program4();
    AppendIdentifierTest(program, identifiers);
    if (program.size() > BPF_MAXINSNS)
        return {};
    return program;
}

int AttachIcmpIdentifierFilter(int fd, AddressFamily family, const std::vector<uint16_t>& identifiers)
{
    std::vector<sock_filter> program = IcmpIdentifierFilter(family, identifiers);
    int error = 0;
    if (!program.empty()) {
        sock_fprog fprog{uint16_t(program.size()), program.data()};
        if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) == 0)
            return 0;
        error = errno;
    } else {
        error = E2BIG;
    }
    // Too many runs for one program: the type filter alone, and the identifier sorting
    // in user space does the rest.
    int unused = 0;
    setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
    return error;
}
