#pragma once

class QLineEdit;

// Masks a password box with "*", whatever character the desktop's style masks with.
void MaskWithAsterisks(QLineEdit* box);
