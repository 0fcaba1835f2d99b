// The renderer's diagnostic log, shared by every context of the process. Safe from any
// thread: a mutex guards the shared state (opening, closing and writing).
#pragma once

namespace dwrp {

enum LogLevel { kLogInfo = 0, kLogError = 1 };

// kind 0: nothing; 3: debugger output on (the stream stays as it is); 2: standard output;
// anything else: a new file "dwrp.log" in the current directory. A stream set here is made
// unbuffered. If the file cannot be created the stream stays unset.
void logOpen(int kind);

// Writes "INF: " or "ERR: " and the formatted message, with no line end added, to the stream
// if one is set, else to standard error (the debugger output) cut to 4095 characters if that
// is on, else nowhere.
void logWrite(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Closes a file stream; standard output and standard error stay open. The debugger-output
// switch is kept.
void logClose();

}  // namespace dwrp
