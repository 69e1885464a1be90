#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

// Every message box goes through here, so tests can answer it without a nested
// modal loop.
namespace MessageBox {

enum class Kind
{
    Information, // validation and information, one 确定 button
    Error,       // a failure, one 确定 button
    Question,    // 确定 and 取消
};

struct Message
{
    Kind kind;
    QString text;
    QString caption;
};

// Modal and owned by owner; true when closed with 确定, which is the only way
// out of a box with one button.
bool show(QWidget* owner, const Message& message);

// Under "提示".
void information(QWidget* owner, const QString& text);
// Under "错误".
void error(QWidget* owner, const QString& text);
bool question(QWidget* owner, const QString& text, const QString& caption);

// The box show() runs when no handler is set.
std::unique_ptr<QMessageBox> build(QWidget* owner, const Message& message);

// Answers in place of the box (tests); an empty handler restores the box.
using Handler = std::function<bool(QWidget* owner, const Message& message)>;
void setHandler(Handler handler);

} // namespace MessageBox
