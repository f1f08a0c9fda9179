// The page's entry points: d88x and d88info as they are, run on a file of
// the worker's in-memory file system, their standard output and error
// going to files there for the page to read.
#include <emscripten.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <d88/file_kind.h>
#include <d88/forms.h>

#include "catalogue.h"
#include "d88conv.h"
#include "d88fs.h"
#include "d88info.h"
#include "d88x.h"

namespace {

// Appending, so that out and err may be one file that takes the lines in
// the order they are written, as a terminal would (the worker's files are
// new each run).
bool redirect(const char* out, const char* err) {
    std::fflush(stdout);
    std::fflush(stderr);
    return std::freopen(out, "a", stdout) != nullptr && std::freopen(err, "a", stderr) != nullptr;
}

void finish() {
    std::fflush(stdout);
    std::fflush(stderr);
}

// A program's run on these words (its name first), its texts then flushed.
int runWords(int (*program)(int, char**), std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int status = program(static_cast<int>(argv.size()) - 1, argv.data());
    finish();
    return status;
}

// The catalogues chosen with this run's images, as d88info --dat takes them.
std::unique_ptr<d88info::CatalogueIndex> catalogues;

}  // namespace

// Forgets the catalogues of the run before.
extern "C" EMSCRIPTEN_KEEPALIVE void d88web_catalogues_clear() { catalogues.reset(); }

// Reads the file as a catalogue of known dumps for the images that follow;
// gives its entries (0: none, so it is no catalogue, and is not kept), or
// -1 with why not written to err ("a quoted string is not closed (line 3)").
extern "C" EMSCRIPTEN_KEEPALIVE int d88web_catalogue(const char* path, const char* err) {
    if (!catalogues) catalogues = std::make_unique<d88info::CatalogueIndex>();
    std::string reason;
    int line = 0;
    if (catalogues->load(path, &reason, &line)) {
        long long entries = catalogues->last().entries->count();
        if (entries == 0) catalogues->dropLast();
        return static_cast<int>(std::min(entries, static_cast<long long>(INT_MAX)));
    }
    if (line > 0) reason += " (line " + std::to_string(line) + ")";
    if (std::FILE* out = std::fopen(err, "w")) {
        std::fwrite(reason.data(), 1, reason.size(), out);
        std::fclose(out);
    }
    return -1;
}

// d88x IMAGE in the current directory; gives its exit status, -1 when the
// output files could not be made.
extern "C" EMSCRIPTEN_KEEPALIVE int d88web_extract(const char* image, const char* out, const char* err) {
    if (!redirect(out, err)) return -1;
    char program[] = "d88x";
    char* argv[] = {program, const_cast<char*>(image), nullptr};
    int status = d88x::runD88x(2, argv);
    finish();
    return status;
}

// d88info's text and JSON of IMAGE from one inspection, to the files text
// and json; its errors to err. Gives its exit status, -1 when the output
// files could not be made. The page shows text as UTF-8: d88info's view
// for a UTF-8 terminal, names and paths decoded.
extern "C" EMSCRIPTEN_KEEPALIVE int d88web_info(const char* image, const char* text, const char* json, const char* err) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::FILE* jsonOut = std::fopen(json, "w");
    if (jsonOut == nullptr || !redirect(text, err)) {
        if (jsonOut != nullptr) std::fclose(jsonOut);
        return -1;
    }
    int status = d88info::inspectTextAndJson(image, stdout, jsonOut, catalogues.get());
    std::fclose(jsonOut);
    finish();
    return status;
}

// d88conv --to FORM --disk DISK [OPTIONS] IMAGE in the current directory,
// the file named as d88conv names it; OPTIONS are d88conv's own words, a
// space between ("--repair", "--double-step=copies --rpm 360"). Gives its
// exit status, -1 when the output files could not be made.
extern "C" EMSCRIPTEN_KEEPALIVE int d88web_convert(const char* image, const char* form, int disk, const char* options,
                                                  const char* out, const char* err) {
    if (!redirect(out, err)) return -1;
    std::vector<std::string> words = {"d88conv", "--to", form, "--disk", std::to_string(disk)};
    for (const char* at = options; *at != '\0';) {
        while (*at == ' ') ++at;
        const char* end = at;
        while (*end != '\0' && *end != ' ') ++end;
        if (end > at) words.emplace_back(at, end);
        at = end;
    }
    // After "--", a name that starts with "-" is an image's too.
    words.emplace_back("--");
    words.emplace_back(image);
    return runWords(d88conv::runD88conv, words);
}

// d88fs with these words, one a line ("list\n--json\nIMAGE", or
// "get\n--disk\n0\n-C\nDIR\nIMAGE\nNAME": a file's name may hold spaces),
// its standard output to out and its errors to err. Gives its exit status,
// -1 when the output files could not be made.
extern "C" EMSCRIPTEN_KEEPALIVE int d88web_fs(const char* lines, const char* out, const char* err) {
    if (!redirect(out, err)) return -1;
    std::vector<std::string> words = {"d88fs"};
    for (const char* at = lines; *at != '\0';) {
        const char* end = at;
        while (*end != '\0' && *end != '\n') ++end;
        words.emplace_back(at, end);
        at = *end == '\n' ? end + 1 : end;
    }
    return runWords(d88fs::runD88fs, words);
}

// The forms d88web_convert writes a disk in, as d88conv's --to names
// them, a space between: the page offers a button each.
extern "C" EMSCRIPTEN_KEEPALIVE const char* d88web_forms() {
    static std::string names;
    if (names.empty())
        for (const d88::Form& form : d88::kForms) names += (names.empty() ? "" : " ") + std::string(form.name);
    return names.c_str();
}

// How many first bytes of a file d88web_kind looks at.
extern "C" EMSCRIPTEN_KEEPALIVE int d88web_recognition_bytes() { return static_cast<int>(d88::kRecognitionBytes); }

// What a file of size bytes is, as d88info tells it, from its first bytes
// in the file at path (the worker writes no more of it than recognition
// reads): its kind's code ("d88", "zip", ...), so that the page opens a
// zip by the same rule; "" when they cannot be read.
extern "C" EMSCRIPTEN_KEEPALIVE const char* d88web_kind(const char* path, double size) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return "";
    d88::Recognition kind{};
    bool ok = size >= 0 && size < 9.0e15 && d88::recognizeStream(file, static_cast<long long>(size), &kind);
    std::fclose(file);
    return ok ? d88::fileKindWords(kind.kind).code : "";
}
