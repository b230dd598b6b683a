#pragma once

// Force-included into a test program of the Windows build that looks at files the POSIX way
// (tests/login: lstat, st_mtim, mkfifo), so that it compiles there and its other functions run.
// Windows has no named pipes in the file system: making one fails, and the rows that need one are
// left out of the Windows run (tools/windows/check.sh says which and why). A link is looked at
// as what it names; Windows' stat tells no nanoseconds.
#ifdef _WIN32

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

struct WkPosixStat
{
    unsigned short st_mode = 0;
    unsigned long long st_ino = 0;
    unsigned long long st_rdev = 0;
    long long st_size = 0;
    struct timespec st_mtim{};
};

inline int wkPosixLstat(const char *path, WkPosixStat *out)
{
    struct _stat64 st{};
    if (::_stat64(path, &st) != 0)
        return -1;
    out->st_mode = st.st_mode;
    out->st_ino = st.st_ino;
    out->st_rdev = st.st_rdev;
    out->st_size = st.st_size;
    out->st_mtim.tv_sec = st.st_mtime;
    out->st_mtim.tv_nsec = 0;
    return 0;
}

inline int wkPosixMkfifo(const char *, int)
{
    errno = ENOSYS;
    return -1;
}

#define stat WkPosixStat
#define lstat wkPosixLstat
#define mkfifo wkPosixMkfifo

#endif
