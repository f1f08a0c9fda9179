// d88info as a function, for its main, its fuzz target and the web page.
#pragma once

#include <cstdio>

namespace d88info {

class CatalogueIndex;

// The whole tool: gives the exit status. Standard output is flushed, not
// closed; it keeps no state from one call to the next.
int runD88info(int argc, char** argv);

// One image's text listing and JSON from one inspection, each to its
// stream (for the web page); errors go to standard error as d88info's do.
// Gives the status d88info gives for the image alone: 0, or 1 when it
// could not be read in full or changed. With catalogues (nullptr: none),
// as --dat names known dumps.
int inspectTextAndJson(const char* path, std::FILE* text, std::FILE* json, const CatalogueIndex* catalogues);

}  // namespace d88info
