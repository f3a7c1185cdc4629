// Small tmpfs mounts for the file-system tests, made in a mount namespace of this process
// only, so that nothing is left behind on the host even if a test dies half-way.
#pragma once
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class TmpfsMount {
public:
    // Empty when the mount worked, else why not.
    // flags: MS_RDONLY or 0; data: tmpfs options such as "size=16k".
    std::string Mount(const std::string& dir, unsigned long flags, const std::string& data)
    {
        if (geteuid() != 0)
            return "mounting a tmpfs needs root";
        if (!privateNamespace) {
            if (unshare(CLONE_NEWNS) != 0)
                return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("making mounts private: ") + std::strerror(errno);
            privateNamespace = true;
        }
        if (mount("tmpfs", dir.c_str(), "tmpfs", flags, data.c_str()) != 0)
            return "mounting a tmpfs (" + data + "): " + std::strerror(errno);
        mounted = dir;
        return {};
    }
    ~TmpfsMount()
    {
        if (!mounted.empty())
            umount2(mounted.c_str(), MNT_DETACH);
    }

private:
    static inline bool privateNamespace = false;
    std::string mounted;
};
