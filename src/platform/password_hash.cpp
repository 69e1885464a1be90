/*
 * Hashes the operation password into libsodium's Argon2id string format and checks a typed
 * password against what is stored. A stored value that is not such a hash is compared as plain
 * text.
 */
#include "platform/password_hash.h"

#include <QByteArray>

#include <sodium.h>

namespace {

bool sodiumReady()
{
    // sodium_init() is safe to call again, but once is enough.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool isArgon2idHash(const QByteArray& stored)
{
    // A hash string must leave room for its NUL within crypto_pwhash_STRBYTES and carry the
    // Argon2id prefix before libsodium parses it.
    if (stored.size() >= crypto_pwhash_STRBYTES ||
        !stored.startsWith(crypto_pwhash_argon2id_STRPREFIX))
        return false;
    // -1 means the string does not decode as an Argon2id hash at all.
    return crypto_pwhash_argon2id_str_needs_rehash(stored.constData(),
                                                   crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                   crypto_pwhash_MEMLIMIT_INTERACTIVE) >= 0;
}

} // namespace

QString HashPassword(const QString& password)
{
    if (password.isEmpty())
        return QStringLiteral("");
    if (!sodiumReady())
        return {};
    const QByteArray clear = password.toUtf8();
    char hashed[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hashed, clear.constData(), static_cast<unsigned long long>(clear.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    // crypto_pwhash_str writes a NUL-terminated ASCII string.
    return QString::fromLatin1(hashed);
}

bool VerifyPassword(const QString& stored, const QString& typed)
{
    const QByteArray storedBytes = stored.toUtf8();
    // A plain-text stored value, "" included, matches only the same text.
    if (!isArgon2idHash(storedBytes))
        return stored == typed;
    if (!sodiumReady())
        return false;
    const QByteArray clear = typed.toUtf8();
    return crypto_pwhash_str_verify(storedBytes.constData(), clear.constData(),
                                    static_cast<unsigned long long>(clear.size())) == 0;
}
