#include "platform/verify_zip.h"

#include "platform/b2sum_line.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"
#include "platform/verify_zip_entry.h"
#include "platform/zip_directory.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace VerifyZip {

namespace {

using VerifyWork::Findings;
using VerifyWork::Item;
using VerifyWork::Target;
using VerifyZipEntry::Scratch;

// Small entries next to each other are read together, up to this much at a time: one
// call instead of three for each, as many archives hold thousands of tiny files.
constexpr qint64 kBatchBytes = qint64(1) << 20;

// Entries [first, first + count) of the directory, which lie in [from, to) of the file;
// read at once when `together`, else the one entry on its own.
struct Batch
{
    qsizetype first = 0;
    qsizetype count = 0;
    qint64 from = 0;
    qint64 to = 0;
    bool together = false;
};

// Each entry runs up to where the next one begins, the last up to the directory.
QList<Batch> batchesOf(const ZipDirectory& directory, qint64 shift)
{
    const QList<ZipDirectory::Record>& records = directory.records();
    QList<Batch> batches;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const qint64 from = qint64(records[i].localOffset) + shift;
        const qint64 to = i + 1 < records.size() ? qint64(records[i + 1].localOffset) + shift
                                                 : directory.directoryStart();
        const bool small = from >= 0 && to >= from && to - from <= kBatchBytes &&
                           VerifyZipEntry::FitsInMemory(records[i]);
        if (small && !batches.isEmpty() && batches.last().together && batches.last().to == from &&
            to - batches.last().from <= kBatchBytes) {
            ++batches.last().count;
            batches.last().to = to;
            continue;
        }
        batches.append({i, 1, from, to, small});
    }
    return batches;
}

// The key that lists an entry's damage in the order of the archive, after that of the
// archive itself.
QByteArray entryKey(qsizetype index)
{
    QByteArray key(9, '\1');
    qToBigEndian<quint64>(quint64(index), key.data() + 1);
    return key;
}

class EntryChecks
{
public:
    EntryChecks(int fd, const ZipDirectory& directory, qint64 shift, const Target& target,
                Findings& findings)
        : m_fd(fd), m_directory(directory), m_shift(shift), m_target(target), m_findings(findings),
          m_zipName(QFile::decodeName(target.name))
    {}

    void check(const Batch& batch, Scratch& scratch) const
    {
        if (!batch.together) {
            checkAlone(m_directory.records().at(batch.first), scratch);
            return;
        }
        scratch.window.resize(batch.to - batch.from);
        const bool read =
            VerifyZipEntry::ReadAt(m_fd, scratch.window.data(), scratch.window.size(), batch.from);
        for (qsizetype i = batch.first; i < batch.first + batch.count; ++i) {
            const ZipDirectory::Record& record = m_directory.records().at(i);
            // What can't be told from the window alone is read on its own.
            if (!read || !checkInWindow(record, batch.from, scratch))
                checkAlone(record, scratch);
        }
    }

private:
    void damaged(const ZipDirectory::Record& record, const QString& why) const
    {
        m_findings.add(
            entryKey(record.index),
            QStringLiteral("“%1”中的“%2”：%3").arg(m_zipName, QFile::decodeName(record.name), why));
    }

    // What holds for an entry whatever its data: false when that data can't be checked.
    bool checkable(const ZipDirectory::Record& record) const
    {
        ++m_findings.files;
        if (record.encrypted()) {
            damaged(record, QStringLiteral("已加密，无法校验"));
            return false;
        }
        if (record.checkFailed)
            damaged(record, QStringLiteral("名称、类型、权限或时间已损坏（文件头校验失败）"));
        return true;
    }

    // False, having done nothing, when the entry does not lie wholly in the window.
    bool checkInWindow(const ZipDirectory::Record& record, qint64 windowStart,
                       Scratch& scratch) const
    {
        const qint64 at = qint64(record.localOffset) + m_shift - windowStart;
        const QByteArrayView header = QByteArrayView(scratch.window).sliced(at);
        qint64 headerSize = 0;
        if (!VerifyZipEntry::HeaderFault(header, record, headerSize).isEmpty() ||
            headerSize + qint64(record.compressedSize) > header.size())
            return false;
        if (checkable(record)) {
            const QString fault = VerifyZipEntry::DataFault(record, header.data() + headerSize,
                                                            scratch, m_findings.bytes);
            if (!fault.isEmpty())
                damaged(record, fault);
        }
        return true;
    }

    void checkAlone(const ZipDirectory::Record& record, Scratch& scratch) const
    {
        if (!checkable(record))
            return;
        const qint64 offset = qint64(record.localOffset) + m_shift;
        QByteArray header(VerifyZipEntry::kLocalHeaderSize + record.storedName.size(),
                          Qt::Uninitialized);
        if (offset < 0 || !VerifyZipEntry::ReadAt(m_fd, header.data(), header.size(), offset)) {
            damaged(record, errno == EIO || offset < 0
                                ? QStringLiteral("文件头不见了（文件被截短）")
                                : QStringLiteral("无法读取：") + systemErrorText(errno));
            return;
        }
        qint64 headerSize = 0;
        if (const QString fault = VerifyZipEntry::HeaderFault(header, record, headerSize);
            !fault.isEmpty()) {
            damaged(record, fault);
            return;
        }
        const qint64 dataStart = offset + headerSize;
        if (dataStart + qint64(record.compressedSize) > m_directory.directoryStart()) {
            damaged(record, QStringLiteral("数据不完整（文件被截短）"));
            return;
        }
        const QString fault = VerifyZipEntry::DataFault(m_fd, record, dataStart, scratch,
                                                        m_findings.bytes, m_target.cancel);
        if (!fault.isEmpty())
            damaged(record, fault);
    }

    int m_fd;
    const ZipDirectory& m_directory;
    qint64 m_shift;
    const Target& m_target;
    Findings& m_findings;
    QString m_zipName;
};

// Hashes the whole file against its manifest line.
void checkHash(const Target& target, const QByteArray& digest, Scratch& scratch, Findings& findings)
{
    const QString zipName = QFile::decodeName(target.name);
    const UniqueFd fd(VerifyWork::OpenBeneath(target.datedFolder, target.name, O_RDONLY));
    B2sumLine::Hasher hasher;
    std::atomic<qint64> read = 0;
    const int err = fd.valid()
                        ? VerifyWork::ReadThrough(
                              fd.get(), scratch.input,
                              [&](const char* data, qsizetype size) { hasher.add(data, size); },
                              read, target.cancel)
                        : errno;
    if (err == ECANCELED)
        return;
    if (err != 0)
        findings.add({}, Item(zipName, QStringLiteral("无法读取：") + systemErrorText(err)));
    else if (hasher.finish() != digest)
        findings.add({}, Item(zipName, QStringLiteral("内容与校验清单不符")));
}

} // namespace

void Check(const Target& target, Findings& findings)
{
    const QString zipName = QFile::decodeName(target.name);
    UniqueFd fd(VerifyWork::OpenBeneath(target.datedFolder, target.name, O_RDONLY | O_NOCTTY));
    if (!fd.valid()) {
        findings.add({}, Item(zipName, QStringLiteral("无法读取：") + systemErrorText(errno)));
        return;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::optional<QByteArray> digest;
    if (target.digests) {
        if (const auto it = target.digests->constFind(target.name); it != target.digests->cend())
            digest = *it;
        else
            findings.add({}, Item(zipName, QStringLiteral("不在校验清单中")));
    }

    ZipDirectory directory;
    QList<Batch> batches;
    if (directory.read(fd.get())) {
        // Where the archive proper begins in the file: the offsets are counted from there.
        batches =
            batchesOf(directory, directory.directoryStart() - directory.storedDirectoryOffset());
    } else {
        findings.add({}, Item(zipName, QStringLiteral("ZIP 目录已损坏，无法读出其中的文件")));
    }
    const EntryChecks entries(fd.get(), directory,
                              directory.directoryStart() - directory.storedDirectoryOffset(),
                              target, findings);

    // The whole file's hash takes one thread while the entries are read on the other.
    const qsizetype first = digest ? 1 : 0;
    Scratch scratch[2];
    VerifyWork::ForEachShared(
        first + batches.size(),
        [&](qsizetype i, int slot) {
            if (i < first)
                checkHash(target, *digest, scratch[slot], findings);
            else
                entries.check(batches.at(i - first), scratch[slot]);
        },
        target.cancel, target.between);
}

} // namespace VerifyZip
