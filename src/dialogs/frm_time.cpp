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

frmTime::frmTime(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmTime"));
    setWindowTitle(QStringLiteral("插入时间点"));
    setFixedSize(Twips::size(4485, 3195));
    setFont(UiFonts::song(9));
    PaintWhite(this);

    auto* Label1 = new QLabel(QStringLiteral("输入备份时间："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(Twips::point(600, 360));
    Label1->adjustSize();

    txtTime = new QLineEdit(QStringLiteral("00:00"), this);
    txtTime->setObjectName(QStringLiteral("txtTime"));
    txtTime->setFont(UiFonts::song(12, true));
    txtTime->setGeometry(Twips::rect(600, 720, 3495, 375));

    addHint(this, 0, QStringLiteral("正确输入示例：(范围：00:00-23:59)"), 600, 1320, false);
    addHint(this, 1, QStringLiteral("20:30"), 1920, 1680, true);
    addHint(this, 2, QStringLiteral("12"), 1920, 2040, true);

    auto* btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(Twips::rect(2040, 2520, 975, 375));
    btnOK->setDefault(true);

    // Esc and the close box reject the dialog like this button.
    auto* btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(Twips::rect(3120, 2520, 975, 375));

    setTabOrder(txtTime, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnOK, &QPushButton::clicked, this, &frmTime::btnOK_Click);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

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

void frmTime::InsertTime(QListWidget* list, const QString& time)
{
    QStringList entries;
    for (int row = 0; row < list->count(); ++row)
        entries << list->item(row)->text();
    if (const std::optional<qsizetype> slot = TaskTime::TimePointSlot(entries, time))
        list->insertItem(static_cast<int>(*slot), time);
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

void frmTime::btnOK_Click()
{
    const std::optional<QTime> time = TaskTime::ParseTimePoint(txtTime->text());
    if (!time) {
        MessageBox::show(this, QStringLiteral("时间格式不正确！"), QStringLiteral("提示"));
        SelectAllText(txtTime);
        return;
    }
    if (TimeList)
        InsertTime(TimeList, TaskTime::TimePointText(*time));
    accept();
}
