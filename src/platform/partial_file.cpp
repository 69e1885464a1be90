/*
 * Names, recognises and clears hidden temporaries of the form ".<name>.<8 hex digits>.partial". A
 * writer holds an exclusive flock on its open temporary through LockTemporary.
 * RemoveDeadTemporaries unlinks a matching regular file only when it has no ".lock" sibling and a
 * shared lock on it can be taken, which fails while that exclusive lock is held.
 */
#include "platform/partial_file.h"

#include "platform/posix_handles.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view Suffix = ".partial";
constexpr std::size_t RandomDigits = 8;

} // namespace

std::string PartialName(const std::string& finalName)
{
    char random[RandomDigits + 1];
    // %08x of the 32-bit value fills exactly the eight digits and the NUL.
    std::snprintf(random, sizeof random, "%08x", QRandomGenerator::system()->generate());
    constexpr std::size_t Extra = 1 + 1 + RandomDigits + Suffix.size();
    // Extra is two dots, the digits and the suffix, 18 bytes in all; with NAME_MAX 255, at most
    // 237 bytes of the name stay.
    std::size_t keep = std::min(finalName.size(), std::size_t(NAME_MAX) - Extra);
    // Never cut a UTF-8 character in half.
    while (keep > 0 && keep < finalName.size() && (finalName[keep] & 0xC0) == 0x80)
        --keep;
    return '.' + finalName.substr(0, keep) + '.' + random + std::string(Suffix);
}

bool IsPartialName(std::string_view name)
{
    constexpr std::size_t Tail = 1 + RandomDigits + Suffix.size();
    if (name.size() < 1 + 1 + Tail || name.front() != '.' || !name.ends_with(Suffix))
        return false;
    // Tail is the dot, the digits and the suffix, 17 bytes: in ".a.0123abcd.partial" the dot sits
    // at 2 and the digits start at 3.
    const std::string_view random = name.substr(name.size() - Tail + 1, RandomDigits);
    return name[name.size() - Tail] == '.' && std::all_of(random.begin(), random.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

bool LockTemporary(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void RemoveDeadTemporaries(int folder)
{
    // The folder may be open only as a path (O_PATH), which can't be listed.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return;
    const DirStream dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return;
    }
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (IsPartialName(entry->d_name))
            found.emplace_back(entry->d_name);
    }
    for (const std::string& name : found) {
        struct stat st;
        if (::fstatat(folder, (name + ".lock").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const UniqueFd fd(
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0)
            ::unlinkat(folder, name.c_str(), 0);
    }
}
