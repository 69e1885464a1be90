/*
 * Every message goes through one process-wide handler slot. When a handler is set, show() returns
 * its answer and no box opens. Otherwise build() makes a modal QMessageBox with 确定, and also 取消
 * for a question, and show() runs it.
 */
#include "ui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace MessageBox {

namespace {

Handler& handler()
{
    // A function-local static, created on first use and empty until setHandler() fills it.
    static Handler current;
    return current;
}

QMessageBox::Icon iconOf(Kind kind)
{
    switch (kind) {
    case Kind::Error:
        return QMessageBox::Critical;
    case Kind::Question:
        return QMessageBox::Question;
    case Kind::Information:
        break;
    }
    // Information falls through to here, and so does any value the switch does not name.
    return QMessageBox::Information;
}

} // namespace

std::unique_ptr<QMessageBox> build(QWidget* owner, const Message& message)
{
    auto box = std::make_unique<QMessageBox>(iconOf(message.kind), message.caption, message.text,
                                             QMessageBox::Ok, owner);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    // Only a question gets 取消, and 确定 stays the default button, so Enter confirms.
    if (message.kind == Kind::Question) {
        box->addButton(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
        box->setDefaultButton(QMessageBox::Ok);
    }
    return box;
}

bool show(QWidget* owner, const Message& message)
{
    if (handler())
        return handler()(owner, message);
    // Any result other than Ok, such as 取消, gives false.
    return build(owner, message)->exec() == QMessageBox::Ok;
}

void information(QWidget* owner, const QString& text)
{
    show(owner, {Kind::Information, text, QStringLiteral("提示")});
}

void error(QWidget* owner, const QString& text)
{
    show(owner, {Kind::Error, text, QStringLiteral("错误")});
}

bool question(QWidget* owner, const QString& text, const QString& caption)
{
    return show(owner, {Kind::Question, text, caption});
}

void setHandler(Handler replacement)
{
    handler() = std::move(replacement);
}

} // namespace MessageBox
