/*
 * Derives a database's socket path: the SHA-256 of its resolved path, cut to 16 hex characters,
 * under the runtime folder.
 */
#include "cli/command_socket.h"

#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QFileInfo>

QString CommandSocketName(const QString& databasePath)
{
    const QFileInfo file(databasePath);
    // The same file however it was named, once it exists.
    QString path = file.canonicalFilePath();
    // A file not yet made has no canonical path, so its absolute path is hashed instead.
    if (path.isEmpty())
        path = file.absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return RuntimeFolder() +
           QStringLiteral("/varnik-backup-%1.sock").arg(QString::fromLatin1(hash.toHex().left(16)));
}
