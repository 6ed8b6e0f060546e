#pragma once
// Standard output as a careful tool uses it: every write checked, a failure
// (a full disk, a closed descriptor) an error, a reader that went away
// (| head) a quiet end.

#include <string>

// First thing in main(), before anything opens a file: a closed descriptor 0,
// 1 or 2 is opened on /dev/null, so no descriptor the program opens later
// takes its number (and no output lands in it). Remembers which were closed.
void reopenClosedStandardDescriptors();

// Writes all of text to descriptor 1, unbuffered. False with errno set; a
// stdout that was closed at start fails with EBADF, as GNU tools do.
bool writeStdout(const std::string &text);

// After a failed write to stdout with this errno: the exit code, with its
// message on stderr. A reader that went away (EPIPE, with SIGPIPE ignored)
// ends quietly with 141, as SIGPIPE's default would.
int stdoutFailed(int error);

inline constexpr int EXIT_READER_GONE = 141; // 128 + SIGPIPE
