// The I/O floor of a d88x run: reads the image once, then writes the same
// output files as d88x, each with a single write and the same safe
// replacement (a new file under a temporary name, renamed into place).
// Usage: io_floor IMAGE NAME:LENGTH...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replace_file.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s IMAGE NAME:LENGTH...\n", argc > 0 ? argv[0] : "io_floor");
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) return 1;
    std::fseek(in, 0, SEEK_END);
    long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    std::vector<unsigned char> image(static_cast<std::size_t>(size) + 0x50000);
    std::setvbuf(in, nullptr, _IONBF, 0);
    if (std::fread(image.data(), 1, static_cast<std::size_t>(size), in) != static_cast<std::size_t>(size)) return 1;
    std::fclose(in);
    for (int i = 2; i < argc; ++i) {
        const char* colon = std::strchr(argv[i], ':');
        if (colon == nullptr) return 1;
        std::string name(argv[i], static_cast<std::size_t>(colon - argv[i]));
        std::size_t length = std::strtoul(colon + 1, nullptr, 10);
        if (d88x::replaceFile(name.c_str(), image.data(), static_cast<int>(length)).failedAt != d88x::ReplaceOutcome::kDone)
            return 1;
    }
    return 0;
}
