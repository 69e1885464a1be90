#include "platform/file_attributes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <sys/xattr.h>
#include <vector>

namespace {

constexpr const char* AccessAcl = "system.posix_acl_access";

// The list's layout on Linux: a version, then tag, permissions and id per entry.
constexpr std::uint32_t AclVersion = 2;
constexpr std::uint16_t TagGroupObj = 0x04;
constexpr std::uint16_t TagMask = 0x10;
constexpr std::size_t AclHeader = 4;
constexpr std::size_t AclEntry = 8;

// The names of the attributes, "" each; empty when there are none or can't be read.
std::vector<char> attributeNames(int fd)
{
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        names.resize(std::size_t(size));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            return names;
        }
        if (errno != ERANGE)
            return {};
    }
}

// False when the attribute vanished meanwhile or can't be read.
bool readAttribute(int fd, const char* name, std::vector<char>& value)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(std::size_t(size));
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(std::size_t(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

template <typename F> void forEachName(const std::vector<char>& names, F f)
{
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::size_t length = ::strnlen(name, names.size() - at);
        if (length > 0)
            f(name);
        at += length + 1;
    }
}

// Labels are given by the policy of the system the copy lands on, as cp -a leaves them.
bool isLabel(std::string_view name)
{
    return name == "security.selinux";
}

std::uint16_t read16(const char* at)
{
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

bool CopyAttributes(int from, int to)
{
    bool all = true;
    std::vector<char> value;
    forEachName(attributeNames(from), [&](const char* name) {
        if (isLabel(name) || !readAttribute(from, name, value))
            return;
        if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0)
            all = false;
    });
    return all;
}

bool HasAttributes(int fd)
{
    bool more = false;
    std::vector<char> value;
    forEachName(attributeNames(fd), [&](const char* name) {
        if (isLabel(name))
            return;
        // A list of only owner, group and others says what the mode says.
        if (std::strcmp(name, AccessAcl) == 0 && readAttribute(fd, name, value) &&
            value.size() <= AclHeader + 3 * AclEntry)
            return;
        more = true;
    });
    return more;
}

mode_t TrueMode(int fd, mode_t mode)
{
    std::vector<char> acl;
    if (!readAttribute(fd, AccessAcl, acl) || acl.size() < AclHeader)
        return mode;
    std::uint32_t version;
    std::memcpy(&version, acl.data(), sizeof version);
    if (version != AclVersion)
        return mode;
    int group = -1;
    int mask = -1;
    for (std::size_t at = AclHeader; at + AclEntry <= acl.size(); at += AclEntry) {
        const std::uint16_t tag = read16(acl.data() + at);
        const std::uint16_t perm = read16(acl.data() + at + 2) & 07;
        if (tag == TagGroupObj)
            group = perm;
        else if (tag == TagMask)
            mask = perm;
    }
    if (group < 0 || mask < 0)
        return mode;
    return (mode & ~mode_t(070)) | mode_t((group & mask) << 3);
}
