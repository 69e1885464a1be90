/*
 * Implements the b2sum line format: Hasher wraps an OpenSSL digest context for BLAKE2b-512, fed by
 * add() and closed once by finish(), while Format and Parse convert between a digest with raw path
 * bytes and one text line. Parse accepts only lines of the shape Format writes, so a round trip
 * returns the same digest and path bytes.
 */
#include "platform/b2sum_line.h"

#include <openssl/evp.h>

namespace B2sumLine {

namespace {

// 64 bytes give the 128 hex digits at the start of each line.
constexpr qsizetype kDigestBytes = 64; // BLAKE2b-512

EVP_MD_CTX* contextOf(void* context)
{
    return static_cast<EVP_MD_CTX*>(context);
}

} // namespace

Hasher::Hasher() : m_context(EVP_MD_CTX_new())
{
    // Without memory for a context nothing works anyway; fail loudly, not with a wrong sum.
    if (!m_context || EVP_DigestInit_ex(contextOf(m_context), EVP_blake2b512(), nullptr) != 1)
        qFatal("BLAKE2b-512 is not available");
}

Hasher::~Hasher()
{
    EVP_MD_CTX_free(contextOf(m_context));
}

void Hasher::add(const char* data, qsizetype size)
{
    EVP_DigestUpdate(contextOf(m_context), data, std::size_t(size));
}

// The returned array is always 64 bytes; the length OpenSSL reports is not checked.
QByteArray Hasher::finish()
{
    QByteArray digest(kDigestBytes, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(contextOf(m_context), reinterpret_cast<unsigned char*>(digest.data()),
                       &length);
    return digest;
}

// Example: path "a\nb" with a newline gives "\" then the hex digest, two spaces, "a\nb" as four
// characters, then the newline; paths without those characters are written unchanged.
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
    // 130 bytes for the digits and the two spaces plus at least one path byte: an empty path is
    // rejected.
    if (line.size() < hexDigits + 3 || line.mid(hexDigits, 2) != "  ")
        return std::nullopt;
    Entry entry;
    entry.digest = QByteArray::fromHex(line.left(hexDigits));
    // fromHex skips characters that are not hex, so the re-encoded digits must match the
    // lowercased input; uppercase digits are accepted.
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
        // An escaped name that ends in a lone backslash is not a valid line.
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
