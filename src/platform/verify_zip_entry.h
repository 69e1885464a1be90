#pragma once

#include "platform/zip_directory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <memory>

struct libdeflate_decompressor;

// One entry of a zip read as a restore reads it: its local header, then its data,
// inflated, against the CRC-32 and sizes of its directory record. Each check says why
// the entry fails it, "" when it passes.
namespace VerifyZipEntry {

constexpr qsizetype kLocalHeaderSize = 30; // its fixed part, before the name

// What one thread reads entries with.
struct Scratch
{
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    QByteArray input;
    QByteArray output;
    QByteArray window; // several small entries read at once
    libdeflate_decompressor* inflater = nullptr;
};

// The local header, from its fixed part on (with its name at least when that part is
// well formed), against the record: a restore reads names from there. headerSize is
// then its whole size, name and extra field too.
QString HeaderFault(QByteArrayView header, const ZipDirectory::Record& record, qint64& headerSize);

// Whether the entry's data can be checked from memory in one piece.
bool FitsInMemory(const ZipDirectory::Record& record);

// The data at hand, compressedSize bytes of it (FitsInMemory).
QString DataFault(const ZipDirectory::Record& record, const char* data, Scratch& scratch,
                  std::atomic<qint64>& bytes);

// The data read from the file at `at`; large entries are streamed.
QString DataFault(int fd, const ZipDirectory::Record& record, qint64 at, Scratch& scratch,
                  std::atomic<qint64>& bytes, const std::atomic<bool>* cancel);

// pread() until `size` bytes are in; false with errno set (EIO for a file cut short).
bool ReadAt(int fd, char* data, qint64 size, qint64 offset);

} // namespace VerifyZipEntry
