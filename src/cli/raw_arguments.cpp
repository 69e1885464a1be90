/*
 * Re-reads the process's arguments from /proc/self/cmdline. Valid UTF-8 stays as text, while each
 * byte of other input becomes one character: below 0x80 as itself, else U+DC00 plus the byte.
 * Bytes reverses that mapping.
 */
#include "cli/raw_arguments.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>

namespace RawArguments {

namespace {

constexpr char16_t StrayBase = 0xDC00;

bool isStray(QChar c)
{
    // Exactly the range Carried makes from bytes 0x80 to 0xFF.
    return c.unicode() >= StrayBase + 0x80 && c.unicode() <= StrayBase + 0xFF;
}

} // namespace

QString Carried(const QByteArray& bytes)
{
    if (QByteArrayView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes);
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = uchar(c);
        // For example, byte 0xB0 becomes U+DCB0, and 'a' stays 'a'.
        text.append(QChar(char16_t(byte < 0x80 ? byte : StrayBase + byte)));
    }
    return text;
}

QByteArray Bytes(const QString& argument)
{
    // With no stray character the argument is encoded back as UTF-8.
    if (std::none_of(argument.cbegin(), argument.cend(), isStray))
        return argument.toUtf8();
    QByteArray bytes;
    bytes.reserve(argument.size());
    for (const QChar c : argument)
        bytes.append(isStray(c) ? char(c.unicode() - StrayBase) : char(c.unicode()));
    return bytes;
}

QStringList Read()
{
    const QStringList decoded = QCoreApplication::arguments();
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return decoded;
    QByteArray all = file.readAll();
    // The trailing NUL is chopped so the split gives no empty last argument.
    if (all.endsWith('\0'))
        all.chop(1);
    const QList<QByteArray> raw = all.split('\0');
    // A count that differs from Qt's means the two lists can't be paired, so Qt's is used.
    if (raw.size() != decoded.size())
        return decoded;
    QStringList carried;
    carried.reserve(raw.size());
    for (const QByteArray& argument : raw)
        carried.append(Carried(argument));
    return carried;
}

} // namespace RawArguments
