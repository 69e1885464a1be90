#pragma once

class QApplication;

// The desktop program: one copy per user, the tray icon and the main window.
int RunDesktop(QApplication& app);
