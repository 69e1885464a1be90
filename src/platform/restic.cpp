/*
 * Wraps restic subcommands: each function checks its inputs, builds an argument list and hands it
 * to Execute. It then turns the Run into a Status or Result, with Reason giving the failure text.
 * Plain serves the commands whose only answer is success. Backup reads restic's JSON lines as they
 * arrive for progress and the summary, then runs restic again through FullId to get the full
 * snapshot id. Check tells damaged data apart from a check that never reached it.
 */
#include "platform/restic.h"

#include "platform/restic_run.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QVersionNumber>

#include <algorithm>

namespace Restic {

using namespace Detail;

namespace {

Status Plain(const Access& access, const QStringList& args)
{
    const Run run = Execute(access, args);
    return run.ok() ? Status{} : Status::failed(Reason(run));
}

// The summary names a snapshot by its short id; the list has the full one. Should
// the list fail, the short id still names it for restic.
QString FullId(const Access& access, const QString& shortId)
{
    const Run listed = Execute(access, {QStringLiteral("snapshots"), QStringLiteral("--json"),
                                        QStringLiteral("--"), shortId});
    // Any other answer (a failed run, unreadable output, several matches, or one whose id does not
    // start with shortId) falls back to shortId.
    const auto list = listed.ok() ? ParseSnapshots(listed.out) : std::nullopt;
    if (list && list->size() == 1 && list->first().id.startsWith(shortId))
        return list->first().id;
    return shortId;
}

// restic reads --include as a pattern; a path is meant as it is written.
QString Literal(const QString& path)
{
    QString escaped;
    for (const QChar c : path) {
        // Each backslash and wildcard character gets a backslash in front, so /a/b[1].txt becomes
        // /a/b\[1\].txt.
        if (c == u'\\' || c == u'*' || c == u'?' || c == u'[' || c == u']')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

QString Unusable(const QString& program)
{
    // A program that is not found, or that won't start, is reported as missing.
    if (!ProgramFound(program))
        return ProgramMissing(program);
    QProcess process;
    process.start(program, {QStringLiteral("version")}, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return ProgramMissing(program);
    // The version gets thirty seconds; a program that hangs is killed and then waited for, so it
    // is reaped.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(-1);
        return QStringLiteral("restic 程序（%1）没有应答").arg(program);
    }
    // "restic 0.14.0 compiled with go1.19.8 on linux/amd64"
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    static const QRegularExpression pattern(QStringLiteral("^restic (\\d+\\.\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (process.exitCode() != 0 || !match.hasMatch())
        return QStringLiteral("%1 不是可用的 restic 程序").arg(program);
    const QVersionNumber version = QVersionNumber::fromString(match.captured(1));
    // For example, output starting "restic 0.13.1" captures 0.13.1, which is below 0.14 and
    // refused.
    if (version < QVersionNumber(0, 14))
        return QStringLiteral("restic 版本过旧（%1），需要 0.14 或更新版本").arg(match.captured(1));
    return {};
}

Status Init(const Access& access)
{
    return Plain(access, {QStringLiteral("init")});
}

Status Test(const Access& access)
{
    // Needs the repository and a working key, and nothing more.
    return Plain(access, {QStringLiteral("cat"), QStringLiteral("config")});
}

Result<Sent> Backup(const Access& access, const QString& path, const QString& host,
                    const QStringList& tags, const QDateTime& time,
                    const std::function<void(int percent)>& progress)
{
    if (!QDir::isAbsolutePath(path))
        return Result<Sent>::failed(QStringLiteral("要上传的路径不是绝对路径：%1").arg(path));
    QStringList args{QStringLiteral("backup"), QStringLiteral("--json")};
    if (!host.isEmpty())
        args << QStringLiteral("--host") << host;
    for (const QString& tag : tags) {
        // restic splits a tag at commas.
        if (tag.isEmpty() || tag.contains(QLatin1Char(',')))
            return Result<Sent>::failed(QStringLiteral("restic 标签不能为空或含逗号：%1").arg(tag));
        args << QStringLiteral("--tag") << tag;
    }
    // An invalid time sends no --time at all; a valid one is sent as local time.
    if (time.isValid())
        args << QStringLiteral("--time")
             << time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // "--" ends the options, so the path is never read as one.
    args << QStringLiteral("--") << path;

    std::optional<Sent> sent;
    // shown starts at -1, so the first status line always reaches progress; later ones reach it
    // only when the percent changes.
    int shown = -1;
    qint64 read = 0;
    const Run run = Execute(access, args, [&](const QByteArray& line) {
        if (const auto status = StatusLine(line)) {
            if (progress && status->percent != shown)
                progress(status->percent);
            shown = status->percent;
            // The callback answers true only when bytesDone passes the highest count seen so far;
            // summary and other lines answer false.
            const bool advanced = status->bytesDone > read;
            read = std::max(read, status->bytesDone);
            return advanced;
        }
        // When several summary lines come, the last one is kept.
        if (const auto summary = Summary(line))
            sent = summary;
        return false;
    });

    QStringList unread;
    for (const QByteArray& line : run.err) {
        // Each unreadable item is listed once, in the order restic reported it.
        if (const auto item = ItemError(line); item && !unread.contains(*item))
            unread << *item;
    }
    Result<Sent> result;
    // The summary's counts are returned even when the call fails.
    if (sent)
        result.value = *sent;
    // Exit code 3: a snapshot was saved without the files restic could not read. It
    // stays named in the value, so the caller can forget it.
    if (run.startError.isEmpty() && !run.cancelled && !run.unreachable && !run.killed &&
        (run.exitCode == 3 || (run.exitCode == 0 && !unread.isEmpty()))) {
        // This branch needs a run that finished on its own, with exit code 3 or with 0 plus
        // reported item errors. The snapshot id is widened through FullId when the summary named
        // one.
        if (sent && !sent->snapshotId.isEmpty())
            result.value.snapshotId = FullId(access, sent->snapshotId);
        // For example, three unread items give the count 3, with the first reported item as
        // detail.
        result.error = WithDetail(
            QStringLiteral("有 %1 个文件或文件夹无法读取，快照不完整").arg(unread.size()),
            unread.isEmpty() ? QString() : unread.first());
        return result;
    }
    if (!run.ok()) {
        result.error = Reason(run);
        return result;
    }
    // A successful exit without a summary id is still a failure.
    if (!sent || sent->snapshotId.isEmpty()) {
        result.error = QStringLiteral("restic 没有报告保存的快照");
        return result;
    }
    result.value.snapshotId = FullId(access, sent->snapshotId);
    return result;
}

Result<QList<Snapshot>> Snapshots(const Access& access, const QString& host, const QString& tag)
{
    QStringList args{QStringLiteral("snapshots"), QStringLiteral("--json")};
    if (!host.isEmpty())
        args << QStringLiteral("--host") << host;
    if (!tag.isEmpty())
        args << QStringLiteral("--tag") << tag;
    const Run run = Execute(access, args);
    if (!run.ok())
        return Result<QList<Snapshot>>::failed(Reason(run));
    auto list = ParseSnapshots(run.out);
    // nullopt from ParseSnapshots means the JSON could not be read.
    if (!list)
        return Result<QList<Snapshot>>::failed(QStringLiteral("无法读懂 restic 的快照列表"));
    return {*list, {}};
}

Status Forget(const Access& access, const QStringList& snapshotIds)
{
    // An empty list never runs restic.
    if (snapshotIds.isEmpty())
        return {};
    // An id that is already gone only draws a notice from restic: the snapshot is
    // forgotten either way.
    return Plain(access, QStringList{QStringLiteral("forget"), QStringLiteral("--")} + snapshotIds);
}

Status Prune(const Access& access)
{
    return Plain(access, {QStringLiteral("prune")});
}

Result<Checked> Check(const Access& access, int slice)
{
    // slice 0 reads all the data, and 1 to 10 read that tenth; slice 3, for example, passes
    // "--read-data-subset 3/10".
    if (slice < 0 || slice > 10)
        return Result<Checked>::failed(QStringLiteral("检查的份数无效：%1").arg(slice));
    QStringList args{QStringLiteral("check")};
    if (slice == 0)
        args << QStringLiteral("--read-data");
    else
        args << QStringLiteral("--read-data-subset") << QStringLiteral("%1/10").arg(slice);
    const Run run = Execute(access, args);
    if (run.ok())
        return {{false, QStringLiteral("未发现错误")}, {}};

    // restic found errors only when the run got as far as the data: a check
    // that could not open, lock or reach the repository fails instead.
    const QString known = KnownFault(run.err);
    // A run that was cancelled, killed, never started or lost the server is a failure, whatever it
    // printed.
    const bool found = run.startError.isEmpty() && !run.cancelled && !run.unreachable &&
                       !run.killed && known.startsWith(QStringLiteral("仓库数据有损坏"));
    if (!found)
        return Result<Checked>::failed(Reason(run));
    QStringList text;
    for (const QByteArray& line : run.err) {
        const QString trimmed = QString::fromUtf8(line).trimmed();
        // Blank lines and restic's "Fatal: " lines are left out of the report; when nothing
        // remains, KnownFault's text stands in.
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1String("Fatal: ")))
            text << trimmed;
    }
    if (text.isEmpty())
        text << known;
    return {{true, text.join(QLatin1Char('\n'))}, {}};
}

Status Restore(const Access& access, const QString& snapshotId, const QString& staging,
               const QStringList& includes)
{
    const QDir folder(staging);
    // The staging folder must be absolute, must exist and must hold nothing, hidden entries
    // included.
    if (!QDir::isAbsolutePath(staging) || !folder.exists())
        return Status::failed(QStringLiteral("还原用的临时文件夹不存在：%1").arg(staging));
    if (!folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return Status::failed(QStringLiteral("还原用的临时文件夹不是空的：%1").arg(staging));
    // The id goes before "--target" with no "--" ahead of it, so one starting with '-' would be
    // read as an option.
    if (snapshotId.isEmpty() || snapshotId.startsWith(QLatin1Char('-')))
        return Status::failed(QStringLiteral("快照编号无效：%1").arg(snapshotId));
    QStringList args{QStringLiteral("restore"), snapshotId, QStringLiteral("--target"), staging};
    for (const QString& include : includes)
        args << QStringLiteral("--include") << Literal(include);
    return Plain(access, args);
}

Status Unlock(const Access& access)
{
    return Plain(access, {QStringLiteral("unlock")});
}

} // namespace Restic
