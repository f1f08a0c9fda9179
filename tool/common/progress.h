// Progress of long work on standard error, for a person at a terminal:
// nothing while a run has taken less than a second, nor ever where
// standard error is no terminal; then one line, overwritten in place a few
// times a second ("d88info: image 2 of 5, 1,234 of 4,096 MiB: big.d88")
// and cleared before anything else is written and at the end.
#pragma once

#include <string>

namespace d88io {

// A run of images begins (program: "d88info").
void progressBegin(const char* program, int images);
// The index'th image (from 0) is read now.
void progressImage(int index, const std::string& name);
// Of its size bytes, this many are done.
void progressBytes(long long done, long long size);
// Clears the line where one is shown; before any other text, and at the end.
void progressClear();

}  // namespace d88io
