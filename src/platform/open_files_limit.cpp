/*
 * Raises the soft open-files limit toward 16,384, and divides the current limit into how many
 * files a batch may keep open.
 */
#include "platform/open_files_limit.h"

#include <algorithm>

#include <sys/resource.h>

namespace {

// No more than a batch needs, and a little for the program itself.
constexpr rlim_t kEnough = 16384;
constexpr rlim_t kOwnFiles = 256;

} // namespace

void RaiseOpenFilesLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kEnough)
        return;
    // Never above the hard limit: soft 1,024 with hard 524,288 becomes 16,384; with hard 4,096 it
    // becomes 4,096.
    limit.rlim_cur = std::min(limit.rlim_max, kEnough);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t OpenFilesToSpare(std::size_t wanted)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // Soft 1,024 leaves 768 spare, half of it 384, so wanted 1,000 gives 384; a soft limit of 512
    // or less leaves 0, and the floor of 16 applies.
    const rlim_t spare = limit.rlim_cur > 2 * kOwnFiles ? limit.rlim_cur - kOwnFiles : 0;
    return std::max<std::size_t>(16, std::min<std::size_t>(wanted, std::size_t(spare / 2)));
}
