#pragma once

#include "platform/restic.h"

#include <atomic>

// Every off-site snapshot of the task, of every computer, oldest first, read with the
// repository's password wherever it is kept.
Result<QList<Restic::Snapshot>> OffsiteSnapshots(const QString& repository, int taskId,
                                                 const std::atomic<bool>* cancel = nullptr);
