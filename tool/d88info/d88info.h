// d88info as a function, for its main and its fuzz target.
#pragma once

namespace d88info {

// The whole tool: gives the exit status. Standard output is flushed, not
// closed; safe to call more than once.
int runD88info(int argc, char** argv);

}  // namespace d88info
