#pragma once

#include "engine/backup_job.h"

// One line telling what a backup did, for the log on standard error and the tray.
QString ResultLine(const BackupResult& result);
