#include "platform/b2sum_line.h"

#include <sodium.h>

namespace B2sumLine {

namespace {

constexpr qsizetype kDigestBytes = crypto_generichash_BYTES_MAX; // 64: BLAKE2b-512

crypto_generichash_state* stateOf(unsigned char* bytes)
{
    return reinterpret_cast<crypto_generichash_state*>(bytes);
}

} // namespace

Hasher::Hasher()
{
    static_assert(sizeof(crypto_generichash_state) <= sizeof m_state);
    static_assert(alignof(crypto_generichash_state) <= 64);
    // Picks the fastest implementation for this processor; safe to call again.
    [[maybe_unused]] const int ready = sodium_init();
    crypto_generichash_init(stateOf(m_state), nullptr, 0, kDigestBytes);
}

void Hasher::add(const char* data, qsizetype size)
{
    crypto_generichash_update(stateOf(m_state), reinterpret_cast<const unsigned char*>(data),
                              quint64(size));
}

QByteArray Hasher::finish()
{
    QByteArray digest(kDigestBytes, Qt::Uninitialized);
    crypto_generichash_final(stateOf(m_state), reinterpret_cast<unsigned char*>(digest.data()),
                             kDigestBytes);
    return digest;
}

QByteArray Format(const QByteArray& digest, const QByteArray& path)
{
    const bool escaped = path.contains('\\') || path.contains('\n') || path.contains('\r');
    QByteArray name = path;
    if (escaped) {
        name.replace('\\', "\\\\");
        name.replace('\n', "\\n");
        name.replace('\r', "\\r");
    }
    return (escaped ? "\\" : "") + digest.toHex() + "  " + name + '\n';
}

std::optional<Entry> Parse(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    const bool escaped = line.startsWith('\\');
    if (escaped)
        line.remove(0, 1);
    constexpr qsizetype hexDigits = 2 * kDigestBytes;
    if (line.size() < hexDigits + 3 || line.mid(hexDigits, 2) != "  ")
        return std::nullopt;
    Entry entry;
    entry.digest = QByteArray::fromHex(line.left(hexDigits));
    if (entry.digest.size() != kDigestBytes ||
        entry.digest.toHex() != line.left(hexDigits).toLower())
        return std::nullopt;
    const QByteArray name = line.mid(hexDigits + 2);
    if (!escaped) {
        entry.path = name;
        return entry;
    }
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            entry.path += name[i];
            continue;
        }
        if (++i == name.size())
            return std::nullopt;
        switch (name[i]) {
        case '\\':
            entry.path += '\\';
            break;
        case 'n':
            entry.path += '\n';
            break;
        case 'r':
            entry.path += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return entry;
}

} // namespace B2sumLine
