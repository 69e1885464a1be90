#pragma once

class QLineEdit;
class QWidget;

// Puts the user back into a box whose entry was refused: focus, whole text selected.
void SelectAllText(QLineEdit* box);

// Centres a window on the screen of its owner (or the primary screen).
void CenterOnScreen(QWidget* window, const QWidget* owner = nullptr);

// The windows are white, whatever the desktop's colour scheme.
void PaintWhite(QWidget* widget);
