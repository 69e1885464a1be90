/*
 * Shared helpers for archive code: they show native byte paths in messages, join paths and keep
 * only the first error of a run.
 */
#include "platform/archive_common.h"

#include "platform/sys_error.h"

#include <QFile>

namespace ArchiveCommon {

QString displayPath(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QByteArray joinPath(const QByteArray& folder, const QByteArray& name)
{
    // Adds a slash only when one is missing: "a/" and "b" give "a/b", and so do "a" and "b".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString pathError(const QString& format, const QByteArray& path, int errnum)
{
    return format.arg(displayPath(path), systemErrorText(errnum));
}

bool fail(TransferResult& result, const QString& message)
{
    if (result.error.isEmpty())
        result.error = message;
    return false;
}

} // namespace ArchiveCommon
