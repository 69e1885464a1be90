/*
 * Installs handlers that stand in for message boxes and operation confirmations while the object
 * lives, logging each one as caption and text. The destructor removes both handlers.
 */
#include "dialog_answers.h"

#include "dialogs/frm_que.h"
#include "ui/message_box.h"

#include <QWidget>

DialogAnswers::DialogAnswers()
{
    MessageBox::setHandler([this](QWidget* owner, const MessageBox::Message& message) {
        messages << message.caption + u'|' + message.text;
        owners << (owner ? owner->objectName() : QString());
        // Only question boxes take the test's answer; a box of any other kind always reports
        // acceptance.
        return message.kind != MessageBox::Kind::Question || confirm;
    });
    setConfirmOperationHandler([this](const QString& question, const QString& caption) {
        questions << caption + u'|' + question;
        return confirm;
    });
}

DialogAnswers::~DialogAnswers()
{
    MessageBox::setHandler({});
    setConfirmOperationHandler({});
}
