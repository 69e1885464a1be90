/*
 * Reads the console command line, checks that its options fit together, and turns each one-off
 * command into a ConsoleRequest. That request goes to a running copy on the same database, or is
 * carried out here. WantsConsole decides beforehand, from raw argv, whether this path is taken at
 * all. RunConsole reads the raw arguments and sets the database path from --db before any request
 * is built. It then either dispatches the one chosen command or starts a headless session under
 * the single-instance lock. Mistakes in the command line found here end with status 2.
 */
#include "cli/console_main.h"

#include "cli/command_client.h"
#include "cli/command_socket.h"
#include "cli/console_commands.h"
#include "cli/headless_session.h"
#include "cli/raw_arguments.h"
#include "engine/app_identity.h"
#include "platform/restore_selection.h"
#include "platform/single_instance.h"
#include "store/database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <optional>

namespace {

// Kept apart from 1, which the stand-alone run and the headless start return for failures.
constexpr int UsageError = 2;

// The task id given to --run, --restore or --verify, or nothing after saying why it is none.
std::optional<int> taskIdOf(const QString& text, QTextStream& err)
{
    // Only the numeric form is checked here; whether a task with that number exists is left to the
    // command.
    bool isNumber = false;
    const int taskId = text.toInt(&isNumber);
    if (!isNumber) {
        err << QStringLiteral("任务编号“%1”不是数字。").arg(text) << Qt::endl;
        return std::nullopt;
    }
    return taskId;
}

// Typed paths are relative to where the command was given, also when the running
// copy does the work; "" stays "" so the restore can say what is missing.
QString absolutePath(const QString& typed)
{
    // Example: "a/../b" typed in /home/u becomes /home/u/b. Resolving here matters because the
    // running copy that may do the work has its own current folder.
    return typed.isEmpty() ? typed : QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

// An option's value as text; only paths to restore need their bytes.
QString textOf(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    // The parsed value is turned back into its typed bytes and read as UTF-8, so it can be carried
    // as text.
    return QString::fromUtf8(RawArguments::Bytes(parser.value(option)));
}

// Handed to the copy that runs on this database, so it alone writes it; done
// here when none runs.
int runCommand(const ConsoleRequest& request)
{
    // The socket name comes from the database path as --db left it, so this runs only after that
    // path is set.
    if (const std::optional<int> served =
            HandOver(request, CommandSocketName(ModDB::DatabasePath())))
        return *served;
    return RunAlone(request);
}

int runHeadless(QCoreApplication& app, QTextStream& err)
{
    // The lock lives in this frame, so it is held until app.exec() returns; CommandServer::listen
    // relies on it to replace a stale socket.
    SingleInstance instance;
    if (!instance.tryLock()) {
        err << QStringLiteral("本程序同时只能运行一个！") << Qt::endl;
        return 1;
    }
    HeadlessSession session;
    // A failed start, such as tasks that cannot be loaded, returns 1 without entering the event
    // loop.
    if (const Status started = session.start(); !started.ok()) {
        err << started.error << Qt::endl;
        return 1;
    }
    return app.exec();
}

} // namespace

bool WantsConsole(int argc, char* argv[])
{
    // The desktop takes --db and nothing else; everything else, mistakes included,
    // is read and answered here, before any window system is touched.
    for (int i = 1; i < argc; ++i) {
        // Examples: no arguments or "--db x" give false. "--list", a stray word, or "--db" as the
        // last word give true, so the console reports the mistake.
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // A trailing --db with no value is not skipped here; it falls through and counts as
        // console input, where the parser reports the missing value.
        if (arg == QStringLiteral("--db") && i + 1 < argc) {
            ++i;
            continue;
        }
        // --db=PATH belongs to the desktop too; any other word means console.
        if (!arg.startsWith(QStringLiteral("--db=")))
            return true;
    }
    return false;
}

int RunConsole(QCoreApplication& app)
{
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(AppCaption());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("不显示窗口，按计划备份，直到收到 SIGTERM/SIGINT/SIGHUP 或系统关机。"));
    const QCommandLineOption run(QStringLiteral("run"),
                                 QStringLiteral("立即备份编号为 ID 的任务后退出。"),
                                 QStringLiteral("ID"));
    const QCommandLineOption restore(
        QStringLiteral("restore"),
        QStringLiteral("恢复编号为 ID 的任务的备份（不再询问），完成后退出。"),
        QStringLiteral("ID"));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("按校验清单检查编号为 ID 的任务的最新备份是否完好后退出。"),
        QStringLiteral("ID"));
    const QCommandLineOption backups(
        QStringLiteral("backups"),
        QStringLiteral("列出编号为 ID 的任务的所有备份（最新的在前）后退出。"),
        QStringLiteral("ID"));
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("与 --restore 一起：只恢复备份中的这个文件或文件夹，路径从备份的顶层写起"
                       "（文件夹任务写文件夹里的路径，如“子文件夹/文件.txt”）；可以多次使用。"),
        QStringLiteral("PATH"));
    const QCommandLineOption from(
        QStringLiteral("from"),
        QStringLiteral("与 --restore 或 --verify 一起：要恢复或校验的备份，默认为最新的备份。"),
        QStringLiteral("BACKUP"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("与 --verify 一起：校验任务的全部备份。"));
    const QCommandLineOption to(
        QStringLiteral("to"),
        QStringLiteral("与 --restore 一起：恢复到的文件夹，默认为备份目标所在的文件夹。"),
        QStringLiteral("FOLDER"));
    const QCommandLineOption offsite(
        QStringLiteral("offsite"),
        QStringLiteral("与 --restore 一起：从异地仓库恢复，可在后面写出快照编号，"
                       "默认为本机这个任务最新的快照。"));
    const QCommandLineOption list(QStringLiteral("list"),
                                  QStringLiteral("列出所有任务及其上次备份结果。"));
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("使用指定的设置数据库文件。"),
                                QStringLiteral("PATH"));
    // The order of registration is the order the options appear in --help.
    parser.addOptions(
        {headless, run, restore, verify, backups, from, to, only, all, offsite, list, db});
    // process() would end a wrong command line with status 1; it is 2 here. Paths to
    // restore keep their bytes.
    const QStringList arguments = RawArguments::Read();
    if (!parser.parse(arguments)) {
        err << parser.errorText() << Qt::endl;
        return UsageError;
    }
    // For --help or --version it prints and ends the process; with neither set it returns and
    // changes nothing.
    parser.process(arguments); // --help and --version
    // --offsite takes the snapshot as the one word after the options.
    QStringList extra = parser.positionalArguments();
    // Example: "--restore 3 --offsite abc" gives snapshot "abc". With two trailing words, or
    // without --offsite, nothing is taken and all of them are refused below.
    const QString snapshot =
        parser.isSet(offsite) && extra.size() == 1 ? extra.takeFirst() : QString();
    if (!extra.isEmpty()) {
        err << QStringLiteral("无法识别的参数：%1").arg(extra.join(u' ')) << Qt::endl;
        return UsageError;
    }

    // Set before any request is built or handed over, since the socket name is derived from this
    // path.
    if (parser.isSet(db))
        ModDB::SetDatabasePath(textOf(parser, db));

    // Each bool adds as 0 or 1, so the sum counts how many of the six modes are set; more than one
    // is refused.
    if (parser.isSet(headless) + parser.isSet(run) + parser.isSet(restore) + parser.isSet(verify) +
            parser.isSet(backups) + parser.isSet(list) >
        1) {
        err << QStringLiteral(
                   "--headless、--run、--restore、--verify、--backups 和 --list 只能选一个。")
            << Qt::endl;
        return UsageError;
    }
    // Each modifier below is tied to the modes it belongs to, so a stray one, such as --to with
    // --verify, is refused before anything runs.
    if (parser.isSet(only) && !parser.isSet(restore)) {
        err << QStringLiteral("--only 只能与 --restore 一起使用。") << Qt::endl;
        return UsageError;
    }
    if (parser.isSet(to) && !parser.isSet(restore)) {
        err << QStringLiteral("--to 只能与 --restore 一起使用。") << Qt::endl;
        return UsageError;
    }
    if (parser.isSet(from) && !parser.isSet(restore) && !parser.isSet(verify)) {
        err << QStringLiteral("--from 只能与 --restore 或 --verify 一起使用。") << Qt::endl;
        return UsageError;
    }
    // --offsite takes its snapshot from the trailing word, so a --from backup path is refused
    // together with it.
    if (parser.isSet(offsite) && (!parser.isSet(restore) || parser.isSet(from))) {
        err << QStringLiteral("--offsite 只能与 --restore 一起使用，且不能与 --from 同用。")
            << Qt::endl;
        return UsageError;
    }
    if (parser.isSet(all) && !parser.isSet(verify)) {
        err << QStringLiteral("--all 只能与 --verify 一起使用。") << Qt::endl;
        return UsageError;
    }
    // --all checks every backup, so naming a single one with --from contradicts it.
    if (parser.isSet(all) && parser.isSet(from)) {
        err << QStringLiteral("--from 和 --all 只能选一个。") << Qt::endl;
        return UsageError;
    }
    // Each branch fills only the fields its command reads; the rest keep their defaults.
    ConsoleRequest request;
    if (parser.isSet(run)) {
        const std::optional<int> taskId = taskIdOf(parser.value(run), err);
        if (!taskId)
            return UsageError;
        request.command = ConsoleRequest::Command::Run;
        request.taskId = *taskId;
        return runCommand(request);
    }
    if (parser.isSet(restore)) {
        const std::optional<int> taskId = taskIdOf(parser.value(restore), err);
        if (!taskId)
            return UsageError;
        request.command = ConsoleRequest::Command::Restore;
        request.taskId = *taskId;
        if (parser.isSet(from))
            request.from = absolutePath(textOf(parser, from));
        if (parser.isSet(to))
            request.to = absolutePath(textOf(parser, to));
        request.offsite = parser.isSet(offsite);
        request.snapshot = snapshot;
        // Each --only value goes back to its typed bytes, since the request carries these paths
        // byte for byte.
        for (const QString& path : parser.values(only))
            request.only.append(RawArguments::Bytes(path));
        QByteArray refused;
        // Checked here so a refused path ends with status 2 before any copy is asked;
        // RestoreSelection::of fills refused, which refusal turns into the message.
        if (!RestoreSelection::of(request.only, &refused)) {
            err << RestoreSelection::refusal(refused) << Qt::endl;
            return UsageError;
        }
        return runCommand(request);
    }
    if (parser.isSet(verify)) {
        const std::optional<int> taskId = taskIdOf(parser.value(verify), err);
        if (!taskId)
            return UsageError;
        request.command = ConsoleRequest::Command::Verify;
        request.taskId = *taskId;
        if (parser.isSet(from))
            request.from = absolutePath(textOf(parser, from));
        request.all = parser.isSet(all);
        return runCommand(request);
    }
    if (parser.isSet(backups)) {
        const std::optional<int> taskId = taskIdOf(parser.value(backups), err);
        if (!taskId)
            return UsageError;
        request.command = ConsoleRequest::Command::Backups;
        request.taskId = *taskId;
        return runCommand(request);
    }
    // List carries no task number, so taskId stays 0.
    if (parser.isSet(list)) {
        request.command = ConsoleRequest::Command::List;
        return runCommand(request);
    }
    // Headless is never handed over: this process becomes the running copy itself.
    if (parser.isSet(headless))
        return runHeadless(app, err);
    // Reached when no mode option is set and no modifier was refused above.
    err << QStringLiteral("请指定 --headless、--run、--restore、--verify、--backups 或 --list。")
        << Qt::endl;
    return UsageError;
}
