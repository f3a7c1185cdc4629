#include "engine/posix/Privilege.h"

#include <cerrno>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The capability sets through the system calls themselves: two words each (64 bits)
// since version 3; libcap would add a run-time library for these few lines.
struct CapabilitySets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

int GetSets(CapabilitySets& sets)
{
    return syscall(SYS_capget, &sets.header, sets.data) == 0 ? 0 : errno;
}

int SetSets(CapabilitySets& sets)
{
    sets.header.version = _LINUX_CAPABILITY_VERSION_3;
    sets.header.pid = 0;
    return syscall(SYS_capset, &sets.header, sets.data) == 0 ? 0 : errno;
}

bool Has(const CapabilitySets& sets, unsigned capability, __u32 __user_cap_data_struct::*set)
{
    return (sets.data[CAP_TO_INDEX(capability)].*set & CAP_TO_MASK(capability)) != 0;
}

}  // namespace

bool OpensDatagramSocket(int family, int protocol)
{
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int OpenPrivilegedSockets(StartupSockets& sockets)
{
    sockets = StartupSockets{};
    const bool datagram4 = OpensDatagramSocket(AF_INET, IPPROTO_ICMP);
    const bool datagram6 = OpensDatagramSocket(AF_INET6, IPPROTO_ICMPV6);
    if (datagram4 && datagram6)
        return 0;
    // The file grants cap_net_raw as permitted only (+p): raise it for these calls.
    CapabilitySets sets;
    if (GetSets(sets) == 0 && Has(sets, CAP_NET_RAW, &__user_cap_data_struct::permitted) &&
        !Has(sets, CAP_NET_RAW, &__user_cap_data_struct::effective)) {
        sets.data[CAP_TO_INDEX(CAP_NET_RAW)].effective |= CAP_TO_MASK(CAP_NET_RAW);
        SetSets(sets);
    }
    int error = 0;
    const auto open = [&error](int family, int protocol) {
        const int fd = socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
        if (fd < 0 && error == 0)
            error = errno;
        return fd;
    };
    if (!datagram4) {
        sockets.ipv4 = open(AF_INET, IPPROTO_ICMP);
        if (sockets.ipv4 >= 0)
            sockets.ipv4DontFragment = open(AF_INET, IPPROTO_ICMP);
    }
    // A system without IPv6 refuses the family itself: nothing a run could use either.
    if (!datagram6)
        sockets.ipv6 = open(AF_INET6, IPPROTO_ICMPV6);
    return error;
}

int DropAllCapabilities()
{
    // The bounding set limits what a later exec could gain; emptying it needs CAP_SETPCAP,
    // which only root has here. Without it (EPERM) the empty permitted set is what counts.
    for (unsigned long capability = 0; prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
        if (prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 &&
            errno != EPERM)
            return errno;
    }
    // EINVAL: a kernel without ambient capabilities, so there are none to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    CapabilitySets none;
    if (const int error = SetSets(none))
        return error;
    CapabilitySets left;
    if (const int error = GetSets(left))
        return error;
    for (const __user_cap_data_struct& word : left.data) {
        if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0)
            return EPERM;
    }
    return 0;
}

bool ReadCapabilities(unsigned long long& effective, unsigned long long& permitted)
{
    CapabilitySets sets;
    if (GetSets(sets) != 0)
        return false;
    effective = (static_cast<unsigned long long>(sets.data[1].effective) << 32) | sets.data[0].effective;
    permitted = (static_cast<unsigned long long>(sets.data[1].permitted) << 32) | sets.data[0].permitted;
    return true;
}
