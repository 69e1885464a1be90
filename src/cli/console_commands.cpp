/*
 * Builds the command object for a request and, when no running copy takes it, carries it out in
 * this process. MakeCommand picks the class from the request's command. RunAlone makes its own
 * clock and service, loads tasks when a run needs them, and connects termination signals for
 * restore and verify. It then runs a local event loop that prints each out and err line and ends
 * on finished.
 */
#include "cli/console_commands.h"

#include "cli/backups_command.h"
#include "cli/list_command.h"
#include "cli/restore_command.h"
#include "cli/run_command.h"
#include "cli/verify_command.h"
#include "engine/backup_service.h"
#include "engine/clock.h"
#include "platform/repository_password.h"
#include "platform/unix_signals.h"

#include <QEventLoop>
#include <QTextStream>

#include <optional>

std::unique_ptr<ConsoleCommand> MakeCommand(const ConsoleRequest& request, BackupService& service)
{
    switch (request.command) {
    case ConsoleRequest::Command::Run:
        return std::make_unique<RunTaskCommand>(service, request.taskId);
    case ConsoleRequest::Command::Restore:
        return std::make_unique<RestoreCommand>(service.worker(), request);
    case ConsoleRequest::Command::Verify:
        return std::make_unique<VerifyCommand>(service.worker(), service.clock(), request);
    case ConsoleRequest::Command::Backups:
        return std::make_unique<BackupsCommand>(request);
    case ConsoleRequest::Command::List:
        break;
    }
    // List, and any value outside the enum, reaches here and gets the list command.
    return std::make_unique<ListCommand>(service.clock());
}

int RunAlone(const ConsoleRequest& request)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    SystemClock clock;
    BackupService service(clock);
    service.worker().setOffsitePasswordSource(RepositoryPassword);
    // Only a run needs the task list loaded first; a load failure prints its error and ends with
    // status 1 before any command is made.
    if (request.command == ConsoleRequest::Command::Run) {
        if (const Status loaded = service.reloadTasks(); !loaded.ok()) {
            err << loaded.error << Qt::endl;
            return 1;
        }
    }
    const std::unique_ptr<ConsoleCommand> command = MakeCommand(request, service);
    // Ctrl-C, SIGTERM or SIGHUP stop a restore or a check between two files, so that
    // it leaves no temporaries and says what it did.
    std::optional<TerminationSignals> interrupt;
    if (request.command == ConsoleRequest::Command::Restore ||
        request.command == ConsoleRequest::Command::Verify) {
        interrupt.emplace();
        QObject::connect(&*interrupt, &TerminationSignals::terminationRequested, command.get(),
                         &ConsoleCommand::interrupt);
    }
    QEventLoop loop;
    std::optional<int> code;
    QObject::connect(command.get(), &ConsoleCommand::out, &loop,
                     [&out](const QString& line) { out << line << Qt::endl; });
    QObject::connect(command.get(), &ConsoleCommand::err, &loop,
                     [&err](const QString& line) { err << line << Qt::endl; });
    QObject::connect(command.get(), &ConsoleCommand::finished, &loop, [&](int exitCode) {
        code = exitCode;
        loop.quit();
    });
    command->start();
    // The command may finish inside start(), and a quit() before exec() would not stop a later
    // exec(), so the loop is entered only while no code has come.
    if (!code)
        loop.exec();
    // Status 1 if the loop ended without finished having set a code.
    return code.value_or(1);
}
