#pragma once

#include <QString>

class LinkLabel;
class QFrame;
class QLabel;
class QWidget;

// What the list shows of one task, kept for every task; only the rows in view
// have widgets.
struct TaskRowData
{
    int taskId = 0;
    bool enabled = false;
    QString name;
    QString target;
    QString timeText;
};

// The state of a task's backups as its row shows it: running, last result, or
// nothing yet. The tip is the whole text when empty.
struct RowStatus
{
    QString text;
    QString colour;
    QString tip;
};

// The widgets of one row of the task list, all children of the content frame.
// Each carries its item's name as objectName and the number of the row it
// shows in the property "index". A row's widgets are filled anew whenever the
// list scrolls another task into them.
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
    // The state of the task's backups.
    QLabel* lblStatus = nullptr;

    // The row shown; -1 when the widgets must be filled anew.
    int index = -1;
    int taskId = 0;

    // The widgets, hidden until the first fill.
    static TaskRow create(QWidget* content);
    void destroy();
    // Shows `task` as row `index`, shifted down by index × pitch.
    void fill(int index, int pitchTwips, const TaskRowData& task, const RowStatus& status);
    void setStatus(const RowStatus& status);
};
