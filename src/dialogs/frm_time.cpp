#include "dialogs/frm_time.h"

#include "engine/number_text.h"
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

#include <cmath>

namespace {

QLabel* addHint(QWidget* parent, int index, const QString& text, int x, int y, bool bold)
{
    QLabel* label = Form::label(parent, "Label2", text, x, y);
    label->setProperty("index", index);
    label->setFont(UiFonts::song(9, bold));
    QPalette darkRed = label->palette();
    darkRed.setColor(QPalette::WindowText, QColor(192, 0, 0));
    label->setPalette(darkRed);
    // Sized again for the hint's own font.
    label->adjustSize();
    return label;
}

// A whole number from 0 to last, or nullopt.
std::optional<int> wholeInRange(const QString& text, int last)
{
    const std::optional<double> value = ParseNumber(text);
    if (!value || *value != std::trunc(*value) || *value < 0 || *value > last)
        return std::nullopt;
    // -0 passes the tests above and is written as 0.
    return static_cast<int>(*value);
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

frmTime::frmTime(QWidget* parent) : QDialog(parent)
{
    Form::fixedDialog(this, "frmTime", 4485, 3195);
    setWindowTitle(QStringLiteral("插入时间点"));
    setFont(UiFonts::song(9));
    PaintWhite(this);

    Form::label(this, "Label1", QStringLiteral("输入备份时间："), 600, 360);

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
    TimeList = lstTime;
}

void frmTime::showEvent(QShowEvent* event)
{
    // Typing replaces the offered "00:00" instead of adding to it.
    if (!event->spontaneous())
        SelectAllText(txtTime);
    QDialog::showEvent(event);
}

std::optional<QString> frmTime::ParseTimeText(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) {
        const std::optional<int> hour = wholeInRange(text, 23);
        if (!hour)
            return std::nullopt;
        return twoDigits(*hour) + QStringLiteral(":00");
    }
    // A second ":" stays in the minute part, which then is no number.
    const std::optional<int> hour = wholeInRange(text.left(colon), 23);
    const std::optional<int> minute = wholeInRange(text.mid(colon + 1), 59);
    if (!hour || !minute)
        return std::nullopt;
    return twoDigits(*hour) + u':' + twoDigits(*minute);
}

void frmTime::InsertTime(QListWidget* list, const QString& time)
{
    int row = 0;
    bool listed = false;
    // Entries loaded from a stored task may be out of order; the list is not re-sorted,
    // the time only goes before the first entry greater than it.
    for (; row < list->count(); ++row) {
        const QString entry = list->item(row)->text();
        if (entry == time) {
            listed = true;
            break;
        }
        if (QString::compare(entry, time, Qt::CaseSensitive) > 0)
            break;
    }
    if (!listed)
        list->insertItem(row, time);
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

void frmTime::btnOK_Click()
{
    const std::optional<QString> time = ParseTimeText(txtTime->text());
    if (!time) {
        MessageBox::information(this, QStringLiteral("时间格式不正确！"));
        SelectAllText(txtTime);
        return;
    }
    if (TimeList)
        InsertTime(TimeList, *time);
    accept();
}
