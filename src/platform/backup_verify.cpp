/*
 * Checks one backup in its dated folder and sums the findings up in a VerifyReport. VerifyBackup
 * splits the path into the dated folder and the backup's name and opens that folder. It classifies
 * the name without following links and confirms the backup can be opened; a failure at any of
 * these steps gives an Unreadable report. It then reads the manifest beside the backup. Digests
 * belonging to this backup are kept, while foreign lines and unreadable ones become findings. A
 * shared Target and Findings go to the folder, file or zip checker, with progress reported between
 * steps, and the verdict comes from the findings and whether a manifest was read.
 */
#include "platform/backup_verify.h"

#include "platform/backup_manifest.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"
#include "platform/verify_tree.h"
#include "platform/verify_work.h"
#include "platform/verify_zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using VerifyWork::Findings;
using VerifyWork::Item;

// Which checker runs: a folder, a regular file whose name ends in ".zip", or any other regular
// file.
enum class Kind
{
    Folder,
    File,
    Zip,
};

VerifyReport unreadable(VerifyReport report, const QString& why)
{
    report.verdict = VerifyReport::Verdict::Unreadable;
    report.error = why;
    return report;
}

// What the backup at name in the dated folder is; nothing after saying why it is none.
std::optional<Kind> kindOf(int datedFolder, const QByteArray& name, QString& why)
{
    struct stat st = {};
    // AT_SYMLINK_NOFOLLOW makes a link at the backup's name be refused rather than checked
    // through.
    if (::fstatat(datedFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = errno == ENOENT ? QStringLiteral("备份不存在")
                              : QStringLiteral("无法读取：") + systemErrorText(errno);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    if (S_ISREG(st.st_mode))
        return name.endsWith(".zip") ? Kind::Zip : Kind::File;
    why = S_ISLNK(st.st_mode) ? QStringLiteral("是符号链接，不是备份")
                              : QStringLiteral("不是文件或文件夹，不是备份");
    return std::nullopt;
}

// Whether a manifest line is one of this backup's: the file itself, or a file inside the
// folder copy, named plainly (no "." or ".." on the way).
bool belongs(const QByteArray& path, const QByteArray& name, Kind kind)
{
    // A file or zip copy owns only the manifest line naming exactly itself.
    if (kind != Kind::Folder)
        return path == name;
    // The path must be longer than "name/". With name "docs", "docs/a" passes, while "docs",
    // "docs/" and "docsx/a" fail.
    if (path.size() <= name.size() + 1 || !path.startsWith(name) || path[name.size()] != '/')
        return false;
    // Empty steps, from "//" or a trailing slash, are rejected along with "." and "..".
    const QList<QByteArray> steps = path.mid(name.size() + 1).split('/');
    return std::none_of(steps.cbegin(), steps.cend(), [](const QByteArray& step) {
        return step.isEmpty() || step == "." || step == "..";
    });
}

} // namespace

VerifyReport VerifyBackup(const QString& backupPath, const VerifyOptions& options)
{
    VerifyReport report;
    report.backupPath = backupPath;
    // cleanPath drops a trailing slash, so fileName gives the backup's last name; a path such as
    // "/" leaves it empty and is refused.
    const QFileInfo backup(QDir::cleanPath(backupPath));
    const QByteArray name = QFile::encodeName(backup.fileName());
    if (name.isEmpty() || name == "..")
        return unreadable(report, QStringLiteral("不是备份"));
    UniqueFd dated(
        ::open(QFile::encodeName(backup.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dated.valid()) {
        return unreadable(report, errno == ENOENT ? QStringLiteral("备份不存在")
                                                  : QStringLiteral("无法打开备份所在的文件夹：") +
                                                        systemErrorText(errno));
    }
    QString why;
    const std::optional<Kind> kind = kindOf(dated.get(), name, why);
    if (!kind)
        return unreadable(report, why);
    // A backup that can't be opened at all is no damage found in it.
    if (const UniqueFd opened(VerifyWork::OpenBeneath(
            dated.get(), name, O_RDONLY | O_NOCTTY | (*kind == Kind::Folder ? O_DIRECTORY : 0)));
        !opened.valid()) {
        return unreadable(report, QStringLiteral("无法打开：") + systemErrorText(errno));
    }

    Findings findings;
    const QString manifestPath = BackupManifest::PathFor(backup.filePath());
    // The manifest's own name is the key for findings about the manifest itself.
    const QByteArray manifestKey = QFile::encodeName(QFileInfo(manifestPath).fileName());
    const QString manifestName = QFile::decodeName(manifestKey);
    bool missing = false;
    const Result<BackupManifest::Contents> manifest = BackupManifest::Read(manifestPath, &missing);
    QHash<QByteArray, QByteArray> digests;
    // hadManifest is also set when a manifest exists but can't be read.
    report.hadManifest = !missing;
    if (manifest.ok()) {
        if (manifest.value.badLines > 0) {
            findings.add(
                manifestKey,
                Item(manifestName,
                     QStringLiteral("校验清单中有 %1 行无法识别").arg(manifest.value.badLines)));
        }
        for (auto it = manifest.value.digests.cbegin(); it != manifest.value.digests.cend(); ++it) {
            // Lines for other paths stay in the findings, so they alone make the verdict Damaged.
            if (belongs(it.key(), name, *kind))
                digests.insert(it.key(), it.value());
            else
                findings.add(it.key(), Item(QFile::decodeName(it.key()),
                                            QStringLiteral("不属于这份备份，却在校验清单中")));
        }
    } else if (!missing) {
        // Its reason comes last, after the path it names.
        findings.add(manifestKey,
                     Item(manifestName, QStringLiteral("无法读取校验清单：") +
                                            manifest.error.section(QStringLiteral("："), -1)));
    }

    ProgressThrottle<qint64, qint64> progress(options.progress);
    VerifyWork::Target target;
    target.datedFolder = dated.get();
    target.name = name;
    // Without a readable manifest the checkers get no digests at all.
    target.digests = manifest.ok() ? &digests : nullptr;
    target.cancel = options.cancel;
    // Captures `progress` and `findings` by reference; both outlive the check below.
    target.between = [&] {
        progress.update(findings.files, findings.bytes);
    };
    switch (*kind) {
    case Kind::Folder:
        VerifyTree::CheckFolder(target, findings);
        break;
    case Kind::File:
        VerifyTree::CheckFile(target, findings);
        break;
    case Kind::Zip:
        VerifyZip::Check(target, findings);
        break;
    }
    // A final flush reports the totals even if the last update was held back.
    progress.flush(findings.files, findings.bytes);

    report.files = findings.files;
    report.bytes = findings.bytes;
    report.damaged = findings.sorted();
    report.cancelled = options.cancel && options.cancel->load();
    // Any finding means Damaged. An unreadable but present manifest has already added one, so
    // NoManifest is reached only when none was found.
    if (!report.damaged.isEmpty())
        report.verdict = VerifyReport::Verdict::Damaged;
    else if (manifest.ok())
        report.verdict = VerifyReport::Verdict::Intact;
    else
        report.verdict = VerifyReport::Verdict::NoManifest;
    return report;
}
