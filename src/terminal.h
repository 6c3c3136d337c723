// SPDX-License-Identifier: MIT
// The terminal of standard error, where the progress line (progress.h) is
// drawn and erased, one file per platform (terminal-posix.cc,
// terminal-win32.cc).
#pragma once

#include <cstddef>
#include <string_view>

namespace hashwick {

// startProgress says whether a progress line may be shown: standard error
// is a terminal (on Windows a console) and TERM does not say it is a dumb
// one ("dumb", or on POSIX unset or empty). Where it is not, the other
// calls here return at once, and the only cost was that one question.
// Where it is, a line written to standard error, or to standard output
// where that is a terminal too, first erases the progress line
// (std-streams.h); the next check of the progress draws it again. On
// POSIX, SIGINT and SIGTERM then erase it before they end the process
// (Ctrl+C on Windows), so what is left on the terminal is what the run
// would have left without it.
bool startProgress();

// Draws `line` in place of the progress line shown, if any.
void drawProgress(std::string_view line);

// Whether the progress line is on the terminal.
bool progressShown();

// Erases the progress line, if shown, for the end of the run.
void endProgress();

// Whether standard output is the progress line's terminal too (false where
// no line may show).
bool progressSharesOutput();

// For std-streams.h: erases the progress line, if shown, before a line to
// standard error, or to standard output where that shares the terminal.
void eraseProgressForError();
void eraseProgressForOutput();

// The width of the terminal of standard error in columns; 80 if it does
// not say.
std::size_t terminalColumns();

// Whether that terminal shows UTF-8 (on POSIX, as the locale's variables
// say).
bool terminalUtf8();

}  // namespace hashwick
