// Only the warnings, one a line, each with where it was found:
// "IMAGE: disk 0 track 5: CODE: MESSAGE".
#include "console.h"
#include "views.h"

namespace d88info {

namespace {

using d88x::print;

void printLines(const std::string& path, int disk, int track, const char* file, const std::vector<Warning>& warnings) {
    for (const Warning& w : warnings) {
        d88x::printEscaped(stdout, path.data(), path.size());
        if (disk >= 0) print(stdout, ": disk %d", disk);
        if (track >= 0) print(stdout, " track %d", track);
        if (file != nullptr) print(stdout, " %s", file);
        print(stdout, ": %s: %s\n", w.code, w.message.c_str());
    }
}

class CheckView : public View {
public:
    void imageStart(const ImageFacts& image) override { printLines(image.path, -1, -1, nullptr, image.warnings); }

    void disk(const ImageFacts& image, const DiskFacts& d) override {
        printLines(image.path, d.index, -1, nullptr, d.tableWarnings);
        for (const TrackFacts& t : d.tracks) printLines(image.path, d.index, t.index, nullptr, t.warnings);
        printLines(image.path, d.index, -1, nullptr, d.mediaWarnings);
        printLines(image.path, d.index, -1, nullptr, d.directoryWarnings);
        for (const FileFacts& f : d.files) printLines(image.path, d.index, -1, f.plan.name, f.warnings);
    }

    void imageEnd(const ImageFacts&, int, bool) override {}
    void imageFailed(const std::string&, int) override {}
};

}  // namespace

std::unique_ptr<View> checkView() { return std::make_unique<CheckView>(); }

}  // namespace d88info
