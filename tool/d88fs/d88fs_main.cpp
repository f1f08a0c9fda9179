#include <clocale>

#include "console.h"
#include "d88fs.h"
#include "platform.h"

int main(int argc, char** argv) {
    if (!d88io::startProgram("d88fs", &argc, &argv)) return 1;
    // Names and paths show as text where the console takes UTF-8.
    std::setlocale(LC_CTYPE, "");
    d88io::showUtf8OnConsoles();
    int status = d88fs::runD88fs(argc, argv);
    return d88io::closeStandardOutput("d88fs") ? status : 1;
}
