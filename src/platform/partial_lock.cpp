#include "platform/partial_lock.h"

#include "platform/publish.h"
#include "platform/sys_error.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::string_view PartialSuffix = ".partial";
// Where publishing parks the day's earlier copy on file systems without an atomic swap.
constexpr std::string_view AsideSuffix = ".old";
constexpr std::string_view LockSuffix = ".lock";
// A lock file before it is locked and given its name.
constexpr std::string_view NewLockSuffix = ".lock-new";

std::string withSuffix(std::string name, std::string_view suffix)
{
    return name.append(suffix);
}

// The temporary a name belongs to, when it ends in `suffix` after ".partial".
bool belongsTo(const std::string& name, std::string_view suffix, std::string* temporary)
{
    const std::string tail = withSuffix(std::string(PartialSuffix), suffix);
    if (!name.ends_with(tail))
        return false;
    *temporary = name.substr(0, name.size() - suffix.size());
    return true;
}

// The last time the entry, or anything below it, was written or changed; links
// are not followed. What can't be looked at counts as changed just now.
time_t latestChange(int parentFd, const char* name, time_t now)
{
    struct stat st;
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : now;
    time_t latest = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    if (!S_ISDIR(st.st_mode))
        return latest;
    UniqueFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return now;
    const DirStream dir(::fdopendir(fd.get()));
    if (!dir)
        return now;
    fd.release();
    while (latest < now) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno == 0 ? latest : now;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            latest = std::max(latest, latestChange(::dirfd(dir.get()), entry->d_name, now));
    }
    return latest;
}

// The hidden names in the folder, read before anything is removed from it.
std::vector<std::string> hiddenNames(int folderFd)
{
    std::vector<std::string> names;
    UniqueFd fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return names;
    const DirStream dir(::fdopendir(fd.get()));
    if (!dir)
        return names;
    fd.release();
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.' && std::strcmp(entry->d_name, ".") != 0 &&
            std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    return names;
}

// True when the lock file opened as fd is still the one under its name: a run
// that ended removes it before it lets go of the lock.
bool stillNamed(int fd, int folderFd, const std::string& name)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 &&
           ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

class Sweeper
{
public:
    Sweeper(const QString& folder, std::chrono::seconds quietFor)
        : m_folder(QFile::encodeName(folder)),
          m_fd(::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          m_quietSince(std::time(nullptr) - static_cast<time_t>(quietFor.count()))
    {}

    void run()
    {
        if (!m_fd.valid())
            return;
        std::set<std::string> temporaries;
        std::vector<std::string> newLocks;
        for (const std::string& name : hiddenNames(m_fd.get())) {
            std::string temporary;
            if (belongsTo(name, {}, &temporary) || belongsTo(name, AsideSuffix, &temporary) ||
                belongsTo(name, LockSuffix, &temporary))
                temporaries.insert(temporary);
            else if (belongsTo(name, NewLockSuffix, &temporary))
                newLocks.push_back(name);
        }
        for (const std::string& temporary : temporaries)
            sweep(temporary);
        // Named within moments of being made, unless their run died in between.
        for (const std::string& name : newLocks) {
            if (isQuiet(name))
                ::unlinkat(m_fd.get(), name.c_str(), 0);
        }
    }

private:
    void sweep(const std::string& temporary)
    {
        const std::string lock = withSuffix(temporary, LockSuffix);
        const UniqueFd fd(
            ::openat(m_fd.get(), lock.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            // Versions without locks left none: theirs are dead once nothing has
            // been written in them for a while.
            if (errno == ENOENT && isQuiet(temporary) &&
                isQuiet(withSuffix(temporary, AsideSuffix)))
                remove(temporary);
            return;
        }
        // Held: a run is writing it. Refused otherwise: no telling, so it stays.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(fd.get(), m_fd.get(), lock))
            return;
        remove(temporary);
        ::unlinkat(m_fd.get(), lock.c_str(), 0);
    }

    bool isQuiet(const std::string& name) const
    {
        return latestChange(m_fd.get(), name.c_str(), std::time(nullptr)) <= m_quietSince;
    }

    void remove(const std::string& temporary) const
    {
        const QByteArray path = m_folder + '/' + QByteArray::fromStdString(temporary);
        RemovePartial(QFile::decodeName(path));
        RemovePartial(QFile::decodeName(path + QByteArray(AsideSuffix.data(), AsideSuffix.size())));
    }

    QByteArray m_folder;
    UniqueFd m_fd;
    time_t m_quietSince;
};

} // namespace

Status PartialLock::acquire(const QString& partialPath)
{
    release();
    const QByteArray lockPath = QFile::encodeName(partialPath) + LockSuffix.data();
    const QByteArray newPath = QFile::encodeName(partialPath) + NewLockSuffix.data();
    const auto failure = [&partialPath](int errnum) {
        return Status::failed(QStringLiteral("无法在“%1”中写入：%2")
                                  .arg(QFileInfo(partialPath).path(), systemErrorText(errnum)));
    };
    UniqueFd fd(
        ::open(newPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return failure(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // No locks on this file system: the temporary is left to the age rule.
        ::unlink(newPath.constData());
        return {};
    }
    if (::rename(newPath.constData(), lockPath.constData()) != 0) {
        const int errnum = errno;
        ::unlink(newPath.constData());
        return failure(errnum);
    }
    m_fd = std::move(fd);
    m_path = lockPath;
    return {};
}

void PartialLock::release()
{
    if (!m_fd.valid())
        return;
    // Unnamed first: whoever opens it later finds no lock file and so no dead run.
    ::unlink(m_path.constData());
    m_fd.reset();
    m_path.clear();
}

void RemoveDeadPartials(const QString& folder, std::chrono::seconds quietFor)
{
    Sweeper(folder, quietFor).run();
}
