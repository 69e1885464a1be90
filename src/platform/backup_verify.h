#pragma once

#include "platform/transfer_result.h"

#include <QString>
#include <QStringList>

#include <atomic>

struct VerifyOptions
{
    // Set from another thread or a signal handler to stop between files (and within a
    // large one); what was found by then is reported.
    const std::atomic<bool>* cancel = nullptr;
    // Called now and then on the calling thread with the files and bytes checked so far.
    ProgressCallback progress;
};

// What checking one backup found.
struct VerifyReport
{
    enum class Verdict
    {
        Intact,     // everything matches its manifest
        Damaged,    // something is missing, changed, extra or unreadable
        NoManifest, // made before manifests: every file read, every CRC checked, no fault
        Unreadable, // the backup is not there or can't be opened at all
    };
    Verdict verdict = Verdict::Unreadable;
    QString backupPath;
    bool hadManifest = false;
    qint64 files = 0; // what was read
    qint64 bytes = 0;
    // "“<path relative to the dated folder>”：<why>", in the order of the paths.
    QStringList damaged;
    // Unreadable: why.
    QString error;
    // Stopped by the cancel flag: the verdict covers only what was checked by then.
    bool cancelled = false;
};

// Checks a backup in its dated folder (a folder copy, a file copy or a zip) against the
// checksum manifest beside it (backup_manifest.h): every listed file hashed, none
// missing, none extra, no symbolic link where a file was. A zip's entries are read and
// their CRC-32 checked too. Without a manifest every file is read through and a zip's
// CRCs are checked. Runs on the calling thread and one more.
VerifyReport VerifyBackup(const QString& backupPath, const VerifyOptions& options = {});
