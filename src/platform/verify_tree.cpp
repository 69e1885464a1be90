/*
 * Checks a copy inside a dated folder. list walks the tree folder by folder and collects regular
 * files apart from other entries. CheckFolder matches those files against an optional digest list,
 * and checkAll reads each file, hashing it when a digest is expected. Every problem becomes an
 * Item in Findings under its path, and a cancel ends listing or reading without adding a finding.
 * CheckFile does the same for a copy that is a single file.
 */
#include "platform/verify_tree.h"

#include "platform/b2sum_line.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VerifyTree {

namespace {

using VerifyWork::Findings;
using VerifyWork::Item;
using VerifyWork::OpenBeneath;
using VerifyWork::Target;

QString shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QString unreadable(int err)
{
    return QStringLiteral("无法读取：") + systemErrorText(err);
}

// What the walk found below the copy, but for folders.
struct Listing
{
    QList<QByteArray> files;                 // regular files, in the order found
    QHash<QByteArray, unsigned char> others; // links, pipes and the like: their DT_ type
};

Listing list(const Target& target, Findings& findings)
{
    Listing listing;
    QList<QByteArray> folders{target.name};
    // `folders` is both the queue and the list of folders. Indexing by position lets it grow while
    // the loop runs, which gives a breadth-first walk.
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (target.cancel && target.cancel->load(std::memory_order_relaxed))
            break;
        const QByteArray folder = folders.at(i);
        UniqueFd fd(OpenBeneath(target.datedFolder, folder, O_RDONLY | O_DIRECTORY));
        DirStream dir(fd.valid() ? ::fdopendir(fd.get()) : nullptr);
        if (!dir) {
            // An unopenable folder is reported, and its contents are simply never listed.
            findings.add(folder, Item(shown(folder), unreadable(errno)));
            continue;
        }
        // fdopendir now owns the descriptor and DirStream closes it, so UniqueFd must not close it
        // too.
        fd.release();
        for (;;) {
            // Cleared first, because readdir returns null both at the end and on error, and only
            // errno tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    findings.add(folder, Item(shown(folder), unreadable(errno)));
                break;
            }
            const char* const name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            unsigned char type = entry->d_type;
            // Some file systems leave d_type unset. fstatat without following links fills it in,
            // and if that fails too the entry is treated as a file.
            if (type == DT_UNKNOWN) {
                struct stat st = {};
                if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = IFTODT(st.st_mode);
            }
            const QByteArray path = folder + '/' + name;
            if (type == DT_DIR)
                folders.append(path);
            else if (type == DT_REG || type == DT_UNKNOWN)
                listing.files.append(path); // opening it will tell
            else
                listing.others.insert(path, type);
        }
    }
    return listing;
}

QString notAFile(unsigned char type)
{
    switch (type) {
    case DT_LNK:
        return QStringLiteral("是符号链接，不是文件");
    case DT_DIR:
        return QStringLiteral("是文件夹，不是文件");
    default:
        return QStringLiteral("不是普通文件");
    }
}

// One file to read, and the digest it must have ("" for none).
struct Check
{
    QByteArray path;
    QByteArray digest;
};

void checkOne(const Target& target, const Check& check, QByteArray& buffer, Findings& findings)
{
    const auto damaged = [&](const QString& why) {
        findings.add(check.path, Item(shown(check.path), why));
    };
    // O_NONBLOCK keeps the open from hanging on a pipe that replaced the file, and O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    UniqueFd fd(OpenBeneath(target.datedFolder, check.path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            damaged(QStringLiteral("文件不见了"));
        else if (err == ELOOP || err == EXDEV)
            damaged(QStringLiteral("位于符号链接之下，不是文件"));
        else
            damaged(unreadable(err));
        return;
    }
    const bool hashed = !check.digest.isEmpty();
    B2sumLine::Hasher hasher;
    const int err = VerifyWork::ReadThrough(
        fd.get(), buffer,
        [&](const char* data, qsizetype size) {
            if (hashed)
                hasher.add(data, size);
        },
        findings.bytes, target.cancel);
    // A cancelled read is neither counted nor reported.
    if (err == ECANCELED)
        return;
    // Counted even when damaged, since the file was read.
    ++findings.files;
    if (err == EISDIR)
        damaged(notAFile(DT_DIR));
    else if (err != 0)
        damaged(unreadable(err));
    else if (hashed && hasher.finish() != check.digest)
        damaged(QStringLiteral("内容与校验清单不符"));
}

void checkAll(const Target& target, const QList<Check>& checks, Findings& findings)
{
    // The slot chooses one of the two buffers, so each slot keeps reusing its own.
    QByteArray buffers[2];
    VerifyWork::ForEachShared(
        checks.size(),
        [&](qsizetype i, int slot) { checkOne(target, checks.at(i), buffers[slot], findings); },
        target.cancel, target.between);
}

} // namespace

void CheckFolder(const Target& target, Findings& findings)
{
    const Listing listing = list(target, findings);
    QList<Check> checks;
    checks.reserve(listing.files.size());
    if (!target.digests) {
        for (const QByteArray& path : listing.files)
            checks.append({path, {}});
        checkAll(target, checks, findings);
        return;
    }
    const QHash<QByteArray, QByteArray>& digests = *target.digests;
    QSet<QByteArray> found;
    found.reserve(listing.files.size());
    for (const QByteArray& path : listing.files) {
        found.insert(path);
        const auto digest = digests.constFind(path);
        // Found on disk but missing from the list: reported, and not read.
        if (digest == digests.cend())
            findings.add(path, Item(shown(path), QStringLiteral("不在校验清单中（多出的文件）")));
        else
            checks.append({path, *digest});
    }
    // Listed but not found as a file: opening it says what became of it.
    QList<Check> absent;
    for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
        if (found.contains(it.key()))
            continue;
        if (const auto other = listing.others.constFind(it.key()); other != listing.others.cend())
            findings.add(it.key(), Item(shown(it.key()), notAFile(*other)));
        else
            absent.append({it.key(), it.value()});
    }
    // QHash order is arbitrary, so missing files are sorted to give their findings in path order.
    // They are checked after the found files.
    std::sort(absent.begin(), absent.end(),
              [](const Check& a, const Check& b) { return a.path < b.path; });
    checks.append(absent);
    checkAll(target, checks, findings);
}

void CheckFile(const Target& target, Findings& findings)
{
    Check check{target.name, {}};
    if (target.digests) {
        const auto digest = target.digests->constFind(target.name);
        // Without a list entry the file is still read, only without a digest to compare.
        if (digest == target.digests->cend())
            findings.add(target.name, Item(shown(target.name), QStringLiteral("不在校验清单中")));
        else
            check.digest = *digest;
    }
    QByteArray buffer;
    checkOne(target, check, buffer, findings);
    // Called once after the single check, as checkAll's ForEachShared is given `between` for a
    // folder.
    if (target.between)
        target.between();
}

} // namespace VerifyTree
