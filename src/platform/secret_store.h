#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The desktop's secret store (the Secret Service, e.g. GNOME Keyring or KWallet),
// never a plain file: an off-site repository's password lives there, under the
// repository's address. Each call waits for the store's answer.
namespace SecretStore {

enum class Lookup
{
    Found,
    Missing,     // the store answers but holds no password for it
    Unavailable, // no store to ask (no session bus, no service), or it refused
};

struct Secret
{
    Lookup lookup = Lookup::Unavailable;
    QByteArray password;
    QString why; // the store's own words when Unavailable
};

Secret ReadRepositoryPassword(const QString& repository);
Status WriteRepositoryPassword(const QString& repository, const QByteArray& password);
Status DeleteRepositoryPassword(const QString& repository);

} // namespace SecretStore
