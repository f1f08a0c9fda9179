// Any bytes as an image, through d88info's whole output: the text listing
// with every record, where no line may pass 80 columns, and the JSON
// object, which must be well-formed and one line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "d88info.h"
#include "scratch.h"

namespace {

std::string output;

// Runs d88info with one option on the image, its standard output into a
// scratch file, and gives what it printed.
void runInfo(const std::string& image, const char* option) {
    static const std::string out = d88fuzz::scratchDirectory() + "/info.out";
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
    char program[] = "d88info";
    char* argv[] = {program, const_cast<char*>(option), const_cast<char*>(image.c_str()), nullptr};
    // Only a failed write could fail the run here: the image opens.
    if (d88info::runD88info(3, argv) != 0) std::abort();
    std::fflush(stdout);
    std::FILE* in = std::fopen(out.c_str(), "rb");
    if (in == nullptr) std::abort();
    output.clear();
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) output.append(chunk, got);
    std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string image = d88fuzz::scratchDirectory() + "/info.d88";
    d88fuzz::writeInput(image, data, size);

    runInfo(image, "-v");
    // The first line is the image's path, which is not the image's doing.
    std::size_t column = 0;
    bool pathLine = true;
    for (char c : output) {
        if (c == '\n') {
            column = 0;
            pathLine = false;
        } else if (++column > 80 && !pathLine) {
            std::fprintf(stderr, "a line of d88info's text runs past 80 columns\n");
            std::abort();
        }
    }

    runInfo(image, "--json");
    if (output.empty() || output.back() != '\n' || output.find('\n') != output.size() - 1 ||
        !nlohmann::json::accept(output)) {
        std::fprintf(stderr, "d88info's JSON is not one well-formed line\n");
        std::abort();
    }
    return 0;
}
