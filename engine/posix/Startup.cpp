// Start-up on Linux. Where the unprivileged ICMP datagram socket is refused for a family,
// nelvar-probe is started, the only file given cap_net_raw: it holds the raw sockets and
// serves every run, so that this process, which loads Qt's plugins and whatever the user's
// environment names, never holds a raw socket or a capability. Then every capability of
// this process goes (root's too) before any other thread exists.
//
// Where the probe is looked for: beside this program's own file (/proc/self/exe: a build
// tree, a test's copies) when root owns that file and no one else may write it, else at
// the path fixed when the build was configured (NELVAR_PROBE_PATH, the package's
// /usr/libexec/nelvar/nelvar-probe); never through PATH or the environment. So a copy
// in a folder its user can write starts the installed probe, not a file its user put
// beside it (which could hold no capability anyway: only root gives one), and the build
// tree that a user owns does not shadow the probe installed for it. The probe trusts
// nothing its program sends, whichever program started it.
#include "engine/Startup.h"

#include "engine/posix/PosixEngineIo.h"
#include "engine/posix/Privilege.h"
#include "engine/posix/ProbeClient.h"

#include <climits>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef NELVAR_PROBE_PATH
#define NELVAR_PROBE_PATH "/usr/libexec/nelvar/nelvar-probe"
#endif

namespace {

std::string FindProbe()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, size_t(n));
        beside = beside.substr(0, beside.rfind('/') + 1) + "nelvar-probe";
        struct stat file {};
        if (stat(beside.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == 0 &&
            (file.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return beside;
    }
    return NELVAR_PROBE_PATH;
}

}  // namespace

int TakeStartupSockets(const char* probePath)
{
    std::unique_ptr<ProbeClient> probe;
    if (!OpensDatagramSocket(AF_INET, IPPROTO_ICMP) || !OpensDatagramSocket(AF_INET6, IPPROTO_ICMPV6)) {
        // Before the drop: root's probe starts with root's capabilities.
        std::string message;
        probe = ProbeClient::Start(probePath != nullptr ? probePath : FindProbe(), message);
        if (!message.empty())
            std::fprintf(stderr, "Nelvar's probe helper was refused: %s\n", message.c_str());
        if (probe != nullptr && !probe->Serves(FAMILY_IPV4) && !probe->Serves(FAMILY_IPV6))
            probe.reset();  // it holds no raw socket (no capability): each run says so
    }
    if (const int error = DropAllCapabilities())
        return error;
    if (probe != nullptr)
        UseProbeClient(std::move(probe));
    return 0;
}

int TakeStartupSockets()
{
    return TakeStartupSockets(nullptr);
}
