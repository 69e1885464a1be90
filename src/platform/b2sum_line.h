#pragma once

#include <QByteArray>

#include <optional>

// The lines of a checksum manifest in the format of coreutils' b2sum (BLAKE2b-512), so that
// `b2sum -c` checks a backup with nothing but coreutils. Paths are bytes, as the file
// system has them.
namespace B2sumLine {

// BLAKE2b-512 of data handed in piece by piece, by OpenSSL: its BLAKE2b is nearly twice
// as fast here as libsodium's, and checksumming is what a copy and a check wait for.
class Hasher
{
public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void add(const char* data, qsizetype size);
    // The digest, 64 bytes; the hasher is spent.
    QByteArray finish();

private:
    // OpenSSL's context, kept out of this header.
    void* m_context = nullptr;
};

// "<128 hex digits>  <path>\n"; a path with a backslash, newline or carriage return is
// written escaped, with a backslash before the line, as b2sum does.
QByteArray Format(const QByteArray& digest, const QByteArray& path);

struct Entry
{
    QByteArray digest; // 64 bytes
    QByteArray path;
};
// A line as Format() writes it (without or with its newline); nothing when it is not one.
std::optional<Entry> Parse(QByteArray line);

} // namespace B2sumLine
