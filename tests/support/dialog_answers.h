#pragma once

#include "dialogs/frm_que.h"
#include "engine/operation_password.h"
#include "ui/message_box.h"

#include <QStringList>

// Answers message boxes and password confirmations for a GUI test while it
// lives, and records them as "caption|text".
struct DialogAnswers
{
    DialogAnswers()
    {
        MessageBox::setHandler([this](QWidget*, const QString& text, const QString& caption) {
            messages << caption + u'|' + text;
        });
        setConfirmOperationHandler([this](const QString& question, const QString& caption) {
            questions << caption + u'|' + question;
            return confirm;
        });
    }
    ~DialogAnswers()
    {
        MessageBox::setHandler({});
        setConfirmOperationHandler({});
    }
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

    QStringList messages;
    QStringList questions;
    bool confirm = true; // the answer to every confirmation
};
