// A failing disk for the programs the end-to-end tests start, loaded with LD_PRELOAD:
// reads or writes of the files whose path contains VARNIK_FAIL_PATH fail with
// VARNIK_FAIL_ERRNO once VARNIK_FAIL_AFTER bytes have passed (VARNIK_FAIL_OP "read"
// or "write"), or, with VARNIK_FAIL_SHORT=1, writes take only part of what they are
// given. No root, no tmpfs: any user can stage a full disk or a bad sector.

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::atomic<long long> passed{0};

struct Settings
{
    const char* path = nullptr;
    bool onWrite = true;
    int errnum = ENOSPC;
    long long after = 0;
    bool shortWrites = false;
};

const Settings& settings()
{
    static const Settings s = [] {
        Settings s;
        s.path = std::getenv("VARNIK_FAIL_PATH");
        if (const char* op = std::getenv("VARNIK_FAIL_OP"))
            s.onWrite = std::strcmp(op, "read") != 0;
        if (const char* e = std::getenv("VARNIK_FAIL_ERRNO"))
            s.errnum = std::atoi(e);
        if (const char* a = std::getenv("VARNIK_FAIL_AFTER"))
            s.after = std::atoll(a);
        if (const char* w = std::getenv("VARNIK_FAIL_SHORT"))
            s.shortWrites = std::strcmp(w, "1") == 0;
        return s;
    }();
    return s;
}

bool affected(int fd, bool writing)
{
    const Settings& s = settings();
    if (!s.path || !*s.path || (writing != s.onWrite && !(writing && s.shortWrites)))
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return std::strstr(target, s.path) != nullptr;
}

// How much of `size` may pass; -1 with errno set when nothing may.
ssize_t allowed(int fd, size_t size, bool writing)
{
    if (!affected(fd, writing))
        return ssize_t(size);
    const Settings& s = settings();
    if (writing && s.shortWrites)
        return ssize_t(size > 1 ? size / 2 : size);
    const long long left = s.after - passed.load();
    if (left <= 0) {
        errno = s.errnum;
        return -1;
    }
    return ssize_t(size < size_t(left) ? size : size_t(left));
}

template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

ssize_t counted(ssize_t n)
{
    if (n > 0)
        passed += n;
    return n;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t may = allowed(fd, size, true);
    return may < 0 ? -1 : counted(real(fd, data, size_t(may)));
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    const ssize_t may = allowed(fd, size, true);
    return may < 0 ? -1 : counted(real(fd, data, size_t(may), offset));
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    return pwrite64(fd, data, size, offset);
}

ssize_t read(int fd, void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t may = allowed(fd, size, false);
    return may < 0 ? -1 : counted(real(fd, data, size_t(may)));
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    const ssize_t may = allowed(fd, size, false);
    return may < 0 ? -1 : counted(real(fd, data, size_t(may), offset));
}

ssize_t pread(int fd, void* data, size_t size, off_t offset)
{
    return pread64(fd, data, size, offset);
}

// The kernel's own copies would pass the data by: they are refused as a file
// system without them refuses them, and the copy falls back to read and write.
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size,
                        unsigned int flags)
{
    static const auto real =
        next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
    if (affected(in, false) || affected(out, true)) {
        errno = EXDEV;
        return -1;
    }
    return real(in, inOffset, out, outOffset, size, flags);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t size)
{
    static const auto real = next<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
    if (affected(in, false) || affected(out, true)) {
        errno = EINVAL;
        return -1;
    }
    return real(out, in, offset, size);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t size)
{
    return sendfile64(out, in, reinterpret_cast<off64_t*>(offset), size);
}
}
