// d88info's command line and its loop over the images; the inspection and
// the views do the rest.
#include "d88info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "console.h"
#include "progress.h"
#include "image_survey.h"
#include "shown_text.h"
#include "views.h"
#include <d88/record_state.h>

namespace d88info {

using d88io::shownText;
using d88io::shownPath;

namespace {

using d88io::print;

// Two names may share one value, as --help and -h do. kEnd is the bare "--": whatever follows it
// is an image, even a name that starts with a dash.
enum class Option { kVerbose, kJson, kCheck, kDat, kHelp, kVersion, kEnd };

// The options and their help, in one table.
struct OptionInfo {
    const char* name;
    const char* value;  // the name of the argument it takes, or nullptr
    Option option;
    const char* help;   // nullptr for another name of the option above
};
// A second name has to stand directly below its main row and have no help, because printHelp looks
// just one row ahead to join the two, as in "-h, --help". findOption treats both rows alike.
const OptionInfo kOptions[] = {
    {"-v", nullptr, Option::kVerbose, "also list every record of every track"},
    {"--json", nullptr, Option::kJson, "one JSON object per image, one a line"},
    {"--check", nullptr, Option::kCheck, "only the warnings, one a line; exit status 2 when there are any"},
    {"--dat", "FILE", Option::kDat, "name the file and each disk from this catalogue of known dumps"},
    {"--help", nullptr, Option::kHelp, "show this text and exit"},
    {"-h", nullptr, Option::kHelp, nullptr},
    {"--version", nullptr, Option::kVersion, "show the version and exit"},
    {"--", nullptr, Option::kEnd, "end of the options"},
};

// A format with one %s, so each print of it must pass the program's name.
const char kUsage[] = "Usage: %s [-v] [--json | --check] [--dat FILE]... IMAGE...\n";

void printHelp(const char* program) {
    print(stdout, kUsage, program);
    print(stdout,
          "Shows what is in D88 floppy-disk images: their disks, tracks and records,\n"
          "what is damaged on them, checksums, and why each disk is or is not Disk A\n"
          "to d88x, with what d88x writes from it.\n"
          "\n");
    for (std::size_t i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i) {
        const OptionInfo& o = kOptions[i];
        if (o.help == nullptr) continue;
        std::string name = std::string(o.name) + (o.value != nullptr ? std::string(" ") + o.value : "");
        // The bound is tested first, so the last row never looks past the table.
        bool alias = i + 1 < sizeof kOptions / sizeof kOptions[0] && kOptions[i + 1].help == nullptr;
        if (alias) name = std::string(kOptions[i + 1].name) + ", " + name;
        print(stdout, "  %-10s  %s\n", name.c_str(), o.help);
    }
    // What -v's last three bytes of a record mean, from the inspection's own table.
    std::string legend = "With -v each record ends in its density byte (den: 00 double, ";
    char mark[8];
    std::snprintf(mark, sizeof mark, "%02x", d88::kSingleDensityByte);
    legend += std::string(mark) + " single), its deleted-data mark (del: any but 00 marks it) and the controller's "
              "status (st:";
    for (int i = 0; i < d88::kRecordStateCount; ++i) {
        std::snprintf(mark, sizeof mark, "%02x", d88::kRecordStates[i].status);
        legend += std::string(i > 0 ? "," : "") + " " + mark + " " + d88::kRecordStates[i].words;
    }
    legend += "; any other byte is another controller status).";
    print(stdout, "\n");
    std::string line;
    // Greedy wrapping at 79 columns: after a line of 74, a word of 4 still fits (74 + 1 + 4 = 79),
    // while one of 5 starts a new line. A word longer than 79 is not split but gets a line to
    // itself.
    for (std::size_t from = 0; from < legend.size();) {
        std::size_t end = legend.find(' ', from);
        // The last word has no space after it; from then lands past the end and the loop stops.
        if (end == std::string::npos) end = legend.size();
        std::string word = legend.substr(from, end - from);
        if (!line.empty() && line.size() + 1 + word.size() > 79) {
            print(stdout, "%s\n", line.c_str());
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        from = end + 1;
    }
    // The loop prints a line only when the next word overflows it, so the last line is still held
    // here.
    print(stdout, "%s\n", line.c_str());
}

const OptionInfo* findOption(const char* arg) {
    for (const OptionInfo& o : kOptions)
        if (std::strcmp(arg, o.name) == 0) return &o;
    return nullptr;
}

// "d88info: PATH: WORDS" (or "PATH WORDS" when they start with a space) on standard error.
void report(const char* path, const std::string& words) {
    // Flushed first, so that on a shared terminal the message comes after the listing it follows.
    d88io::flushStandardOutput();
    std::string line = "d88info: " + shownPath(path) + (words[0] == ' ' ? "" : ": ") + words + "\n";
    d88io::printBytes(stderr, line.data(), line.size());
}

void reportFailure(const char* path, int reason) { report(path, d88io::reasonText(reason)); }

// The catalogues, each read before any image; false when one cannot be.
bool loadCatalogues(const std::vector<const char*>& files, CatalogueIndex* index) {
    for (const char* file : files) {
        std::string reason;
        int line = 0;
        // line stays 0 when the failure belongs to no particular line, and then no number is
        // shown.
        if (!index->load(file, &reason, &line)) {
            report(file, shownText(reason) + (line > 0 ? " (line " + std::to_string(line) + ")" : ""));
            return false;
        }
    }
    return true;
}

void reportChange(const char* path) { report(path, " changed while it was read"); }

}  // namespace

namespace {

// What d88info says on standard error about one image; true when there was none of it.
bool reportOutcome(const char* path, const Inspector::Outcome& outcome) {
    // Both messages can appear for one image. A file that is no D88 image gets none here, so
    // callers test notD88 themselves.
    if (outcome.failure != 0) reportFailure(path, outcome.failure);
    if (outcome.changed) reportChange(path);
    return outcome.failure == 0 && !outcome.changed;
}

}  // namespace

int inspectTextAndJson(const char* path, std::FILE* text, std::FILE* json, const CatalogueIndex* catalogues) {
    std::unique_ptr<View> textOut = textView(text, false), jsonOut = jsonView(json);
    View* views[] = {textOut.get(), jsonOut.get()};
    auto inspector = std::make_unique<Inspector>();
    // false: an image that no catalogue knows gets no warning for it, as in d88info without
    // --check.
    if (catalogues != nullptr && !catalogues->empty()) inspector->useCatalogues(catalogues, false);
    Inspector::Outcome outcome = inspector->inspect(path, views, 2);
    return reportOutcome(path, outcome) && !outcome.notD88 ? 0 : 1;
}

int runD88info(int argc, char** argv) {
    // One process may call this many times, and an output failure left by an earlier call would
    // end the image loop before its first image.
    d88io::clearStandardOutputFailure();
    const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88info";
    bool verbose = false, json = false, check = false;
    std::vector<const char*> dats;
    // argc stands for "no image found" and stays when the loop runs out of arguments.
    int first = argc;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The first argument that is no option ends the options, so in "a.d88 -v" the -v is taken
        // as a second image. A lone "-" counts as an image path too.
        if (arg[0] != '-' || arg[1] == '\0') {
            first = i;
            break;
        }
        const OptionInfo* option = findOption(arg);
        if (option == nullptr) {
            std::string line = "d88info: unknown option '" + shownText(arg) + "'\n";
            d88io::printBytes(stderr, line.data(), line.size());
            print(stderr, kUsage, program);
            return 1;
        }
        switch (option->option) {
            case Option::kVerbose: verbose = true; break;
            case Option::kJson: json = true; break;
            case Option::kCheck: check = true; break;
            case Option::kDat:
                if (i + 1 >= argc) {
                    print(stderr, "d88info: --dat needs a catalogue file\n");
                    print(stderr, kUsage, program);
                    return 1;
                }
                // Takes the next argument whatever it looks like, even one that starts with a
                // dash, and steps i past it.
                dats.push_back(argv[++i]);
                break;
            case Option::kHelp:
                // Acts at once: options after it are not looked at, but an unknown one before it
                // has already ended the run.
                printHelp(program);
                return d88io::finishStandardOutput("d88info") ? 0 : 1;
            case Option::kVersion:
                print(stdout, "d88info %s\n", D88X_VERSION);
                return d88io::finishStandardOutput("d88info") ? 0 : 1;
            case Option::kEnd: first = i + 1; break;
        }
        // The break inside the switch leaves only the switch, so the loop needs its own; without
        // it, first could be overwritten by a later argument.
        if (option->option == Option::kEnd) break;
    }
    if ((json && check) || first >= argc) {
        print(stderr, json && check ? "d88info: --json and --check give different views: choose one\n" : "d88info: no image given\n");
        print(stderr, kUsage, program);
        return 1;
    }
    std::unique_ptr<View> view = json ? jsonView(stdout) : check ? checkView(stdout) : textView(stdout, verbose);
    View* views[] = {view.get()};
    CatalogueIndex catalogues;
    // A catalogue that cannot be read ends the run before any image is opened or shown.
    if (!loadCatalogues(dats, &catalogues)) return 1;
    auto inspector = std::make_unique<Inspector>();
    // Only --check warns of an unknown dump, since there the warning also changes the exit status.
    if (!catalogues.empty()) inspector->useCatalogues(&catalogues, check);

    bool failed = false;
    long long warnings = 0;
    d88io::progressBegin("d88info", argc - first);
    // Once standard output has failed, the remaining images are not inspected, as nothing could
    // show them.
    for (int i = first; i < argc && !d88io::standardOutputFailed(); ++i) {
        d88io::progressImage(i - first, argv[i]);
        Inspector::Outcome outcome = inspector->inspect(argv[i], views, 1);
        warnings += outcome.warnings;
        // A failed image does not stop the loop; it only fixes the final status.
        if (!reportOutcome(argv[i], outcome) || outcome.notD88) failed = true;
    }
    d88io::progressClear();
    // Failure outranks warnings: one unreadable image and three warnings under --check give 1, the
    // warnings alone give 2, and without --check they give 0.
    int status = failed ? 1 : check && warnings > 0 ? 2 : 0;
    // Output that could not be written in full replaces even a 2.
    if (!d88io::finishStandardOutput("d88info")) status = 1;
    return status;
}

}  // namespace d88info
