#pragma once

#include <QString>

#include <functional>

class QWidget;

// Every message with one OK button goes through here, so tests can answer it
// without a nested modal loop.
namespace MessageBox {

// "提示" for validation and information, "错误" for failures.
void show(QWidget* owner, const QString& text, const QString& caption);

using Handler = std::function<void(QWidget* owner, const QString& text, const QString& caption)>;
// Replaces the box (tests); an empty handler restores the real one.
void setHandler(Handler handler);

} // namespace MessageBox
