/*
 * Passes the command line to runD88x, whose result becomes the exit status.
 */
#include "d88x.h"

int main(int argc, char** argv) { return d88x::runD88x(argc, argv); }
