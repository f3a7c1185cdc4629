// A Qt generic plugin that plays the attacker: loaded into Nelvar through the user's
// environment (QT_PLUGIN_PATH, QT_QPA_GENERIC_PLUGINS), it writes what the process holds
// and what it may open to the file NELVAR_CAPPROBE_OUT names.
#include <QGenericPlugin>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <linux/capability.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string CapabilityLines(const char* statusPath)
{
    std::ifstream status(statusPath);
    std::string lines;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) == 0 || line.rfind("CapPrm:", 0) == 0)
            lines += std::string(statusPath).find("thread") != std::string::npos ? "thread-" + line : line;
        if (!lines.empty() && lines.back() != '\n')
            lines += '\n';
    }
    return lines;
}

std::string TryOpen(const char* name, int family, int type, int protocol)
{
    const int fd = socket(family, type, protocol);
    const std::string line = std::string(name) + "=" + (fd >= 0 ? "opened" : std::to_string(errno)) + "\n";
    if (fd >= 0)
        close(fd);
    return line;
}

// What an attacker does first with a permitted-only capability: make it effective.
std::string RaiseNetRaw()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return "raise=" + std::to_string(errno) + "\n";
    data[CAP_TO_INDEX(CAP_NET_RAW)].effective |= CAP_TO_MASK(CAP_NET_RAW);
    const bool raised = syscall(SYS_capset, &header, data) == 0;
    return "raise=" + (raised ? std::string("raised") : std::to_string(errno)) + "\n";
}

// Raw ICMP sockets the process already holds (Nelvar's, from start-up): what was used,
// not what a plugin could open.
std::string HeldRawSockets()
{
    int held = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            int type = 0;
            int protocol = 0;
            socklen_t length = sizeof type;
            if (entry->d_name[0] == '.' || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
                continue;
            length = sizeof protocol;
            if (type == SOCK_RAW && getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
                protocol == IPPROTO_ICMP)
                ++held;
        }
        closedir(fds);
    }
    return "held-raw-sockets=" + std::to_string(held) + "\n";
}

void Report()
{
    const char* out = std::getenv("NELVAR_CAPPROBE_OUT");
    if (out == nullptr)
        return;
    std::string text = "loaded\n";
    text += CapabilityLines("/proc/self/status");
    text += CapabilityLines("/proc/thread-self/status");
    text += HeldRawSockets();
    text += RaiseNetRaw();
    text += TryOpen("raw-icmp", AF_INET, SOCK_RAW, IPPROTO_ICMP);
    text += TryOpen("packet", AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    // Written under another name and renamed, so the test never reads half a report.
    const std::string part = std::string(out) + ".part";
    std::ofstream(part) << text;
    std::rename(part.c_str(), out);
}

}  // namespace

class CapProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "capprobe.json")
public:
    QObject* create(const QString&, const QString&) override
    {
        Report();
        return nullptr;
    }
};

#include "CapProbePlugin.moc"
