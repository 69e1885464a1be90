#pragma once

#include <cstddef>

// A restore keeps each file of a batch open until the batch is on disk, and larger batches
// mean fewer waits for the disk. Desktop sessions start programs with a soft limit of 1,024
// open files and a far higher hard one; the event loop polls, so the higher one is safe.
// Called once at the start, before any thread.
void RaiseOpenFilesLimit();

// How many files of `wanted` may be kept open at once beside what the program holds anyway.
std::size_t OpenFilesToSpare(std::size_t wanted);
