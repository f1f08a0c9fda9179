// d88fs's command line: the files of each disk's own file system.
#include "d88fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <d88/d88_disk.h>
#include <d88/disk_image.h>
#include <d88/file_kind.h>
#include <d88/file_systems.h>

#include "console.h"
#include "shown_text.h"
#include "text_encoding.h"

namespace d88fs {

namespace {

using d88io::print;

void usage(std::FILE* to, const char* program) {
    print(to,
          "Usage: %s list [--disk N]... [--fs NAME] [--deleted] IMAGE...\n"
          "       %s --fs list\n",
          program, program);
}

void help(const char* program) {
    usage(stdout, program);
    print(stdout,
          "Lists the files of each disk's own file system in D88 images: for each disk a\n"
          "line naming the file system found and why, then a line a file (kind, size,\n"
          "date, name, attributes, and what is wrong where its sectors are damaged or its\n"
          "chain is broken).\n"
          "\n"
          "  --disk N     only disk N (from 0, as d88info numbers them); again for more\n"
          "  --fs NAME    read each disk as that file system (d88fs --fs list names them)\n"
          "  --deleted    list deleted entries too\n"
          "  -h, --help   show this text and exit\n"
          "  --version    show the version and exit\n");
}

struct Options {
    std::vector<int> disks;
    const FileSystem* fs = nullptr;
    std::string variant;
    bool deleted = false;
    std::vector<const char*> images;
};

// A name from the disk as d88info shows names: Shift_JIS decoded where
// the console takes UTF-8, else every byte but printable ASCII escaped.
std::string shownName(const std::string& bytes) {
    std::string utf8;
    if (d88io::consoleTakesUtf8() && d88io::decodeShiftJis(bytes, &utf8)) return d88io::shownText(utf8);
    return d88io::escapedText(bytes);
}

void listFile(const FileEntry& f) {
    std::string line = "  ";
    char head[64];
    std::snprintf(head, sizeof head, "%-9s %9lld  %-19s  ", fileKindWord(f.kind), f.size, f.date.empty() ? "-" : f.date.c_str());
    line += head;
    line += shownName(f.path);
    for (std::size_t i = 0; i < f.attributes.size(); ++i) line += (i == 0 ? "  (" : ", ") + f.attributes[i];
    if (!f.attributes.empty()) line += ")";
    if (f.state != FileState::kWhole) {
        line += std::string("  ") + fileStateWord(f.state);
        for (std::size_t i = 0; i < f.faults.size(); ++i) line += (i == 0 ? ": " : ", ") + f.faults[i];
    }
    line += "\n";
    d88io::printBytes(stdout, line.data(), line.size());
}

// One image's disks; false when it cannot be read.
bool listImage(const Options& o, const char* path, d88::DiskImage& image) {
    if (!image.open(path)) {
        d88io::flushStandardOutput();
        print(stderr, "d88fs: %s: %s\n", d88io::shownPath(path).c_str(), d88io::reasonText(image.failureReason()));
        return false;
    }
    d88::Recognition kind{};
    if (!d88::recognizeImage(image, &kind) || kind.kind != d88::FileKind::kD88) {
        char words[d88::kRecognitionWordsSize];
        d88::describeRecognition(kind, words);
        d88io::flushStandardOutput();
        print(stderr, "d88fs: %s: not a D88 image: %s\n", d88io::shownPath(path).c_str(), words);
        return false;
    }
    print(stdout, "%s\n", d88io::shownPath(path).c_str());
    std::vector<int> disks = o.disks;
    if (disks.empty())
        for (int i = 0; i < image.diskCount(); ++i) disks.push_back(i);
    bool ok = true;
    for (int disk : disks) {
        if (disk >= image.diskCount() || !image.selectDisk(disk)) {
            d88io::flushStandardOutput();
            print(stderr, "d88fs: %s: no disk %d (the image has %d)\n", d88io::shownPath(path).c_str(), disk, image.diskCount());
            ok = false;
            continue;
        }
        d88::D88Disk current(image);
        Found found = findFileSystem(current, o.fs, o.variant);
        if (found.family == nullptr) {
            print(stdout, "disk %d: no file system: %s\n", disk, found.detection.why.c_str());
            continue;
        }
        std::string name = found.family->name;
        if (!found.detection.variant.empty()) name += "-" + found.detection.variant;
        print(stdout, "disk %d: %s (%s: %s)\n", disk, name.c_str(),
              found.detection.sure == Sureness::kSure ? "sure" : "likely", found.detection.why.c_str());
        std::vector<FileEntry> files = found.volume->list(o.deleted);
        std::string label = found.volume->label();
        if (!label.empty()) print(stdout, "  label %s\n", shownName(label).c_str());
        for (const FileEntry& f : files) listFile(f);
        long long free = found.volume->freeBytes();
        if (free >= 0) print(stdout, "  free %lld bytes\n", free);
    }
    if (image.readFailed()) {
        d88io::flushStandardOutput();
        print(stderr, "d88fs: cannot read %s: %s\n", d88io::shownPath(path).c_str(), d88io::reasonText(image.failureReason()));
        ok = false;
    }
    return ok;
}

// 0 to go on, else the exit status.
int parse(int argc, char** argv, const char* program, Options* o) {
    if (argc < 2) {
        usage(stderr, program);
        return 1;
    }
    std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        help(program);
        return -1;
    }
    if (command == "--version") {
        print(stdout, "d88fs %s\n", D88X_VERSION);
        return -1;
    }
    if (command == "--fs" && argc == 3 && std::strcmp(argv[2], "list") == 0) {
        for (const FileSystem* fs : kFileSystems) {
            print(stdout, "%s\n", fs->name);
            for (const char* const* v = fs->variants; v != nullptr && *v != nullptr; ++v) print(stdout, "%s-%s\n", fs->name, *v);
        }
        return -1;
    }
    if (command != "list") {
        usage(stderr, program);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool takesValue = arg == "--disk" || arg == "--fs";
        if (takesValue && i + 1 >= argc) {
            print(stderr, "d88fs: %s needs a value\n", arg.c_str());
            usage(stderr, program);
            return 1;
        }
        if (arg == "--disk") {
            const char* value = argv[++i];
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || errno != 0 || n < 0 || n >= d88::kMaxDisks) {
                print(stderr, "d88fs: --disk takes a disk's number, 0 to %d\n", d88::kMaxDisks - 1);
                usage(stderr, program);
                return 1;
            }
            o->disks.push_back(static_cast<int>(n));
        } else if (arg == "--fs") {
            o->fs = fileSystemNamed(argv[++i], &o->variant);
            if (o->fs == nullptr) {
                print(stderr, "d88fs: no file system '%s' (d88fs --fs list names them)\n", d88io::escapedText(argv[i]).c_str());
                return 1;
            }
        } else if (arg == "--deleted") {
            o->deleted = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) o->images.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            print(stderr, "d88fs: unknown option '%s'\n", d88io::escapedText(arg).c_str());
            usage(stderr, program);
            return 1;
        } else {
            o->images.push_back(argv[i]);
        }
    }
    if (o->images.empty()) {
        usage(stderr, program);
        return 1;
    }
    return 0;
}

}  // namespace

int runD88fs(int argc, char** argv) {
    d88io::clearStandardOutputFailure();
    const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88fs";
    Options o;
    int parsed = parse(argc, argv, program, &o);
    if (parsed > 0) return parsed;
    int status = 0;
    if (parsed == 0) {
        auto image = std::make_unique<d88::DiskImage>();
        for (const char* path : o.images)
            if (!listImage(o, path, *image)) status = 1;
    }
    if (!d88io::finishStandardOutput("d88fs")) status = 1;
    return status;
}

}  // namespace d88fs
