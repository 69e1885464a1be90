#pragma once

#include <QString>

class LinkLabel;
class QFrame;
class QLabel;
class QWidget;

// The widgets of one row of the task list, all children of the content frame.
// Each carries its item's name as objectName and the row number in the
// property "index".
struct TaskRow
{
    QLabel* lblIndex = nullptr;
    QLabel* lblUse = nullptr;
    LinkLabel* btnEdit = nullptr;
    QLabel* lblTaskName = nullptr;
    QLabel* lblBackupTarget = nullptr;
    QLabel* lblTime = nullptr;
    QFrame* LineSeparator = nullptr;
    LinkLabel* btnBackup = nullptr;
    LinkLabel* btnRestore = nullptr;
    LinkLabel* btnDelete = nullptr;
    // The state of the task's backups: running, last result, or nothing yet.
    QLabel* lblStatus = nullptr;

    int taskId = 0;

    // Creates the row's widgets at row `index`, shifted down by index × pitch.
    static TaskRow create(QWidget* content, int index, int pitchTwips);
    void destroy();
    // The tip shows the whole text, or `tip` when one is given.
    void setStatus(const QString& text, const QString& colour, const QString& tip = {});
};
