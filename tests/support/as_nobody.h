#pragma once

// Root reads and writes everything, so permission tests run the current test
// function and data row again as nobody in a child process. True when this
// process is root and has done so (or skipped); the caller then returns.
bool RerunAsNobody();
