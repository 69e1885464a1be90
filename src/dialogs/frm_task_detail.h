#pragma once

#include "store/task_record.h"

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// "备份任务详细设置": creates a task (myAdd) or changes one (myEdit), checks the
// input and writes the whole row. The task array is not touched here; the
// owner reloads it when taskSaved arrives.
class frmTaskDetail final : public QDialog
{
    Q_OBJECT

public:
    explicit frmTaskDetail(QWidget* parent = nullptr);

    void myAdd();
    // False, after showing the store's error, when the row can't be read.
    bool myEdit(int TaskID);
    // False after telling the user which entry is wrong, or why the other tasks'
    // folders could not be read.
    bool CheckCanSave();

Q_SIGNALS:
    // The row was written; sent before the editor closes.
    void taskSaved();

private:
    void buildNameRow();
    void buildTargetRows();
    void buildSaveRows();
    void buildTimeRows();
    void buildTimeFrames();
    void buildExcludeRows();
    void buildButtons();

    void cboType_Click();
    void cboTimeType_Click();
    void btnSelectTarget_Click();
    void btnSavePath_Click();
    void btnAddTime_Click();
    void btnDelTime_Click();
    void btnOK_Click();

    void ShowTimeFrame();
    void ShowTaskTime(const QString& time);
    void ShowInterval(const QString& time);
    void TrimPaths();
    bool SaveTask();
    QString GetTaskTime() const;
    QString IntervalTime() const;
    TaskRecord recordFromControls() const;
    std::optional<int> saveDays() const;
    // Why the interval typed can't be saved; "" when it can.
    QString intervalRefusal() const;

    bool IsNew = true;
    int EditTaskID = 0;
    QString OldTargetType;
    QString OldTimeType;

    QLineEdit* txtTaskName = nullptr;
    QCheckBox* chkCanRAR = nullptr;
    QCheckBox* chkCanUse = nullptr;
    QComboBox* cboType = nullptr;
    QLineEdit* txtTarget = nullptr;
    QPushButton* btnSelectTarget = nullptr;
    QLineEdit* txtSaveDays = nullptr;
    QCheckBox* chkOverride = nullptr;
    QCheckBox* chkOffsite = nullptr;
    QLineEdit* txtSavePath = nullptr;
    QPushButton* btnSavePath = nullptr;
    QComboBox* cboTimeType = nullptr;
    QFrame* fraSeparator = nullptr;
    QLineEdit* txtTimeSeparator = nullptr;
    QComboBox* cboSeparatorTpype = nullptr;
    QFrame* fraTimes = nullptr;
    QListWidget* lstTimes = nullptr;
    QPushButton* btnAddTime = nullptr;
    QPushButton* btnDelTime = nullptr;
    QFrame* fraRunExit = nullptr;
    QCheckBox* chkStartBackup = nullptr;
    QCheckBox* chkExitBackup = nullptr;
    QPlainTextEdit* txtExclude = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
};
