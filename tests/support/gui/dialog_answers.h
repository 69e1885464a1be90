#pragma once

#include <QStringList>

// Answers message boxes and password confirmations for a GUI test while it
// lives, and records them as "caption|text".
struct DialogAnswers
{
    DialogAnswers();
    ~DialogAnswers();
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

    QStringList messages;
    QStringList owners; // the object name of each box's owner, "" for none
    QStringList questions;
    bool confirm = true; // the answer to every confirmation and question box
};
