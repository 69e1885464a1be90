#include "app/task_row.h"

#include "ui/link_label.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"

#include <QFrame>
#include <QLabel>

namespace {

template <typename T> T* place(T* widget, const char* name, int index, int left, int top)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty("index", index);
    widget->move(Twips::point(left, top));
    widget->setAttribute(Qt::WA_TranslucentBackground);
    return widget;
}

QLabel* label(QWidget* content, const char* name, int index, int left, int top)
{
    auto* widget = place(new QLabel(content), name, index, left, top);
    widget->setFont(UiFonts::song(9));
    return widget;
}

LinkLabel* link(QWidget* content, const char* name, const QString& text, const char* colour,
                int index, int left, int top)
{
    auto* widget = place(new LinkLabel(text, content), name, index, left, top);
    widget->setFont(UiFonts::song(9));
    widget->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
    widget->adjustSize();
    return widget;
}

} // namespace

TaskRow TaskRow::create(QWidget* content, int index, int pitchTwips)
{
    const int offset = index * pitchTwips;
    TaskRow row;
    row.lblIndex = label(content, "lblIndex", index, 750, 450 + offset);
    row.lblIndex->setFont(UiFonts::song(10.5, true));
    row.lblUse = label(content, "lblUse", index, 6360, 120 + offset);
    row.btnEdit = link(content, "btnEdit", QStringLiteral("编辑任务"), "rgb(40,170,69)", index,
                       1200, 1125 + offset);
    row.lblTaskName = label(content, "lblTaskName", index, 1200, 240 + offset);
    row.lblTaskName->setFont(UiFonts::song(9, true));
    row.lblBackupTarget = label(content, "lblBackupTarget", index, 1200, 525 + offset);
    row.lblTime = label(content, "lblTime", index, 1200, 825 + offset);
    row.LineSeparator = place(new QFrame(content), "LineSeparator", index, 240, 1320 + offset);
    row.LineSeparator->setFrameShape(QFrame::HLine);
    row.LineSeparator->setFrameShadow(QFrame::Plain);
    row.LineSeparator->setStyleSheet(QStringLiteral("color: rgb(210,210,210);"));
    row.LineSeparator->setFixedSize(Twips::px(9720 - 240), 1);
    row.btnBackup = link(content, "btnBackup", QStringLiteral("立即备份"), "rgb(128,128,255)",
                         index, 2175, 1125 + offset);
    row.btnRestore = link(content, "btnRestore", QStringLiteral("恢复"), "rgb(128,128,128)", index,
                          3225, 1125 + offset);
    row.btnDelete = link(content, "btnDelete", QStringLiteral("删除任务"), "rgb(255,128,0)", index,
                         3900, 1125 + offset);
    row.lblStatus = label(content, "lblStatus", index, 4950, 1125 + offset);
    row.lblStatus->setFixedWidth(Twips::px(9720 - 4950));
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

void TaskRow::setStatus(const QString& text, const QString& colour, const QString& tip)
{
    lblStatus->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    // Long reasons are cut to the row's width; the whole text is in the tip.
    lblStatus->setText(
        lblStatus->fontMetrics().elidedText(text, Qt::ElideRight, lblStatus->width()));
    lblStatus->setToolTip(tip.isEmpty() ? text : tip);
}
