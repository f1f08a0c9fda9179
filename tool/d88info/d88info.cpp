// d88info's command line and its loop over the images; the inspection and
// the views do the rest.
#include "d88info.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "console.h"
#include "inspect.h"
#include "views.h"

namespace d88info {

namespace {

using d88x::print;

enum class Option { kVerbose, kJson, kCheck, kHelp, kVersion, kEnd };

// The options and their help, in one table.
struct OptionInfo {
    const char* name;
    Option option;
    const char* help;
};
const OptionInfo kOptions[] = {
    {"-v", Option::kVerbose, "also list every record of every track"},
    {"--json", Option::kJson, "one JSON object per image, one a line"},
    {"--check", Option::kCheck, "only the warnings, one a line; exit status 2 when there are any"},
    {"--help", Option::kHelp, "show this text and exit"},
    {"--version", Option::kVersion, "show the version and exit"},
    {"--", Option::kEnd, "end of the options"},
};

const char kUsage[] = "Usage: %s [-v] [--json | --check] IMAGE...\n";

void printHelp(const char* program) {
    print(stdout, kUsage, program);
    print(stdout,
          "Shows what is in D88 floppy-disk images: their disks, tracks and records,\n"
          "what is damaged on them, checksums, and why each disk is or is not Disk A\n"
          "to d88x, with what d88x writes from it.\n"
          "\n");
    for (const OptionInfo& o : kOptions) print(stdout, "  %-9s  %s\n", o.name, o.help);
}

const OptionInfo* findOption(const char* arg) {
    for (const OptionInfo& o : kOptions)
        if (std::strcmp(arg, o.name) == 0) return &o;
    return nullptr;
}

void reportFailure(const char* path, int reason) {
    d88x::flushStandardOutput();
    print(stderr, "d88info: ");
    d88x::printEscaped(stderr, path);
    print(stderr, ": %s\n", d88x::reasonText(reason));
}

void reportChange(const char* path) {
    d88x::flushStandardOutput();
    print(stderr, "d88info: ");
    d88x::printEscaped(stderr, path);
    print(stderr, " changed while it was read\n");
}

}  // namespace

namespace {

// What d88info says on standard error about one image; true when there was none of it.
bool reportOutcome(const char* path, const Inspector::Outcome& outcome) {
    if (outcome.failure != 0) reportFailure(path, outcome.failure);
    if (outcome.changed) reportChange(path);
    return outcome.failure == 0 && !outcome.changed;
}

}  // namespace

int inspectTextAndJson(const char* path, std::FILE* text, std::FILE* json) {
    std::unique_ptr<View> textOut = textView(text, false), jsonOut = jsonView(json);
    View* views[] = {textOut.get(), jsonOut.get()};
    auto inspector = std::make_unique<Inspector>();
    return reportOutcome(path, inspector->inspect(path, views, 2)) ? 0 : 1;
}

int runD88info(int argc, char** argv) {
    d88x::clearStandardOutputFailure();
    const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88info";
    bool verbose = false, json = false, check = false;
    int first = argc;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            first = i;
            break;
        }
        const OptionInfo* option = findOption(arg);
        if (option == nullptr) {
            print(stderr, "d88info: unknown option '");
            d88x::printEscaped(stderr, arg);
            print(stderr, "'\n");
            print(stderr, kUsage, program);
            return 1;
        }
        switch (option->option) {
            case Option::kVerbose: verbose = true; break;
            case Option::kJson: json = true; break;
            case Option::kCheck: check = true; break;
            case Option::kHelp:
                printHelp(program);
                return d88x::finishStandardOutput("d88info") ? 0 : 1;
            case Option::kVersion:
                print(stdout, "d88info %s\n", D88X_VERSION);
                return d88x::finishStandardOutput("d88info") ? 0 : 1;
            case Option::kEnd: first = i + 1; break;
        }
        if (option->option == Option::kEnd) break;
    }
    if ((json && check) || first >= argc) {
        print(stderr, kUsage, program);
        return 1;
    }
    std::unique_ptr<View> view = json ? jsonView(stdout) : check ? checkView(stdout) : textView(stdout, verbose);
    View* views[] = {view.get()};
    auto inspector = std::make_unique<Inspector>();

    bool failed = false;
    long long warnings = 0;
    for (int i = first; i < argc && !d88x::standardOutputFailed(); ++i) {
        Inspector::Outcome outcome = inspector->inspect(argv[i], views, 1);
        warnings += outcome.warnings;
        if (!reportOutcome(argv[i], outcome)) failed = true;
    }
    int status = failed ? 1 : check && warnings > 0 ? 2 : 0;
    if (!d88x::finishStandardOutput("d88info")) status = 1;
    return status;
}

}  // namespace d88info
