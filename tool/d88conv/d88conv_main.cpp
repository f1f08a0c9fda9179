#include <clocale>

#include "console.h"
#include "d88conv.h"
#include "platform.h"
#include "replace_file.h"

int main(int argc, char** argv) {
    if (!d88io::startProgram("d88conv", &argc, &argv)) return 1;
    // Paths show as text where the console takes UTF-8.
    std::setlocale(LC_CTYPE, "");
    d88io::showUtf8OnConsoles();
    // An interrupted run leaves no temporary file behind.
    d88io::removeTemporaryOnInterruption();
    int status = d88conv::runD88conv(argc, argv);
    return d88io::closeStandardOutput("d88conv") ? status : 1;
}
