// The I/O floor of a d88x run: reads the image once, then creates and
// writes the same output files as d88x, each with a single write.
// Usage: io_floor IMAGE NAME:LENGTH...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
        std::FILE* out = std::fopen(name.c_str(), "wb");
        if (out == nullptr) return 1;
        std::setvbuf(out, nullptr, _IONBF, 0);
        std::fwrite(image.data(), 1, length, out);
        std::fclose(out);
    }
    return 0;
}
