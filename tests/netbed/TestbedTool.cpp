// nelvar-testbed: builds and removes a testbed from the shell, e.g. for a test that runs
// the window inside the client namespace:
//
//   nelvar-testbed up NAME [--client-mtu N] [--target S[,mtu=M][,silent][,extra=K]]...
//                          [--unreachable PREFIX] [--hosts FILE] [--ipv6]
//   ip netns exec NAME-c Nelvar          # /etc/netns/NAME-c/hosts is bound over /etc/hosts
//   ip netns exec NAME-t1 nelvar-icmppeer --time-limit 60 &
//   nelvar-testbed down NAME
//
// Namespaces: NAME-c (client 198.18.0.2), NAME-r (router 198.18.0.1), NAME-tS (target
// 198.19.S.2, extra addresses 198.19.S.3 onwards). --unreachable adds an unreachable
// route on the router (IPv4 or IPv6 prefix); --hosts copies FILE to the client's hosts
// file; --ipv6 adds 2001:db8::2 (client), 2001:db8::1 and fe80::1 (router) and
// 2001:db8:S::2 onwards (target S) beside the IPv4 addresses. "up" removes
// whatever it built if a step fails; "down" removes everything named NAME-*.
#include "Testbed.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int Usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "nelvar-testbed: %s\nusage: nelvar-testbed up NAME [--client-mtu N] "
                 "[--target S[,mtu=M][,silent][,extra=K]]... [--unreachable PREFIX] [--hosts FILE] [--ipv6]\n"
                 "       nelvar-testbed down NAME\n",
                 problem.c_str());
    return 2;
}

bool ParseInt(const std::string& text, int low, int high, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// "S[,mtu=M][,silent][,extra=K]"
bool ParseTarget(const std::string& text, int& subnet, netbed::TargetOptions& options)
{
    std::stringstream parts(text);
    std::string part;
    if (!std::getline(parts, part, ',') || !ParseInt(part, 1, 250, subnet))
        return false;
    while (std::getline(parts, part, ',')) {
        if (part == "silent") {
            options.kernelAnswers = false;
        } else if (part.rfind("mtu=", 0) == 0) {
            if (!ParseInt(part.substr(4), 68, 65535, options.linkMtu))
                return false;
        } else if (part.rfind("extra=", 0) == 0) {
            if (!ParseInt(part.substr(6), 0, 200, options.extraAddresses))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool ValidName(const std::string& name)
{
    return !name.empty() && name.size() <= 40 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
               std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage("missing command or name");
    const std::string command = argv[1];
    const std::string name = argv[2];
    if (!ValidName(name))
        return Usage("NAME must be letters, digits or _ (at most 40)");
    if (command == "down") {
        netbed::Testbed::Remove(name);
        return 0;
    }
    if (command != "up")
        return Usage("unknown command " + command);

    netbed::TestbedOptions options;
    struct TargetRequest {
        int subnet;
        netbed::TargetOptions options;
    };
    std::vector<TargetRequest> targets;
    std::vector<std::string> unreachable;
    std::string hostsFile;
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--ipv6") {
            options.ipv6 = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage("missing value after " + flag);
        const std::string value = argv[++i];
        if (flag == "--client-mtu") {
            if (!ParseInt(value, 68, 65535, options.clientMtu))
                return Usage("bad MTU " + value);
        } else if (flag == "--target") {
            TargetRequest request{0, {}};
            if (!ParseTarget(value, request.subnet, request.options))
                return Usage("bad target " + value);
            targets.push_back(request);
        } else if (flag == "--unreachable") {
            unreachable.push_back(value);
        } else if (flag == "--hosts") {
            hostsFile = value;
        } else {
            return Usage("unknown option " + flag);
        }
    }

    netbed::Testbed testbed(name, options);
    for (const TargetRequest& target : targets)
        testbed.AddTarget(target.subnet, target.options);
    for (const std::string& prefix : unreachable)
        testbed.Ip(testbed.Router(), {"route", "add", "unreachable", prefix});
    if (!hostsFile.empty() && testbed.Error().empty()) {
        std::ifstream in(hostsFile);
        std::stringstream text;
        text << in.rdbuf();
        const std::string dir = "/etc/netns/" + testbed.Client();
        if (!in) {
            std::fprintf(stderr, "nelvar-testbed: cannot read %s\n", hostsFile.c_str());
            return 1;  // the testbed goes away with `testbed`
        }
        netbed::RunCommand({"mkdir", "-p", dir});
        std::ofstream out(dir + "/hosts", std::ios::trunc);
        out << text.str();
        if (!out.flush()) {
            std::fprintf(stderr, "nelvar-testbed: cannot write %s/hosts\n", dir.c_str());
            return 1;
        }
    }
    if (!testbed.Error().empty()) {
        std::fprintf(stderr, "nelvar-testbed: %s\n", testbed.Error().c_str());
        return 1;
    }
    testbed.Keep();
    std::printf("%s %s %s\n", testbed.Client().c_str(), testbed.Router().c_str(), name.c_str());
    return 0;
}
