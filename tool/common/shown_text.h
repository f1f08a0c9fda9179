// How the programs show text from outside (paths, disk and file names,
// catalogues' words) in every line they print, so that a path reads the same in the
// listing, the check lines, the errors and the catalogue lines, and no
// such text can drive a terminal or reorder what a line shows.
#pragma once

#include <cstdio>
#include <string>

namespace d88io {

// Every byte but printable ASCII (and '"' and '\') as \xNN.
std::string escapedText(const std::string& bytes);
// In a UTF-8 locale well-formed UTF-8 as it is, but for control characters
// (C0, DEL, C1) and the bidirectional formatting characters (U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069), escaped as their bytes; in any
// other locale, or not UTF-8, as escapedText.
std::string shownText(const std::string& bytes);
// The same for a path, but that a backslash shows as typed where it
// separates folders (Windows).
std::string shownPath(const std::string& bytes);

}  // namespace d88io
