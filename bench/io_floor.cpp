// The I/O floor of a d88x run: the least work that writes the same output
// files safely. It reads each image once, then for each file creates a new
// file under a temporary name, writes it with one write (from the largest
// image's bytes), closes it and renames it over the name. None of d88x's
// own code is used.
// Usage: io_floor IMAGE... NAME:LENGTH...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk_a.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s IMAGE... NAME:LENGTH...\n", argc > 0 ? argv[0] : "io_floor");
        return 1;
    }
    std::vector<unsigned char> image, next;
    int i = 1;
    for (; i < argc && std::strchr(argv[i], ':') == nullptr; ++i) {
        std::FILE* in = std::fopen(argv[i], "rb");
        if (in == nullptr) return 1;
        std::fseek(in, 0, SEEK_END);
        long size = std::ftell(in);
        std::fseek(in, 0, SEEK_SET);
        // Room past the image for the longest run a file is cut from.
        next.resize(static_cast<std::size_t>(size) + diska::kTransferSize);
        std::setvbuf(in, nullptr, _IONBF, 0);
        if (std::fread(next.data(), 1, static_cast<std::size_t>(size), in) != static_cast<std::size_t>(size)) return 1;
        std::fclose(in);
        if (next.size() > image.size()) image.swap(next);
    }
    for (; i < argc; ++i) {
        const char* colon = std::strchr(argv[i], ':');
        if (colon == nullptr) return 1;
        std::string name(argv[i], static_cast<std::size_t>(colon - argv[i]));
        std::size_t length = std::strtoul(colon + 1, nullptr, 10);
        if (length > image.size()) image.resize(length);
        std::string temporary = ".floor-" + name + "-" + std::to_string(i);
        int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file < 0) return 1;
        bool written = write(file, image.data(), length) == static_cast<ssize_t>(length);
        if (close(file) != 0 || !written || std::rename(temporary.c_str(), name.c_str()) != 0) return 1;
    }
    return 0;
}
