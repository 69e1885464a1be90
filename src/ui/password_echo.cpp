#include "ui/password_echo.h"

#include <QLineEdit>
#include <QProxyStyle>

namespace {

// The box's own style in every other respect.
class AsteriskStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void MaskWithAsterisks(QLineEdit* box)
{
    // A widget never owns the style it is given; this one lives as long as the box.
    auto* style = new AsteriskStyle(box->style()->name());
    style->setParent(box);
    box->setStyle(style);
    box->setEchoMode(QLineEdit::Password);
}
