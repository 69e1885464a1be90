/*
 * Builds the task editor's window and its controls, placed in twips, and wires them to the
 * handlers. The constructor fixes the window size from the constants below, then runs one build
 * step per block of rows, top to bottom; each step fills the member pointers that the handlers
 * read. The handlers therefore depend on every step having run first. The three time frames are
 * made hidden and unplaced, and both drop-down lists start with nothing chosen, so the first
 * choice made by myAdd or myEdit sends currentIndexChanged like any later one.
 */
#include "dialogs/frm_task_detail.h"

#include "dialogs/interval_units.h"
#include "engine/task_texts.h"
#include "ui/form_builder.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

// The editor's controls, where they stand; what they do is in frm_task_detail.cpp.

namespace {

// Design geometry, in twips. The exclusion rules came later: they sit below
// everything else, so no older control moved to make room for them.
constexpr int WindowWidth = 8010;
constexpr int ExcludeTop = 6720;
constexpr int ExcludeHeight = 1560;
constexpr int ExampleTop = ExcludeTop + ExcludeHeight + 75;
// Off-site copies came after that, below the rules.
constexpr int OffsiteTop = ExampleTop + 390;
// With the values above, the window is 6720 + 1560 + 75 + 390 + 525 = 9270 twips high. Moving or
// growing the exclusion box moves the example, the off-site box and the bottom edge with it.
constexpr int WindowHeight = OffsiteTop + 525;

const QString Ellipsis = QStringLiteral("…");

QLabel* addHeading(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    QLabel* label = Form::label(parent, name, text, x, y);
    // The heading font is larger and bold, so adjustSize refits the label to it.
    label->setFont(UiFonts::song(10.5, true));
    label->adjustSize();
    return label;
}

// A drop-down list starting with nothing chosen, so choosing the first entry
// is a change like any other.
QComboBox* addList(QWidget* parent, const char* name, const QStringList& entries,
                   const QRect& geometry)
{
    auto* box = Form::named(new QComboBox(parent), name);
    box->addItems(entries);
    // addItems on an empty box makes the first entry current, so the index goes back to -1.
    // Without this, myAdd's setCurrentIndex(0) would change nothing and send no signal.
    // OldTargetType and OldTimeType would then stay empty.
    box->setCurrentIndex(-1);
    box->setGeometry(geometry);
    return box;
}

QFrame* addFrame(QWidget* parent, const char* name, int width, int height)
{
    auto* frame = Form::named(new QFrame(parent), name);
    // The frames are only containers for the controls of one time type.
    frame->setFrameShape(QFrame::NoFrame);
    // Only sized here; ShowTimeFrame moves the chosen frame under cboTimeType.
    frame->resize(Twips::size(width, height));
    return frame;
}

} // namespace

frmTaskDetail::frmTaskDetail(QWidget* parent) : QDialog(parent)
{
    Form::fixedDialog(this, "frmTaskDetail", WindowWidth, WindowHeight);
    setWindowTitle(QStringLiteral("备份任务详细设置"));
    setFont(UiFonts::song(9));
    PaintWhite(this);

    Form::banner(this, "imgBanner");
    buildNameRow();
    buildTargetRows();
    buildSaveRows();
    buildTimeRows();
    buildTimeFrames();
    buildExcludeRows();
    buildButtons();

    CenterOnScreen(this, parent);
}

void frmTaskDetail::buildNameRow()
{
    Form::label(this, "lblTaskName", QStringLiteral("任务名称："), 360, 1560);
    txtTaskName = Form::lineEdit(this, "txtTaskName", Twips::rect(1320, 1463, 3375, 375), 50);
    txtTaskName->setFont(UiFonts::song(9, true));
    chkCanRAR = Form::checkBox(this, "chkCanRAR", QStringLiteral("压缩备份文件"),
                               Twips::rect(4920, 1523, 1575, 255));
    chkCanUse = Form::checkBox(this, "chkCanUse", QStringLiteral("启用"),
                               Twips::rect(6600, 1523, 1095, 255));

    auto* line = Form::named(new QFrame(this), "Line1");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A one-pixel-high rule running from 240 to 7800 twips, which is 7560 twips wide.
    line->setGeometry(Twips::rect(240, 1920, 7800 - 240, Twips::PerPixel));
    QPalette grey = line->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    line->setPalette(grey);
}

void frmTaskDetail::buildTargetRows()
{
    addHeading(this, "lblTarget", QStringLiteral("目标"), 360, 2040);
    // SQL Server stays in the list, but cboType_Click refuses it and returns to the previous type.
    cboType =
        addList(this, "cboType", {TaskText::file(), TaskText::folder(), TaskText::sqlServer()},
                Twips::rect(1320, 2040, 1815, 300));
    txtTarget = Form::lineEdit(this, "txtTarget", Twips::rect(1320, 2520, 5895, 270), 255);
    btnSelectTarget =
        Form::button(this, "btnSelectTarget", Ellipsis, Twips::rect(7320, 2520, 375, 255));

    // Also sent by the setCurrentIndex calls in myAdd and myEdit. That is how loading a task
    // records the type in OldTargetType.
    connect(cboType, &QComboBox::currentIndexChanged, this, &frmTaskDetail::cboType_Click);
    connect(btnSelectTarget, &QPushButton::clicked, this, &frmTaskDetail::btnSelectTarget_Click);
}

void frmTaskDetail::buildSaveRows()
{
    addHeading(this, "lblSave", QStringLiteral("保存"), 360, 3000);
    Form::label(this, "lblSaveDays", QStringLiteral("保存周期："), 1320, 3000);
    txtSaveDays = Form::lineEdit(this, "txtSaveDays", Twips::rect(2175, 2955, 615, 270), 0);
    // A new task keeps 10 days unless changed; saveDays rounds the typed value to whole days.
    txtSaveDays->setText(QStringLiteral("10"));
    Form::label(this, "lblDays", QStringLiteral("天"), 2880, 3000);
    chkOverride = Form::checkBox(this, "chkOverride", QStringLiteral("每天只存一份(最新)"),
                                 Twips::rect(3480, 2963, 2175, 255));
    txtSavePath = Form::lineEdit(this, "txtSavePath", Twips::rect(1320, 3360, 5895, 270), 255);
    // The default folder may not exist yet. btnOK_Click offers to create it before saving.
    txtSavePath->setText(QDir::homePath() + QStringLiteral("/备份"));
    btnSavePath = Form::button(this, "btnSavePath", Ellipsis, Twips::rect(7320, 3360, 375, 255));

    connect(btnSavePath, &QPushButton::clicked, this, &frmTaskDetail::btnSavePath_Click);
}

void frmTaskDetail::buildTimeRows()
{
    addHeading(this, "lblTime", QStringLiteral("时间"), 360, 3960);
    // myAdd chooses index 0, so a new task starts with the interval type.
    cboTimeType = addList(this, "cboTimeType",
                          {TaskText::interval(), TaskText::timePoints(), TaskText::startExit()},
                          Twips::rect(1320, 3960, 1815, 300));
    connect(cboTimeType, &QComboBox::currentIndexChanged, this, &frmTaskDetail::cboTimeType_Click);
}

void frmTaskDetail::buildTimeFrames()
{
    // ShowTimeFrame puts the chosen one in place under cboTimeType.
    fraSeparator = addFrame(this, "fraSeparator", 2295, 615);
    Form::label(fraSeparator, "lblEvery", QStringLiteral("每"), 0, 240);
    // ShowInterval raises this box's maxLength when a stored count is longer, so the stored count
    // is not cut.
    txtTimeSeparator =
        Form::lineEdit(fraSeparator, "txtTimeSeparator", Twips::rect(360, 195, 735, 270), 8);
    txtTimeSeparator->setText(QStringLiteral("30"));
    // The order matters to myAdd, which picks index 1. Together with the "30" above, a new task
    // runs every 30 minutes.
    cboSeparatorTpype =
        addList(fraSeparator, "cboSeparatorTpype",
                {IntervalUnits::hours(), IntervalUnits::minutes(), IntervalUnits::seconds()},
                Twips::rect(1200, 180, 735, 300));

    fraTimes = addFrame(this, "fraTimes", 3495, 2175);
    lstTimes = Form::named(new QListWidget(fraTimes), "lstTimes");
    lstTimes->setGeometry(Twips::rect(0, 120, 2415, 2040));
    // btnDelTime removes only the current row, and only while it is selected.
    lstTimes->setSelectionMode(QAbstractItemView::SingleSelection);
    btnAddTime = Form::button(fraTimes, "btnAddTime", QStringLiteral("添加"),
                              Twips::rect(2550, 240, 735, 375));
    btnDelTime = Form::button(fraTimes, "btnDelTime", QStringLiteral("删除"),
                              Twips::rect(2550, 720, 735, 375));

    fraRunExit = addFrame(this, "fraRunExit", 3255, 1095);
    chkStartBackup = Form::checkBox(fraRunExit, "chkStartBackup", QStringLiteral("启动时备份"),
                                    Twips::rect(120, 120, 2415, 375));
    chkExitBackup = Form::checkBox(fraRunExit, "chkExitBackup", QStringLiteral("退出时备份"),
                                   Twips::rect(120, 480, 2415, 375));

    // All three stay hidden until ShowTimeFrame shows the one matching cboTimeType.
    for (QFrame* frame : {fraSeparator, fraTimes, fraRunExit})
        frame->hide();

    connect(btnAddTime, &QPushButton::clicked, this, &frmTaskDetail::btnAddTime_Click);
    connect(btnDelTime, &QPushButton::clicked, this, &frmTaskDetail::btnDelTime_Click);
}

void frmTaskDetail::buildExcludeRows()
{
    addHeading(this, "lblExclude", QStringLiteral("排除"), 360, ExcludeTop);
    txtExclude = Form::named(new QPlainTextEdit(this), "txtExclude");
    txtExclude->setGeometry(Twips::rect(1320, ExcludeTop, 5895, ExcludeHeight));
    // One rule a line: a wrapped line would read as two.
    txtExclude->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtExclude->setTabChangesFocus(true);

    QLabel* example =
        Form::label(this, "lblExcludeExample",
                    QStringLiteral("每行一条，例如：*.tmp　node_modules/　/缓存　**/.cache/"), 1320,
                    ExampleTop);
    QPalette grey = example->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    example->setPalette(grey);

    chkOffsite = Form::checkBox(this, "chkOffsite", QStringLiteral("同时保存到异地仓库"),
                                Twips::rect(1320, OffsiteTop, 3000, 255));
    // Ticking this only marks the task; the repository itself is set in the settings dialog.
    chkOffsite->setToolTip(
        QStringLiteral("每次完整备份后，也发送到“设置 → 异地备份…”中的 restic 仓库"));
}

void frmTaskDetail::buildButtons()
{
    const Form::ButtonPair buttons =
        Form::okCancelButtons(this, 5520, 6600, 6120, Form::EnterKey::PressesNone);
    btnOK = buttons.ok;
    btnCancel = buttons.cancel;

    connect(btnOK, &QPushButton::clicked, this, &frmTaskDetail::btnOK_Click);
}
