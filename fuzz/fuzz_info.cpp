// Any bytes as an image, through d88info's whole output: the text listing
// with every record, where no line may pass 80 columns, and the JSON
// object, which must be well-formed and one line. Each file's run in the
// JSON, read sector by sector with readSector, must give the bytes
// readPlannedFile gives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "d88info.h"
#include "disk_a.h"
#include <d88/d88_disk.h>
#include "scratch.h"
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace {

std::string output;

// Runs d88info with one option on the image, its standard output into a
// scratch file, and gives what it printed.
// status: what the run must end with (0, or 1 for a file that is no D88 image).
void runInfo(const std::string& image, const char* option, int status) {
    static const std::string out = d88fuzz::scratchDirectory() + "/info.out";
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
    char program[] = "d88info";
    char* argv[] = {program, const_cast<char*>(option), const_cast<char*>(image.c_str()), nullptr};
    // Only a failed write could fail the run otherwise: the image opens.
    if (d88info::runD88info(3, argv) != status) std::abort();
    std::fflush(stdout);
    std::FILE* in = std::fopen(out.c_str(), "rb");
    if (in == nullptr) std::abort();
    output.clear();
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) output.append(chunk, got);
    std::fclose(in);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The runs d88info gives, against what d88x's own read of each file gives.
void checkRuns(const std::string& image, const nlohmann::json& info) {
    static const auto reader = std::make_unique<d88::DiskImage>();
    static std::vector<std::uint8_t> planned(diska::kTransferSize), rebuilt(diska::kTransferSize);
    if (!reader->open(image.c_str())) fail("the image does not open again");
    // What is no D88 image describes no disk.
    if (!info.value("d88", true)) {
        if (info.contains("disks")) fail("a file that is no D88 image has disks");
        return;
    }
    for (const nlohmann::json& disk : info.at("disks")) {
        if (!disk.contains("files") || disk.at("files").is_null()) continue;
        if (!reader->selectDisk(disk.at("index").get<int>())) fail("a Disk A cannot be selected again");
        d88::D88Disk current(*reader);
        diska::DiskAPlan plan;
        diska::planDiskA(current, &plan);
        const nlohmann::json& files = disk.at("files");
        if (files.size() != static_cast<std::size_t>(diska::kPlannedFileCount)) fail("not every planned file is listed");
        for (int i = 0; i < diska::kPlannedFileCount; ++i) {
            const diska::PlannedFile& file = plan.files[i];
            const nlohmann::json& facts = files.at(static_cast<std::size_t>(i));
            int runBytes = diska::readPlannedFile(current, file, planned.data(), static_cast<int>(planned.size()));
            int total = file.offset + file.length;
            std::fill(rebuilt.begin(), rebuilt.begin() + total, 0);
            // Planned files are runs of N 1 sectors.
            int at = 0, chunk = 128 << file.first.id.n;
            for (const nlohmann::json& s : facts.at("run")) {
                int length = std::min(chunk, total - at);
                if (reader->readSector(s.at(0), s.at(1), s.at(2), s.at(3), file.first.id.n, rebuilt.data() + at, length) != length)
                    fail("a sector of a run is not there whole");
                at += length;
            }
            if (at != runBytes) fail("a run does not add up to what readPlannedFile reads");
            if (facts.at("state") == "not_written") continue;
            const nlohmann::json& broken = facts.at("break");
            if (!broken.is_null() && broken.at("reason") == "short") {
                int length = std::min(chunk, total - at);
                if (reader->readSector(broken.at("track"), broken.at("c"), broken.at("h"), broken.at("r"), file.first.id.n,
                                       rebuilt.data() + at, length) != broken.at("kept").get<int>())
                    fail("a short sector does not give the bytes kept");
            }
            if (!std::equal(planned.begin(), planned.begin() + total, rebuilt.begin()))
                fail("a file's run read sector by sector differs from readPlannedFile");
        }
    }
    reader->open(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string image = d88fuzz::scratchDirectory() + "/info.d88";
    d88fuzz::writeInput(image, data, size);

    // A file that is no D88 image is a failed run, by the library's rule.
    bool d88 = d88::recognizeFile(data, std::min<std::size_t>(size, d88::kRecognitionBytes), static_cast<long long>(size)).kind ==
               d88::FileKind::kD88;
    int status = d88 ? 0 : 1;
    runInfo(image, "-v", status);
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

    runInfo(image, "--json", status);
    if (output.empty() || output.back() != '\n' || output.find('\n') != output.size() - 1 ||
        !nlohmann::json::accept(output)) {
        std::fprintf(stderr, "d88info's JSON is not one well-formed line\n");
        std::abort();
    }
    checkRuns(image, nlohmann::json::parse(output));
    return 0;
}
