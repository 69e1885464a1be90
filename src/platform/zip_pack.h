#pragma once

#include "platform/transfer_result.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The packer behind Archiver::PackZip, open to a test that must change a file while it is
// read.
namespace ZipPack {

// Called after each piece of a file is read, with the file's path and the bytes read of it
// so far.
using ReadHook = std::function<void(const QByteArray& path, qint64 done)>;

TransferResult Pack(const QString& source, const QString& archivePath,
                    const TransferOptions& options, const ReadHook& afterRead);

} // namespace ZipPack
