// d88info as a function, for its main, its fuzz target and the web page.
#pragma once

namespace d88info {

// The whole tool: gives the exit status. Standard output is flushed, not
// closed; it keeps no state from one call to the next.
int runD88info(int argc, char** argv);

}  // namespace d88info
