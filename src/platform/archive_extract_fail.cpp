#include "platform/archive_common.h"
#include "platform/archive_extractor.h"
#include "platform/sys_error.h"

// How an extraction tells what went wrong, and which files it could not restore.

using ArchiveCommon::displayPath;
using ArchiveCommon::pathError;

namespace {

// libarchive says only in its message that a RAR's headers are encrypted: "Encryption is not
// supported" (RAR 5), "RAR encryption support unavailable." (RAR 4).
bool saysEncrypted(archive* a)
{
    return QByteArray(archive_error_string(a)).toLower().contains("encrypt");
}

} // namespace

bool Extractor::fail(const QString& message)
{
    return ArchiveCommon::fail(m_result, message);
}

QString Extractor::readError() const
{
    archive* const reader = m_reader.get();
    const int errnum = reader ? archive_errno(reader) : 0;
    const QString archivePath = displayPath(m_archivePath);
    if (IsSystemError(errnum)) {
        if (m_entryName.isEmpty())
            return pathError(QStringLiteral("无法读取压缩文件“%1”：%2"), m_archivePath, errnum);
        return QStringLiteral("无法读取压缩文件“%1”中的“%2”：%3")
            .arg(archivePath, displayPath(m_entryName), systemErrorText(errnum));
    }
    // A RAR's header: encrypted entries come with readable headers, and are named.
    if (reader && !m_directory && m_entryName.isEmpty() && saysEncrypted(reader))
        return QStringLiteral("压缩文件“%1”已加密，无法解压").arg(archivePath);
    if (!m_opened)
        return QStringLiteral("压缩文件已损坏，或者不是 ZIP 或 RAR 格式：“%1”").arg(archivePath);
    if (m_entryName.isEmpty())
        return QStringLiteral("压缩文件已损坏：“%1”").arg(archivePath);
    if (reader && IsUnsupportedMethod(reader)) {
        return QStringLiteral("压缩文件中的“%1”使用了不支持的压缩方式，无法解压")
            .arg(displayPath(m_entryName));
    }
    return QStringLiteral("压缩文件已损坏：“%1”中的“%2”无法读取")
        .arg(archivePath, displayPath(m_entryName));
}

// The reader gave up: nothing more can be read.
Extractor::Step Extractor::failRead()
{
    fail(readError());
    entryNotRestored();
    return Step::Stop;
}

// The entry's data can't be read. A ZIP goes on behind it; a RAR is read in one stream.
Extractor::Step Extractor::lostData()
{
    if (!m_directory)
        return failRead();
    fail(readError());
    entryNotRestored();
    return Step::Restart;
}

// Stops the extraction, unless the path only led through a symbolic link: that entry is
// skipped.
Extractor::Step Extractor::failDisk(const ExtractTree::Error& error, bool entry)
{
    if (error.kind == ExtractTree::Error::Unsafe) {
        failEntry(QStringLiteral("压缩文件中含有不安全的路径“%1”，已拒绝解压"));
        entryNotRestored();
        return Step::Next;
    }
    m_treeFailed = true;
    if (error.kind == ExtractTree::Error::Live) {
        fail(LiveDatabase::refusal(displayPath(error.path)));
    } else {
        const QString format = error.folder ? QStringLiteral("无法创建文件夹“%1”：%2")
                                            : QStringLiteral("无法写入“%1”：%2");
        fail(pathError(format, error.path, error.errnum));
    }
    if (entry)
        entryNotRestored();
    return Step::Stop;
}

void Extractor::failEntry(const QString& format)
{
    fail(format.arg(displayPath(m_entryName)));
}

// A checksum, a size or a header that does not match: the entry is left out.
Extractor::Step Extractor::damaged()
{
    fail(QStringLiteral("压缩文件已损坏：“%1”中的“%2”校验失败")
             .arg(displayPath(m_archivePath), displayPath(m_entryName)));
    entryNotRestored();
    return Step::Next;
}

QByteArray Extractor::destinationOf(const Parts& parts) const
{
    if (m_tree)
        return m_tree->pathOf(parts);
    return ArchiveCommon::joinPath(m_destination, parts.join('/'));
}

void Extractor::addNotRestored(const Parts& parts)
{
    m_result.notRestored.append(destinationOf(parts));
}

// The entry being extracted, unless it is a folder: its files are entries of their own.
// An entry whose path leads outside is named where it would have gone.
void Extractor::entryNotRestored()
{
    if (m_entryIsFolder || m_entryName.isEmpty())
        return;
    if (!m_parts.isEmpty())
        addNotRestored(m_parts);
    else
        m_result.notRestored.append(ArchiveCommon::joinPath(m_destination, m_entryName));
}
