// A failing disk for the programs the end-to-end tests start, loaded with LD_PRELOAD:
// reads or writes of the files whose path contains VARNIK_FAIL_PATH fail with
// VARNIK_FAIL_ERRNO once VARNIK_FAIL_AFTER bytes have passed (VARNIK_FAIL_OP "read"
// or "write"), or, with VARNIK_FAIL_SHORT=1, writes take only part of what they are
// given; with VARNIK_NO_TMPFILE=1, files without a name can't be made, as on file systems
// that lack them; with VARNIK_WRITE_RATE, writes go no faster than that many bytes a
// second, as to a slow disk. No root, no tmpfs: any user can stage a full disk or a bad sector.

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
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

// Sleeps as long as a disk of VARNIK_WRITE_RATE bytes a second takes for n bytes.
ssize_t paced(ssize_t n)
{
    static const long long rate = [] {
        const char* r = std::getenv("VARNIK_WRITE_RATE");
        return r ? std::atoll(r) : 0;
    }();
    if (rate > 0 && n > 0)
        ::usleep(useconds_t(n * 1000000LL / rate));
    return n;
}

ssize_t counted(ssize_t n)
{
    if (n > 0)
        passed += n;
    return n;
}

} // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        const char* refuse = std::getenv("VARNIK_NO_TMPFILE");
        if (refuse && std::strcmp(refuse, "1") == 0) {
            errno = EOPNOTSUPP;
            return -1;
        }
    }
    return real(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    return openat(folder, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t may = allowed(fd, size, true);
    return may < 0 ? -1 : paced(counted(real(fd, data, size_t(may))));
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    const ssize_t may = allowed(fd, size, true);
    return may < 0 ? -1 : paced(counted(real(fd, data, size_t(may), offset)));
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
    return paced(real(in, inOffset, out, outOffset, size, flags));
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t size)
{
    static const auto real = next<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
    if (affected(in, false) || affected(out, true)) {
        errno = EINVAL;
        return -1;
    }
    return paced(real(out, in, offset, size));
}

ssize_t sendfile(int out, int in, off_t* offset, size_t size)
{
    return sendfile64(out, in, reinterpret_cast<off64_t*>(offset), size);
}
}
