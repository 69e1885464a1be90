#pragma once

#include "platform/transfer_result.h"

#include <QByteArray>
#include <QString>

// What packing and extraction share: paths are native bytes, messages name them in Chinese.
namespace ArchiveCommon {

// A native path as shown in messages.
QString displayPath(const QByteArray& path);

QByteArray joinPath(const QByteArray& folder, const QByteArray& name);

// format with %1 the path and %2 the system's reason for errnum.
QString pathError(const QString& format, const QByteArray& path, int errnum);

// Keeps the first error of a run: it names what went wrong, later ones only follow from it.
// Always false, so a failing step can return it.
bool fail(TransferResult& result, const QString& message);

} // namespace ArchiveCommon
