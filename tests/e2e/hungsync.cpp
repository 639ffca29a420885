// Loaded into the built program (LD_PRELOAD) by the end-to-end tests: each fsync and fdatasync
// first sleeps SARVALON_SLOW_SYNC seconds, as a network disk whose server is gone hangs them.
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

namespace {

void waitAsTheDiskDoes()
{
    const char *seconds = ::getenv("SARVALON_SLOW_SYNC");
    timespec left{seconds ? ::atoi(seconds) : 0, 0};
    while (::nanosleep(&left, &left) != 0) {
        // a signal's handler ran on this thread: the disk still hangs
    }
}

} // namespace

extern "C" int fsync(int fd)
{
    waitAsTheDiskDoes();
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    waitAsTheDiskDoes();
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}
