// What both programs need of the system beyond standard C++, one file for
// POSIX (the browser's too) and one for Windows: the standard streams at
// start, the arguments as UTF-8, files opened by UTF-8 paths, and text on
// a console that takes characters rather than bytes.
#pragma once

#include <cstddef>
#include <cstdio>

namespace d88x {

// Makes the standard streams safe to use: descriptors closed at start are
// opened on the null device the wrong way round (so that no file opened
// later becomes one and writes to them still fail), and the streams carry
// bytes as they are (no "\r" added). False when that cannot be done.
[[nodiscard]] bool prepareStandardStreams();

// The program's arguments as UTF-8, whatever the system's code page (on
// Windows taken from the wide command line); elsewhere they stay as given.
// False when they cannot be had.
[[nodiscard]] bool argumentsInUtf8(int* argc, char*** argv);

// The file at the UTF-8 path, for binary reading; nullptr with errno set.
std::FILE* openForReading(const char* path);

// From now on, text written to a standard stream that is a console is
// UTF-8 shown as characters (on Windows through WriteConsoleW, so that
// names show whatever the console's code page); to a file or a pipe it
// stays bytes. d88info asks for this; d88x's texts stay bytes.
void showUtf8OnConsoles();
// True when the stream's text goes to such a console.
bool isUtf8Console(std::FILE* stream);
// Writes UTF-8 to such a console; a character cut between two calls is
// put together. False on a failed write.
bool writeToConsole(std::FILE* stream, const char* bytes, std::size_t length);

}  // namespace d88x
