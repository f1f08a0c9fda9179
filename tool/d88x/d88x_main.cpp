#include <csignal>

#include "console.h"
#include "d88x.h"
#include "replace_file.h"

int main(int argc, char** argv) {
    if (!d88x::openClosedStandardDescriptors()) return 1;
    // A file size limit is then a write failure like any other, not the end of the run.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupted run leaves no temporary file behind.
    d88x::removeTemporaryOnSignals();
    int status = d88x::runD88x(argc, argv);
    return d88x::closeStandardOutput("d88x") ? status : 1;
}
