#pragma once

#include <QLabel>

// A label that acts as a link: a hand pointer and a click signal. A handler
// that may delete the label must be connected queued.
class LinkLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
