#pragma once

class QCoreApplication;

// False only for the desktop program's own command line (nothing, or --db PATH);
// any other, wrong ones included, is handled without a display. Looked at before
// Qt is up.
bool WantsConsole(int argc, char* argv[]);

// Reads the command line and runs its console mode; the process's exit status
// (2 for a wrong command line).
int RunConsole(QCoreApplication& app);
