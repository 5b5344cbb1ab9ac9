// Interruptions: Ctrl-C (SIGINT), SIGTERM or SIGHUP, and on Windows a
// console's Ctrl-C, Ctrl-Break or close, remove every temporary file still
// registered and end the program at once, with status 128 + the signal's
// number (130 for Ctrl-C, and for every console event on Windows).
#ifndef PNMHOST_INTERRUPT_H
#define PNMHOST_INTERRUPT_H

#include "toolkit/host/fileSystem.h"

// Once, early in main. A closed pipe (SIGPIPE) ends the program quietly,
// by that signal, once the temporary files are removed.
void installInterruptHandlers();

// The status of a program ended by SIGPIPE, as a POSIX shell reports it;
// the Windows host ends with it too when the reader of its output is gone.
constexpr int kClosedPipeStatus = 128 + 13;
// For a write that found its pipe closed where no signal says so
// (Windows): removes the temporary files and ends the program quietly.
void endOnClosedPipe();
// After standard output failed: whether it is a pipe, whose reader is then
// gone.
bool stdoutPipeClosed();

// Whether a progress bar is drawn on standard error's last line, so that
// the interruption's message starts on a new line.
void setBarOnScreen(bool shown);

// A temporary file to remove on an interruption: on POSIX the file `name`
// in the folder open as `folder`; on Windows the file open as `folder` (a
// handle with DELETE access), `name` unused. The registration's number, or
// -1 when every place is taken (the file is then left on an interruption).
int registerTemporary(HostFile folder, const std::string& name);
void unregisterTemporary(int registration);

#endif // PNMHOST_INTERRUPT_H
