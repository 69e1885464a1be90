/*
 * Creates, refills and places the widgets of one task-list row, using design positions in twips
 * that are converted to pixels. create makes every widget as a hidden child of the content frame.
 * fill sets the texts and colours, records the task id and row number, then moves each widget down
 * by the row's offset and shows it. destroy deletes the widgets and resets the row. setText and
 * setColour skip unchanged values, so refilling while scrolling stays cheap.
 */
#include "app/task_row.h"

#include "ui/link_label.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"

#include <QFrame>
#include <QLabel>

#include <algorithm>

namespace {

const QString Red = QStringLiteral("rgb(192,0,0)");
const QString Grey = QStringLiteral("rgb(128,128,128)");

// Design positions of the template row, in twips.
constexpr int LinksTop = 1125;
constexpr int LineTop = 1320;

// Every widget gets an object name and a see-through background, and starts hidden, so nothing
// shows until fill places it.
template <typename T> T* make(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAttribute(Qt::WA_TranslucentBackground);
    widget->hide();
    return widget;
}

QLabel* label(QWidget* content, const char* name)
{
    auto* widget = make(new QLabel(content), name);
    widget->setFont(UiFonts::song(9));
    return widget;
}

LinkLabel* link(QWidget* content, const char* name, const QString& text, const char* colour)
{
    auto* widget = make(new LinkLabel(text, content), name);
    widget->setFont(UiFonts::song(9));
    widget->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
    // adjustSize makes the link just as large as its text; fill later reads btnEdit's resulting
    // height.
    widget->adjustSize();
    return widget;
}

// Style sheets are costly to apply, and a row is refilled at every scroll step.
void setColour(QLabel* label, const QString& colour)
{
    const QString sheet = QStringLiteral("color: %1;").arg(colour);
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}

void setText(QLabel* label, const QString& text)
{
    if (label->text() == text)
        return;
    label->setText(text);
    // The label is resized to its new text because row widgets are moved by hand, not laid out.
    label->adjustSize();
}

} // namespace

TaskRow TaskRow::create(QWidget* content)
{
    TaskRow row;
    row.lblIndex = label(content, "lblIndex");
    row.lblIndex->setFont(UiFonts::song(10.5, true));
    row.lblUse = label(content, "lblUse");
    row.btnEdit = link(content, "btnEdit", QStringLiteral("编辑任务"), "rgb(40,170,69)");
    row.lblTaskName = label(content, "lblTaskName");
    row.lblTaskName->setFont(UiFonts::song(9, true));
    row.lblBackupTarget = label(content, "lblBackupTarget");
    row.lblTime = label(content, "lblTime");
    row.LineSeparator = make(new QFrame(content), "LineSeparator");
    row.LineSeparator->setFrameShape(QFrame::HLine);
    row.LineSeparator->setFrameShadow(QFrame::Plain);
    row.LineSeparator->setStyleSheet(QStringLiteral("color: rgb(210,210,210);"));
    // The rule runs from the left margin at 240 twips to 9720 twips, the same right edge the
    // status label stops at.
    row.LineSeparator->setFixedSize(Twips::px(9720 - 240), 1);
    row.btnBackup = link(content, "btnBackup", QStringLiteral("立即备份"), "rgb(128,128,255)");
    row.btnRestore = link(content, "btnRestore", QStringLiteral("恢复"), "rgb(128,128,128)");
    row.btnDelete = link(content, "btnDelete", QStringLiteral("删除任务"), "rgb(255,128,0)");
    row.lblStatus = label(content, "lblStatus");
    // The width is fixed from the status's left position at 4950 up to 9720 twips, so setStatus
    // can cut its text to that width.
    row.lblStatus->setFixedSize(Twips::px(9720 - 4950), row.lblStatus->sizeHint().height());
    return row;
}

void TaskRow::destroy()
{
    for (QWidget* widget : std::initializer_list<QWidget*>{
             lblIndex, lblUse, btnEdit, btnBackup, btnRestore, btnDelete, lblTaskName,
             lblBackupTarget, lblTime, LineSeparator, lblStatus})
        delete widget;
    *this = {};
}

void TaskRow::fill(int rowIndex, int pitchTwips, const TaskRowData& task, const RowStatus& status)
{
    setText(lblIndex, QString::number(rowIndex + 1));
    setText(lblUse, task.enabled ? QStringLiteral("已启用") : QStringLiteral("未启用"));
    setColour(lblUse, task.enabled ? Red : Grey);
    setText(lblTaskName, QStringLiteral("任务名称：") + task.name);
    setText(lblBackupTarget, QStringLiteral("备份目标：") + task.target);
    setText(lblTime, QStringLiteral("备份时间：") + task.timeText);
    taskId = task.taskId;
    index = rowIndex;
    setStatus(status);

    // Our CJK font is taller than the design's: the links and the status move up
    // as far as needed to stay clear of the rule under the row.
    const int linksTop = std::min(LinksTop, LineTop - Twips::fromPx(btnEdit->height()));
    // Each row sits one pitch below the previous one; row 3 with a pitch of 1500 twips is shifted
    // down 4500 twips.
    const int offset = rowIndex * pitchTwips;
    const auto place = [&](QWidget* widget, int left, int top) {
        // Set again on every fill, because after a scroll the same widget shows a different row.
        widget->setProperty("index", rowIndex);
        widget->move(Twips::point(left, top + offset));
        widget->show();
    };
    place(lblIndex, 750, 450);
    place(lblUse, 6360, 120);
    place(btnEdit, 1200, linksTop);
    place(lblTaskName, 1200, 240);
    place(lblBackupTarget, 1200, 525);
    place(lblTime, 1200, 825);
    place(LineSeparator, 240, LineTop);
    place(btnBackup, 2175, linksTop);
    place(btnRestore, 3225, linksTop);
    place(btnDelete, 3900, linksTop);
    place(lblStatus, 4950, linksTop);
}

void TaskRow::setStatus(const RowStatus& status)
{
    setColour(lblStatus, status.colour);
    // Long reasons are cut to the row's width; the whole text is in the tip.
    const QString shown =
        lblStatus->fontMetrics().elidedText(status.text, Qt::ElideRight, lblStatus->width());
    // Comparing against the cut text avoids resetting the label when the shown status has not
    // changed.
    if (lblStatus->text() != shown)
        lblStatus->setText(shown);
    lblStatus->setToolTip(status.tip.isEmpty() ? status.text : status.tip);
}
