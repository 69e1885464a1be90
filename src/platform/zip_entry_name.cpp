#include "platform/zip_entry_name.h"

#include "platform/zip_extra_field.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>

#include <zlib.h>

namespace ZipEntryName {

namespace {

constexpr quint16 kUtf8Names = 1 << 11;
constexpr quint16 kUnicodePathField = 0x7075;

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// The bytes as text of `codec` when every one of them is valid there.
std::optional<QByteArray> decoded(const char* codec, QByteArrayView bytes)
{
    // Stateless: a lead byte at the end is an error, not the start of what comes next.
    QStringDecoder decoder(codec, QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text.toUtf8();
}

} // namespace

bool IsDosHost(quint16 madeBy)
{
    const int host = madeBy >> 8;
    return host == 0 || host == 10 || host == 11 || host == 14;
}

std::optional<QByteArray> UnicodePath(QByteArrayView stored, QByteArrayView extra)
{
    const std::optional<QByteArrayView> field = FindZipExtraField(extra, kUnicodePathField);
    if (!field || field->size() < 5 || field->at(0) != 1)
        return std::nullopt;
    const quint32 crc = qFromLittleEndian<quint32>(field->data() + 1);
    if (crc != crc32_z(0, reinterpret_cast<const Bytef*>(stored.data()), size_t(stored.size())))
        return std::nullopt;
    return field->sliced(5).toByteArray();
}

QByteArray Decode(const QByteArray& stored, quint16 madeBy, quint16 flags, QByteArrayView extra)
{
    const bool dos = IsDosHost(madeBy);
    QByteArray name = stored;
    if (const std::optional<QByteArray> unicode = UnicodePath(stored, extra);
        unicode && QByteArrayView(*unicode).isValidUtf8()) {
        name = *unicode;
    } else if (dos && !(flags & kUtf8Names) && !isAscii(stored)) {
        // GBK takes almost any run of high bytes, so a name that isn't GBK is from
        // elsewhere, and code page 437 takes every byte.
        if (std::optional<QByteArray> text = decoded("GBK", stored))
            name = *text;
        else if (std::optional<QByteArray> text = decoded("IBM437", stored))
            name = *text;
    }
    // Only after decoding: a GBK character's second byte may be "\". A name that already
    // separates its folders with "/" keeps its "\" as a character.
    if (dos && !name.contains('/'))
        name.replace('\\', '/');
    return name;
}

} // namespace ZipEntryName
