// What both programs need of the system beyond standard C++, one file for
// POSIX (the browser's too) and one for Windows: the standard streams at
// start, the arguments as UTF-8, files opened by UTF-8 paths, and text on
// a console that takes characters rather than bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace d88io {

// Makes the standard streams safe to use: descriptors closed at start are
// opened on the null device the wrong way round (so that no file opened
// later becomes one and writes to them still fail), and the streams carry
// bytes as they are (no "\r" added); a write past the file size limit
// fails rather than ends the program. False when that cannot be done.
[[nodiscard]] bool prepareStandardStreams();

// The program's arguments as UTF-8, whatever the system's code page (on
// Windows taken from the wide command line); elsewhere they stay as given.
// False when they cannot be had.
[[nodiscard]] bool argumentsInUtf8(int* argc, char*** argv);

// The file at the UTF-8 path, for binary reading; nullptr with errno set.
std::FILE* openForReading(const char* path);

// True where '\' separates the folders of a path (Windows), so that it
// can be shown as typed; elsewhere it is a byte of a name.
bool backslashSeparatesFolders();

// What the system's file names may not be: names that differ only in
// case are one file (Windows); a name that is a device's (CON, NUL, COM1,
// with or without an extension), or holds one of <>:"|?*, or ends in a
// dot or a space, cannot be made (Windows). Elsewhere only '/', NUL, "."
// and ".." are barred, which every system bars.
bool namesIgnoreCase();
bool nameIsBarred(const std::string& name);

// The system's text (a path, in UTF-8) as the stream shows it among the
// program's own bytes: on a Windows console that takes bytes, in the
// console's code page (a character it lacks as '?'), in buffer; elsewhere
// the text itself.
const char* textForStream(std::FILE* stream, const char* utf8, char* buffer, std::size_t size);

// How many processors a program's threads may run on at once, as its
// affinity allows: 1 where it may start no threads of its own (the
// browser's build has none), so that threads are started only where they
// run beside it.
int processorsForThreads();

// The reason a failed write to standard output gives, from the C
// library's errno: on Windows a pipe whose reader is gone is EPIPE, not
// the C library's EINVAL.
int writeFailureReason(int reason);

// True when the stream is a terminal (a console on Windows) that a person reads.
bool isTerminal(std::FILE* stream);

// True when the stream is a standard stream on a console that the program
// writes to itself (on Windows: there the C library would hand the
// console a byte at a time, and it would decode each alone).
bool isConsole(std::FILE* stream);
// From now on, text written to a console is UTF-8 shown as characters (on
// Windows through WriteConsoleW, so that names show whatever the console's
// code page); to a file or a pipe it stays bytes. d88info asks for this;
// d88x's texts stay bytes, which the console decodes by its code page.
void showUtf8OnConsoles();
// True when the stream is a console that takes UTF-8 so.
bool isUtf8Console(std::FILE* stream);
// Writes to such a console in one piece: the bytes as they are, or the
// UTF-8 as characters (a character cut between two calls put together).
// False on a failed write.
bool writeToConsole(std::FILE* stream, const char* bytes, std::size_t length);

}  // namespace d88io
