/*
 * Shows messages through one replaceable handler. When a handler is set, show passes every message
 * to it instead of opening a dialog. Otherwise the caption "错误" picks the critical icon and any
 * other caption the information icon.
 */
#include "app/message_box.h"

#include <QMessageBox>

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
    box.exec();
}

void setHandler(Handler replacement)
{
    handler() = std::move(replacement);
}

} // namespace MessageBox
