// Loaded into the program (LD_PRELOAD) by the slow-disk test: every fsync and fdatasync of a file
// on a disk takes SARVALON_SLOW_SYNC seconds, as on a USB stick or a network home; a file in
// memory (tmpfs) syncs at once, as it does.
#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

template <typename Call>
int slowly(const char *name, int fd)
{
    static const int seconds = [] {
        const char *value = std::getenv("SARVALON_SLOW_SYNC");
        return value ? std::atoi(value) : 0;
    }();
    struct statfs where {};
    if (seconds > 0 && (::fstatfs(fd, &where) != 0 || where.f_type != TMPFS_MAGIC))
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    static const auto real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
    return real(fd);
}

} // namespace

extern "C" int fsync(int fd)
{
    return slowly<int (*)(int)>("fsync", fd);
}

extern "C" int fdatasync(int fd)
{
    return slowly<int (*)(int)>("fdatasync", fd);
}
