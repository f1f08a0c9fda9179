#include "console.h"
#include "d88x.h"
#include "platform.h"
#include "replace_file.h"

int main(int argc, char** argv) {
    if (!d88io::startProgram("d88x", &argc, &argv)) return 1;
    // An interrupted run leaves no temporary file behind.
    d88io::removeTemporaryOnInterruption();
    int status = d88x::runD88x(argc, argv);
    return d88io::closeStandardOutput("d88x") ? status : 1;
}
