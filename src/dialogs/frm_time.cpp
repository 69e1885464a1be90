/*
 * Asks for one backup time and puts it into the task editor's time list. The editor hands over its
 * list with myLoad before exec. On OK the text is parsed, and a bad entry keeps the dialog open
 * with the text selected. A good entry is inserted in the stored form at the slot
 * TaskTime::TimePointSlot picks, then the dialog closes.
 */
#include "dialogs/frm_time.h"

#include "engine/task_time.h"
#include "ui/form_builder.h"
#include "ui/message_box.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>

namespace {

QLabel* addHint(QWidget* parent, int index, const QString& text, int x, int y, bool bold)
{
    QLabel* label = Form::label(parent, "Label2", text, x, y);
    // All three hints share one object name; this property tells them apart.
    label->setProperty("index", index);
    label->setFont(UiFonts::song(9, bold));
    QPalette darkRed = label->palette();
    darkRed.setColor(QPalette::WindowText, QColor(192, 0, 0));
    label->setPalette(darkRed);
    // Sized again for the hint's own font.
    label->adjustSize();
    return label;
}

} // namespace

frmTime::frmTime(QWidget* parent) : QDialog(parent)
{
    Form::fixedDialog(this, "frmTime", 4485, 3195);
    setWindowTitle(QStringLiteral("插入时间点"));
    setFont(UiFonts::song(9));
    PaintWhite(this);

    Form::label(this, "Label1", QStringLiteral("输入备份时间："), 600, 360);

    // showEvent selects this text, so typing replaces it.
    txtTime = new QLineEdit(QStringLiteral("00:00"), this);
    txtTime->setObjectName(QStringLiteral("txtTime"));
    txtTime->setFont(UiFonts::song(12, true));
    txtTime->setGeometry(Twips::rect(600, 720, 3495, 375));

    addHint(this, 0, QStringLiteral("正确输入示例：(范围：00:00-23:59)"), 600, 1320, false);
    addHint(this, 1, QStringLiteral("20:30"), 1920, 1680, true);
    addHint(this, 2, QStringLiteral("12"), 1920, 2040, true);

    const auto [btnOK, btnCancel] =
        Form::okCancelButtons(this, 2040, 3120, 2520, Form::EnterKey::PressesOk);

    setTabOrder(txtTime, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnOK, &QPushButton::clicked, this, &frmTime::btnOK_Click);

    CenterOnScreen(this, parent);
}

void frmTime::myLoad(QListWidget* lstTime)
{
    // The list belongs to the caller. With none given, OK only closes.
    TimeList = lstTime;
}

void frmTime::showEvent(QShowEvent* event)
{
    // Typing replaces the offered "00:00" instead of adding to it.
    if (!event->spontaneous())
        SelectAllText(txtTime);
    QDialog::showEvent(event);
}

void frmTime::InsertTime(QListWidget* list, const QString& time)
{
    QStringList entries;
    for (int row = 0; row < list->count(); ++row)
        entries << list->item(row)->text();
    // When no slot is given, the list stays as it was, but its first row is still made current.
    if (const std::optional<qsizetype> slot = TaskTime::TimePointSlot(entries, time))
        list->insertItem(static_cast<int>(*slot), time);
    // ClearAndSelect also selects the row, which btnDelTime needs before it will delete.
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

void frmTime::btnOK_Click()
{
    const std::optional<QTime> time = TaskTime::ParseTimePoint(txtTime->text());
    if (!time) {
        MessageBox::information(this, QStringLiteral("时间格式不正确！"));
        SelectAllText(txtTime);
        return;
    }
    // The stored form is inserted, not the text as typed.
    if (TimeList)
        InsertTime(TimeList, TaskTime::TimePointText(*time));
    accept();
}
