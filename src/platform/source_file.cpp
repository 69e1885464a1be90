#include "platform/source_file.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>

namespace {

// A few ticks of the coarse clock file times are taken from, and never less than
// this: a write in the same tick as the read's start leaves the times unchanged.
constexpr long MinimumMarginNs = 20'000'000;

long marginNs()
{
    static const long margin = [] {
        struct timespec res = {};
        if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0 || res.tv_sec != 0)
            return MinimumMarginNs;
        return std::max(MinimumMarginNs, 3 * res.tv_nsec);
    }();
    return margin;
}

qint64 nanoseconds(const struct timespec& t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

SourceFile OpenSourceFile(int folder, const char* name, bool follow)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    SourceFile file;
    file.fd.reset(::openat(folder, name, flags));
    if (!file.fd.valid() || ::fstat(file.fd.get(), &file.st) != 0) {
        // With O_NOFOLLOW, ELOOP means a link has taken the file's place.
        file.notRegular = !follow && errno == ELOOP;
        file.errnum = file.notRegular ? 0 : errno;
        file.fd.reset();
        return file;
    }
    file.notRegular = !S_ISREG(file.st.st_mode);
    return file;
}

ReadSpan::ReadSpan()
{
    ::clock_gettime(CLOCK_REALTIME, &m_begin);
}

bool ReadSpan::tooRecent(const struct stat& before) const
{
    // A change time ahead of the clock is taken for another clock (a network file
    // system's), not for a write under way.
    const qint64 age = nanoseconds(m_begin) - nanoseconds(before.st_ctim);
    return age > -marginNs() && age < marginNs();
}

bool ReadSpan::stoodStill(const struct stat& before, const struct stat& after) const
{
    // Any write moves the change time, even one that keeps size and modification
    // time (touch -r, a rewrite within one clock tick).
    return before.st_size == after.st_size && sameTime(before.st_ctim, after.st_ctim) &&
           sameTime(before.st_mtim, after.st_mtim) && !tooRecent(before);
}

void ReadSpan::settle()
{
    const struct timespec pause = {0, marginNs()};
    ::nanosleep(&pause, nullptr);
}
