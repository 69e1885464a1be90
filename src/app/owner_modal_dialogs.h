#pragma once

#include <QObject>

// Makes every modal dialog that has an owner modal to its owner's window alone
// instead of to the whole program. The owner and the windows above it still
// wait for the dialog, but the notification-area icon, a window of its own,
// keeps answering. Watches the whole application while it lives.
class OwnerModalDialogs final : public QObject
{
    Q_OBJECT

public:
    explicit OwnerModalDialogs(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
