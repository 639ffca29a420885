// Loaded into the program (LD_PRELOAD) by the slow-disk test: every sync of a file on a disk is slow.
#include <slowsync.h>

extern "C" int fsync(int fd)
{
    return slowsync::sync(false, fd, true);
}

extern "C" int fdatasync(int fd)
{
    return slowsync::sync(true, fd, true);
}
