#include "ui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace MessageBox {

namespace {

Handler& handler()
{
    static Handler current;
    return current;
}

} // namespace

void show(QWidget* owner, const QString& text, const QString& caption)
{
    if (handler()) {
        handler()(owner, text, caption);
        return;
    }
    QMessageBox box(caption == QStringLiteral("错误") ? QMessageBox::Critical
                                                      : QMessageBox::Information,
                    caption, text, QMessageBox::Ok, owner);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void setHandler(Handler replacement)
{
    handler() = std::move(replacement);
}

} // namespace MessageBox
