#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLineEdit;
class QListWidget;

// Asks for one time of day and adds it to the task editor's time list.
class frmTime final : public QDialog
{
    Q_OBJECT
public:
    explicit frmTime(QWidget* parent = nullptr);
    // The list the accepted time goes into (the editor's lstTimes); not owned.
    void myLoad(QListWidget* lstTime);
    // Inserts time into the list in ascending order unless listed; then selects entry 0.
    static void InsertTime(QListWidget* list, const QString& time);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void btnOK_Click();

    QLineEdit* txtTime;
    // Guarded: the editor owns the list and might go away first.
    QPointer<QListWidget> TimeList;
};
