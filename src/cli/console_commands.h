#pragma once

#include "cli/console_command.h"
#include "cli/console_request.h"

#include <memory>

class BackupService;

// The command the request asks for, done with the service's tasks and worker.
std::unique_ptr<ConsoleCommand> MakeCommand(const ConsoleRequest& request, BackupService& service);

// Does the request in this process, with its own connection and worker, prints
// what it reports and returns its exit status.
int RunAlone(const ConsoleRequest& request);
