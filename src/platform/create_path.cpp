#include "platform/create_path.h"

#include "platform/sys_error.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

QString cannotCreate(const QByteArray& level, int err)
{
    return QStringLiteral("无法创建文件夹“%1”：%2")
        .arg(QFile::decodeName(level), systemErrorText(err));
}

// "" when `level` is a folder (now), otherwise the reason it is not.
QString ensureFolder(const QByteArray& level)
{
    struct stat st;
    if (::stat(level.constData(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? QString() : cannotCreate(level, EEXIST);
    }
    if (errno != ENOENT) {
        return cannotCreate(level, errno);
    }
    if (::mkdir(level.constData(), 0777) == 0) {
        return {};
    }
    const int err = errno;
    // Someone else may have made it between our stat and mkdir.
    if (err == EEXIST && ::stat(level.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return {};
    }
    return cannotCreate(level, err);
}

} // namespace

Status CreatePath(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (!native.isEmpty() && ::lstat(native.constData(), &st) == 0) {
        return {};
    }
    if (native.isEmpty()) {
        return Status::failed(cannotCreate(native, ENOENT));
    }

    qsizetype end = native.size();
    while (end > 1 && native.at(end - 1) == '/') {
        --end;
    }
    // Every prefix that ends a name is one level; repeated separators add none.
    for (qsizetype i = 1; i <= end; ++i) {
        const bool endsName = i == end || (native.at(i) == '/' && native.at(i - 1) != '/');
        if (!endsName) {
            continue;
        }
        if (const QString error = ensureFolder(native.left(i)); !error.isEmpty()) {
            return Status::failed(error);
        }
    }
    return {};
}

Status CreateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return Status::failed(cannotCreate(native, ENOENT));
    return {ensureFolder(native)};
}
