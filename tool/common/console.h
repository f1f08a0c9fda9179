// Standard streams of both tools: descriptors closed at start, escaped
// text from outside, and failed writes to standard output, which must not
// pass for success.
#pragma once

#include <cstddef>
#include <cstdio>

namespace d88io {

// printf to the stream; a failed write to standard output is remembered
// with its reason.
void print(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Called before each text print and printBytes write (a progress line is
// taken away so); nullptr for none.
void callBeforeEachText(void (*hook)());
// The bytes as they are; a failed write to standard output is remembered.
void printBytes(std::FILE* stream, const char* bytes, std::size_t length);
// Bytes from outside (an image, a path) as text that cannot drive a
// terminal: printable ASCII as it is, any other byte, '"' and '\' as \xNN.
void printEscaped(std::FILE* stream, const char* bytes, std::size_t length);
// True for a byte printEscaped shows as it is; any other takes 4 columns.
bool showsPlain(unsigned char byte);
// The byte as printEscaped shows it, ended by a 0; its length (1 or 4).
int escapeByte(unsigned char byte, char (&out)[5]);
void printEscaped(std::FILE* stream, const char* text);

// The words for a reason the reader or the system gives: an errno value,
// or the reader's kNotRegularFile.
const char* reasonText(int reason);

// A --disk value: a disk's number, 0 to kMaxDisks - 1, and nothing else;
// false for any other text.
[[nodiscard]] bool parseDiskNumber(const char* value, int* disk);

// Flushes standard output, remembering a failure.
void flushStandardOutput();
bool standardOutputFailed();
void clearStandardOutputFailure();
// Flushes, or closes, standard output; after a failed write since the
// last clear, prints "PROGRAM: write error on standard output: REASON" on
// standard error, once, and gives false.
bool finishStandardOutput(const char* program);
bool closeStandardOutput(const char* program);

// What each program does first: its standard streams prepared and its
// arguments in UTF-8 (platform.h); false after saying on standard error
// which could not be done, and why ("PROGRAM: cannot read the command
// line: REASON").
[[nodiscard]] bool startProgram(const char* program, int* argc, char*** argv);

}  // namespace d88io
