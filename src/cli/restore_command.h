#pragma once

#include <QString>

#include <optional>

// What --restore was asked for; what is not given comes from the task, as in the
// restore window.
struct RestoreRequest
{
    int taskId = 0;
    std::optional<QString> from; // the backup; the task's newest when not given
    std::optional<QString> to;   // the folder; the one that held the target when not given
};

// --restore ID: puts a backup of the task back without asking (the command is the
// confirmation). 0 when everything was restored, else 1 with the reason on
// standard error.
int RestoreTask(const RestoreRequest& request);
