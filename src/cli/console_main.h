#pragma once

class QCoreApplication;

// True when the arguments ask for a console mode (or for help or the version),
// which must start without a display: looked at before Qt is up.
bool WantsConsole(int argc, char* argv[]);

// Reads the command line and runs its console mode; the process's exit status
// (2 for a wrong command line).
int RunConsole(QCoreApplication& app);
