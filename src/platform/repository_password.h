#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Where restic gets the off-site repository's password: the desktop's secret store
// when it holds it; else restic's own RESTIC_PASSWORD_FILE or RESTIC_PASSWORD_COMMAND
// from our environment (nullopt: restic reads them itself); else why there is none.
Result<std::optional<QByteArray>> RepositoryPassword(const QString& repository);
