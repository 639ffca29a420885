#pragma once

// A slow disk, for a program that interposes fsync and fdatasync with this: each call takes
// SARVALON_SLOW_SYNC seconds (none when unset; a benchmark sets delay() itself), as on NFS or a
// USB stick; with quickInMemory, a file in memory (tmpfs) syncs at once, as it does.

#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace slowsync {

inline std::atomic<int> &delay()   // ms
{
    static std::atomic<int> ms = [] {
        const char *value = std::getenv("SARVALON_SLOW_SYNC");
        return value ? std::atoi(value) * 1000 : 0;
    }();
    return ms;
}

inline int sync(bool dataOnly, int fd, bool quickInMemory)
{
    using Sync = int (*)(int);
    static const Sync real[2] = {reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync")),
                                 reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"))};
    struct statfs where {};
    const bool inMemory = quickInMemory && ::fstatfs(fd, &where) == 0 && where.f_type == TMPFS_MAGIC;
    if (const int ms = delay(); ms > 0 && !inMemory)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return real[dataOnly ? 1 : 0](fd);
}

} // namespace slowsync
