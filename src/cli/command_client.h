#pragma once

#include "cli/console_request.h"

#include <optional>

// Hands the request to the running copy listening at the name, prints what it
// answers as the command alone would and returns its exit status, however long
// the work takes. Nothing when no copy of this user listens there: the caller
// then does the work itself.
std::optional<int> HandOver(const ConsoleRequest& request, const QString& socketName);
