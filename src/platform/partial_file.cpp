#include "platform/partial_file.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// A clash with a leftover of the same random name is retried with another.
constexpr int Attempts = 8;

} // namespace

std::string PartialName(const std::string& finalName)
{
    char random[9];
    std::snprintf(random, sizeof random, "%08x", QRandomGenerator::system()->generate());
    constexpr std::size_t Extra = 1 + 1 + 8 + sizeof(".partial") - 1;
    std::size_t keep = std::min(finalName.size(), std::size_t(NAME_MAX) - Extra);
    // Never cut a UTF-8 character in half.
    while (keep > 0 && keep < finalName.size() && (finalName[keep] & 0xC0) == 0x80)
        --keep;
    return '.' + finalName.substr(0, keep) + '.' + random + ".partial";
}

PartialEntry::PartialEntry(int folderFd, std::string finalName)
    : m_folder(folderFd), m_final(std::move(finalName))
{}

PartialEntry::~PartialEntry()
{
    if (!m_created)
        return;
    const int saved = errno;
    ::unlinkat(m_folder, m_temp.c_str(), 0);
    errno = saved;
}

UniqueFd PartialEntry::createFile()
{
    for (int i = 0; i < Attempts; ++i) {
        m_temp = PartialName(m_final);
        UniqueFd fd(::openat(m_folder, m_temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.valid()) {
            m_created = true;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

bool PartialEntry::createSymlink(const char* target)
{
    for (int i = 0; i < Attempts; ++i) {
        m_temp = PartialName(m_final);
        if (::symlinkat(target, m_folder, m_temp.c_str()) == 0) {
            m_created = true;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return false;
}

bool PartialEntry::createLink(int fromFolder, const char* from)
{
    for (int i = 0; i < Attempts; ++i) {
        m_temp = PartialName(m_final);
        if (::linkat(fromFolder, from, m_folder, m_temp.c_str(), 0) == 0) {
            m_created = true;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return false;
}

bool PartialEntry::commit()
{
    if (::renameat(m_folder, m_temp.c_str(), m_folder, m_final.c_str()) != 0)
        return false;
    m_created = false;
    return true;
}
