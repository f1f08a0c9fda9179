// Only the warnings, one a line, each with where it was found:
// "IMAGE: disk 0 track 5: CODE: MESSAGE".
#include "console.h"
#include "shown_text.h"
#include "views.h"

namespace d88info {

using d88io::shownPath;

namespace {

using d88io::print;

// A disk or track of -1 and a null file are left out of the line, so a file's warning reads
// "IMAGE: disk 0 NAME: CODE: MESSAGE".
void printLines(std::FILE* out, const std::string& path, int disk, int track, const char* file, const std::vector<Warning>& warnings) {
    for (const Warning& w : warnings) {
        d88io::printBytes(out, path.data(), path.size());
        if (disk >= 0) print(out, ": disk %d", disk);
        if (track >= 0) print(out, " track %d", track);
        if (file != nullptr) print(out, " %s", file);
        print(out, ": %s: %s\n", warningKind(w.code).name, w.message.c_str());
    }
}

// Writes nothing for an image without warnings. imageStart must come before disk, which puts the
// path kept there at the head of its lines.
class CheckView : public View {
public:
    explicit CheckView(std::FILE* out) : out_(out) {}

    void imageStart(const ImageFacts& image) override {
        path_ = shownPath(image.path);
        printLines(out_, path_, -1, -1, nullptr, image.warnings);
    }

    // Warnings come out group by group: catalogue, track table, each track, media, directory, then
    // each file.
    void disk(const ImageFacts&, const DiskReport& d) override {
        std::FILE* out = out_;
        printLines(out, path_, d.index, -1, nullptr, d.catalogueWarnings);
        printLines(out, path_, d.index, -1, nullptr, d.tableWarnings);
        for (const TrackFacts& t : d.tracks) printLines(out, path_, d.index, t.index, nullptr, t.warnings);
        printLines(out, path_, d.index, -1, nullptr, d.mediaWarnings);
        printLines(out, path_, d.index, -1, nullptr, d.directoryWarnings);
        for (const FileFacts& f : d.files) printLines(out, path_, d.index, -1, f.plan.name, f.warnings);
    }

    // No closing line, so that the output holds warnings alone.
    void imageEnd(const ImageFacts&, int, bool) override {}
    // Shows the path afresh instead of using path_, so it does not depend on imageStart, and makes
    // the reason into a single warning.
    void notD88(const ImageFacts& image) override {
        printLines(out_, shownPath(image.path), -1, -1, nullptr, {Warning{WarningCode::kNotD88, image.notD88}});
    }
    void imageFailed(const std::string&, int) override {}

private:
    // Borrowed: the view writes to it and does not close it.
    std::FILE* out_;
    std::string path_;  // the image's, as shown
};

}  // namespace

std::unique_ptr<View> checkView(std::FILE* out) { return std::make_unique<CheckView>(out); }

}  // namespace d88info
