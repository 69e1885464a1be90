#pragma once

#include "engine/offsite_outcome.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// Where the off-site repository's password comes from (RepositoryPassword in the
// programs; a fixed one in tests): the password, or nullopt for restic's own
// environment, or why there is none.
using OffsitePasswordSource =
    std::function<Result<std::optional<QByteArray>>(const QString& repository)>;

// A complete local backup sent to the off-site repository as one snapshot, then the
// repository's upkeep: this host's snapshots of the task older than its retention are
// forgotten (the newest always kept), a prune once a week, and once a week a check
// that reads the next tenth of its data.
struct OffsiteSend
{
    QString repository;
    OffsiteState state;
    QString path; // the backup as published
    int taskId = 0;
    QString taskName;
    QDateTime made;
    std::optional<int> saveDays; // nullopt: unreadable, nothing is forgotten
    QDateTime now;
    QString program = QStringLiteral("restic");
    const std::atomic<bool>* cancel = nullptr;

    OffsiteOutcome execute(const OffsitePasswordSource& password,
                           const std::function<void(int percent)>& progress = {}) const;

    // The tags that mark a task's snapshots: "varnik", "task:<id>" and its name.
    static QStringList Tags(int taskId, const QString& taskName);
    static QString HostName();
    // The repository as shown and logged: a password in its address is masked.
    static QString Shown(const QString& repository);
};
