/*
 * Decides whether two paths name one folder. When both exist, they are compared by the device and
 * inode that stat reports. When only one exists, they differ. When neither exists, each is
 * resolved as far as it exists and the resulting byte strings are compared. Trailing slashes are
 * dropped first, so "a/" and "a" give the same result.
 */
#include "platform/same_folder.h"

#include "platform/real_path.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// The path with its longest existing part resolved; the rest kept as written.
QByteArray resolvedAsFarAsExists(const QByteArray& path)
{
    QByteArray head = path;
    QByteArray rest;
    // Ends at the latest with "/", which always resolves.
    for (;;) {
        QByteArray real;
        if (RealPath(head, real)) {
            if (rest.isEmpty())
                return real;
            return real.endsWith('/') ? real + rest : real + '/' + rest;
        }
        const qsizetype slash = head.lastIndexOf('/');
        if (slash < 0)
            return path;
        // An empty name comes from a doubled slash such as "a//b" and is skipped, so it adds no
        // empty part to the kept tail.
        if (const QByteArray name = head.mid(slash + 1); !name.isEmpty())
            rest = rest.isEmpty() ? name : name + '/' + rest;
        // Cutting at the slash keeps "/" itself for a path like "/x", so the next round resolves
        // the root rather than an empty string. For example, "/a/b/c" where only "/a" exists
        // becomes the real path of "/a" plus "/b/c".
        head.truncate(slash == 0 ? 1 : slash);
    }
}

QByteArray withoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

bool SameFolder(const QString& first, const QString& second)
{
    const QByteArray a = withoutTrailingSlashes(QFile::encodeName(first));
    const QByteArray b = withoutTrailingSlashes(QFile::encodeName(second));
    struct stat infoA
    {};
    struct stat infoB
    {};
    const bool aExists = ::stat(a.constData(), &infoA) == 0;
    const bool bExists = ::stat(b.constData(), &infoB) == 0;
    if (aExists && bExists)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    if (aExists != bExists)
        return false;
    return resolvedAsFarAsExists(a) == resolvedAsFarAsExists(b);
}
