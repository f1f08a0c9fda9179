// d88conv's command line and its loop over the disks it writes.
#include "d88conv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include <d88/d88_layout.h>
#include "disk_survey.h"
#include "progress.h"
#include "platform.h"
#include "repair_plan.h"
#include "replace_file.h"
#include "shown_text.h"
#include <d88/formats.h>
#include <d88/d88_disk.h>
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88conv {

namespace {

using d88io::print;

// The forms' names, "d88|raw|hfe" or "d88, raw or hfe", of those that
// take option (all for 0).
std::string formNames(const char* between, const char* last, unsigned option = 0) {
    std::vector<std::string> names;
    for (const d88::Form& form : d88::kForms)
        if (option == 0 || (form.options & option) != 0) names.push_back(form.name);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? last : between) + names[i];
    return out;
}

void printUsage(std::FILE* to, const char* program) {
    print(to,
          "Usage: %s --to %s [--repair] [--disk N]... [--double-step[=copies]] [--rpm 300|360] [--rate 250|300|500] "
          "[--interface N] [--geometry C,H,S,SIZE [--first-sector R]] [--max-output BYTES] [-o FILE] IMAGE...\n",
          program, formNames("|", "|").c_str());
}

void usage(const char* program) { printUsage(stderr, program); }

void help(const char* program) {
    printUsage(stdout, program);
    print(stdout,
          "Writes the disks of a D88 image as files of their own in the current directory:\n"
          "each disk as a D88 file (byte for byte its span of the image), a regular disk\n"
          "as a raw sector image (its sectors' data in C, H, R order), or any disk as an\n"
          "HFE file for floppy emulators (its tracks' cells, as a drive reads them).\n"
          "A raw sector image (its geometry from its size or --geometry) or an HFE file\n"
          "is read back as one disk. With several images, each is named in its lines.\n"
          "\n");
    std::string to = "--to " + formNames("|", "|");
    print(stdout, "  %-17s the form to write\n", to.c_str());
    print(stdout,
          "  --repair          d88: each disk as a clean D88, every change said: the media\n"
          "                    byte its tracks need, no table entry past the end, each\n"
          "                    track's records once in track order, exact copies of a\n"
          "                    good record once, sector counts and a cut-off record's\n"
          "                    length as written; every record's ID, data and marks kept\n"
          "  --disk N          write disk N (from 0, as d88info numbers them); again for more\n"
          "  --double-step     hfe: for hosts that step a 40-cylinder disk twice a cylinder\n"
          "                    (80-track drives): the disk's cylinders, said double-stepped\n"
          "  --double-step=copies\n"
          "                    hfe: the same, each cylinder written twice and said\n"
          "                    single-stepped, for firmware refusing files of 42 or fewer\n"
          "  --rpm 300|360     hfe: the rotation, in place of the disk's own\n"
          "  --rate 250|300|500\n"
          "                    hfe: the bit rate in kbit/s, in place of the disk's own\n"
          "  --interface N     hfe: the header's interface mode, 0 to 254 (7, generic\n"
          "                    Shugart, the default, suits every medium)\n"
          "  --geometry C,H,S,SIZE\n"
          "                    read the image as a raw sector image of C cylinders, H\n"
          "                    heads and S sectors of SIZE bytes a track\n"
          "  --first-sector R  a raw image's sectors are numbered from R (default 1)\n"
          "  --max-output BYTES\n"
          "                    write no image whose files would take the run past BYTES\n"
          "  -o FILE           the output's name, when one disk of one image is written\n"
          "  -h, --help        show this text and exit\n"
          "  --version         show the version and exit\n");
}

// A path, or words that start with one, as every program shows paths.
void printPath(std::FILE* to, const std::string& path) {
    std::string shown = d88io::shownPath(path);
    d88io::printBytes(to, shown.data(), shown.size());
}

// "d88conv: WHAT: WORDS" on standard error, after what standard output holds so far.
void report(const std::string& what, const std::string& words) {
    d88io::flushStandardOutput();
    print(stderr, "d88conv: ");
    printPath(stderr, what);
    print(stderr, ": %s\n", words.c_str());
}

// The image's name without its folder and extension, and the extension.
void splitName(const std::string& image, std::string* stem, std::string* extension) {
    std::string base = d88io::nameAfterFolders(image.c_str());
    std::size_t dot = base.find_last_of('.');
    *stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    *extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
}

// The name of a disk's file in a form. Where the form is the image's own:
// STEM-N.EXT, the image's own extension where it is one the form's files
// have, else the form's; a number always, so that no name is the image's.
// Else STEM.EXT for the one disk of an image, STEM-N.EXT for disk N of
// several.
std::string fileName(const d88::Form& form, const std::string& image, int disk, int disks) {
    std::string stem, extension;
    splitName(image, &stem, &extension);
    std::string lower;
    for (char c : extension) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    bool own = false;
    for (const char* const* e = form.ownExtensions; e != nullptr && *e != nullptr; ++e) own = own || lower == *e;
    if (!own) extension = form.extension;
    bool numbered = form.ownExtensions != nullptr || disks != 1;
    return numbered ? stem + "-" + std::to_string(disk) + extension : stem + extension;
}

// A thread that runs one job at a time, given and waited for: kept for the
// whole run, since a thread started for each disk costs more than the
// disk's cylinders.
class Worker {
public:
    Worker() : thread_([this] { serve(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void start(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(job);
            busy_ = true;
        }
        wake_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !busy_; });
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || quit_; });
            if (!busy_) return;
            lock.unlock();
            job_();
            lock.lock();
            busy_ = false;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool busy_ = false, quit_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

// Images opened ahead of the one written, at most.
constexpr std::size_t kReadAhead = 8;

// A file of parts (an HFE file's cylinders) made whole in memory; false
// when a part could not be made (a read of the image failed). Making them
// costs less than writing them, so one thread makes them all.
bool makeWhole(const d88::FormWriter& writer, d88::Disk& disk, std::vector<std::uint8_t>* file) {
    // Every byte is written below; kept from disk to disk, so that its pages are touched once.
    file->resize(static_cast<std::size_t>(writer.fileBytes()));
    int head = writer.head(file->data(), static_cast<int>(file->size()));
    if (head == 0) return false;
    std::size_t bytes = static_cast<std::size_t>(writer.partBytes());
    for (int p = 0; p < writer.parts(); ++p)
        if (!writer.part(disk, p, file->data() + head + static_cast<std::size_t>(p) * bytes)) return false;
    return true;
}

// What became of one disk's file, to be said once it is written.
struct Written {
    std::string what, name;
    bool stream = false;  // -o names a stream, written into as it is
    d88io::ReplaceOutcome outcome;
    std::vector<std::string> notes;  // said after the file's line
    std::vector<std::string> changes;  // --repair's, said before it
};

int readWriter(void* context, std::uint8_t* buffer, int size) {
    return static_cast<d88::FormWriter*>(context)->read(buffer, size);
}

struct Options {
    const char* toName = nullptr;
    const d88::Form* to = nullptr;  // the form toName names
    bool repair = false;
    d88::HfeOptions hfe;
    const char* hfeOption = nullptr;  // the first, named when it is not for the form
    std::vector<int> disks;
    const char* output = nullptr;
    long long maxOutput = -1;  // --max-output, -1 where none
    std::vector<const char*> images;
    // A raw sector image's geometry, where its size does not say it.
    bool geometryGiven = false;
    d88::RawGeometryAsked geometry{};
    int firstSector = 1;
    bool exitNow = false;  // the help or the version was asked for
};

// A number of up to four decimal digits and nothing else; -1 for any other text.
int decimalOf(const char* text) {
    int n = 0, digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9' && digits < 4; ++digits) n = n * 10 + (text[digits] - '0');
    return digits > 0 && text[digits] == '\0' ? n : -1;
}

// "80,2,16,256": cylinders, heads, sectors a track and their bytes.
bool parseGeometry(const char* text, d88::RawGeometryAsked* g) {
    int values[4] = {};
    for (int k = 0; k < 4; ++k) {
        const char* end = std::strchr(text, k < 3 ? ',' : '\0');
        if (end == nullptr) return false;
        std::string part(text, static_cast<std::size_t>(end - text));
        values[k] = decimalOf(part.c_str());
        text = end + (k < 3 ? 1 : 0);
    }
    bool size = false;
    for (int n = 0; n <= 6; ++n) size = size || values[3] == 128 << n;
    if (values[0] < 1 || values[0] > 255 || values[1] < 1 || values[1] > 2 || values[2] < 1 || values[2] > 255 || !size) return false;
    *g = d88::RawGeometryAsked{values[0], values[1], values[2], values[3], 1,
                               d88::mediaOfGeometry(values[0], values[1], values[2], values[3])};
    return true;
}

// False after saying what is wrong.
bool parseOptions(int argc, char** argv, const char* program, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            help(program);
            o->exitNow = true;
            return true;
        }
        if (std::strcmp(arg, "--version") == 0) {
            print(stdout, "d88conv %s\n", D88X_VERSION);
            o->exitNow = true;
            return true;
        }
        bool takesValue = std::strcmp(arg, "--to") == 0 || std::strcmp(arg, "--disk") == 0 || std::strcmp(arg, "-o") == 0 ||
                          std::strcmp(arg, "--rpm") == 0 || std::strcmp(arg, "--rate") == 0 ||
                          std::strcmp(arg, "--interface") == 0 || std::strcmp(arg, "--geometry") == 0 ||
                          std::strcmp(arg, "--first-sector") == 0 || std::strcmp(arg, "--max-output") == 0;
        if (takesValue && i + 1 >= argc) {
            print(stderr, "d88conv: %s needs a value\n", arg);
            usage(program);
            return false;
        }
        if (std::strcmp(arg, "--to") == 0) {
            o->toName = argv[++i];
        } else if (std::strcmp(arg, "--disk") == 0) {
            int disk = 0;
            if (!d88io::parseDiskNumber(argv[++i], &disk)) {
                print(stderr, "d88conv: --disk takes a disk's number, 0 to %d\n", d88::kMaxDisks - 1);
                usage(program);
                return false;
            }
            o->disks.push_back(disk);
        } else if (std::strcmp(arg, "--repair") == 0) {
            o->repair = true;
        } else if (std::strcmp(arg, "--double-step") == 0 || std::strcmp(arg, "--double-step=copies") == 0) {
            o->hfe.doubleStep = arg[13] == '\0' ? d88::DoubleStep::kOwnCylinders : d88::DoubleStep::kCopies;
            if (o->hfeOption == nullptr) o->hfeOption = "--double-step";
        } else if (std::strcmp(arg, "--rpm") == 0 || std::strcmp(arg, "--rate") == 0 || std::strcmp(arg, "--interface") == 0) {
            const char* value = argv[++i];
            bool rpm = std::strcmp(arg, "--rpm") == 0, rate = std::strcmp(arg, "--rate") == 0;
            int n = decimalOf(value);
            bool good = rpm ? n == 300 || n == 360 : rate ? n == 250 || n == 300 || n == 500 : n >= 0 && n <= 254;
            if (!good) {
                print(stderr, "d88conv: %s takes %s\n", arg, rpm ? "300 or 360" : rate ? "250, 300 or 500" : "a mode of 0 to 254");
                usage(program);
                return false;
            }
            if (rpm) o->hfe.rpm = n;
            else if (rate) o->hfe.bitRate = n;
            else o->hfe.interfaceMode = n;
            if (o->hfeOption == nullptr) o->hfeOption = arg;
        } else if (std::strcmp(arg, "--geometry") == 0) {
            if (!parseGeometry(argv[++i], &o->geometry)) {
                print(stderr, "d88conv: --geometry takes CYLINDERS,HEADS,SECTORS,SIZE: 1-255 cylinders, 1 or 2 heads, 1-255 "
                              "sectors of 128, 256, 512, 1024, 2048, 4096 or 8192 bytes\n");
                usage(program);
                return false;
            }
            o->geometryGiven = true;
        } else if (std::strcmp(arg, "--max-output") == 0) {
            char* end = nullptr;
            const char* value = argv[++i];
            errno = 0;
            long long bytes = std::strtoll(value, &end, 10);
            if (*value < '0' || *value > '9' || *end != '\0' || errno != 0) {
                print(stderr, "d88conv: --max-output takes a number of bytes\n");
                usage(program);
                return false;
            }
            o->maxOutput = bytes;
        } else if (std::strcmp(arg, "--first-sector") == 0) {
            o->firstSector = decimalOf(argv[++i]);
            if (o->firstSector < 0 || o->firstSector > 255) {
                print(stderr, "d88conv: --first-sector takes a sector number, 0 to 255\n");
                usage(program);
                return false;
            }
        } else if (std::strcmp(arg, "-o") == 0) {
            o->output = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0' && std::strcmp(arg, "--") != 0) {
            print(stderr, "d88conv: unknown option '");
            d88io::printEscaped(stderr, arg);
            print(stderr, "'\n");
            usage(program);
            return false;
        } else if (std::strcmp(arg, "--") == 0) {
            for (++i; i < argc; ++i) o->images.push_back(argv[i]);
        } else {
            o->images.push_back(arg);
        }
    }
    if (o->images.empty() || o->toName == nullptr) {
        if (o->toName == nullptr) print(stderr, "d88conv: no --to given: it takes %s\n", formNames(", ", " or ").c_str());
        else print(stderr, "d88conv: no image given\n");
        usage(program);
        return false;
    }
    o->to = d88::formNamed(o->toName);
    if (o->to == nullptr) {
        print(stderr, "d88conv: --to takes %s\n", formNames(", ", " or ").c_str());
        usage(program);
        return false;
    }
    if (o->repair && (o->to->options & d88::kFormRepairs) == 0) {
        print(stderr, "d88conv: --repair is for --to %s\n", formNames(", ", " or ", d88::kFormRepairs).c_str());
        usage(program);
        return false;
    }
    if (o->hfeOption != nullptr && (o->to->options & d88::kFormHfeTiming) == 0) {
        print(stderr, "d88conv: %s is for --to %s\n", o->hfeOption, formNames(", ", " or ", d88::kFormHfeTiming).c_str());
        usage(program);
        return false;
    }
    if (o->output != nullptr && o->images.size() > 1) {
        print(stderr, "d88conv: -o names one file, but %d images are to be read\n", static_cast<int>(o->images.size()));
        usage(program);
        return false;
    }
    if (o->images.size() > static_cast<std::size_t>(d88io::kProtectedImages)) {
        print(stderr, "d88conv: at most %d images in one run\n", d88io::kProtectedImages);
        usage(program);
        return false;
    }
    return true;
}

}  // namespace

namespace {

// An image to read: a D88 image, or a raw sector image of one disk, its
// geometry from its size or --geometry.
struct Input {
    std::unique_ptr<d88::DiskImage> image;
    std::unique_ptr<d88::Disk> other;  // a raw image's or an HFE file's disk; nullptr for a D88
    const char* words = nullptr;       // what it is: "a raw sector image"
    std::vector<std::string> notes;    // how its disk was read, said after the file's line
    // Why it cannot be read: the system's reason, or else the words.
    int reason = 0;
    std::string failure;
};

// False with why in failure: openInput's way of saying nothing, so that
// it may run on another thread.
bool failed(Input* in, std::string words, int reason = 0) {
    in->failure = std::move(words);
    in->reason = reason;
    return false;
}

// Readers done with, kept for the next image: each is some megabytes whose
// pages a new one touches afresh. Any thread takes and gives them.
std::mutex sparesHeld;
std::vector<std::unique_ptr<d88::DiskImage>> spareReaders;

std::unique_ptr<d88::DiskImage> takeReader() {
    std::lock_guard<std::mutex> lock(sparesHeld);
    if (spareReaders.empty()) return std::make_unique<d88::DiskImage>();
    std::unique_ptr<d88::DiskImage> reader = std::move(spareReaders.back());
    spareReaders.pop_back();
    return reader;
}

void giveReader(std::unique_ptr<d88::DiskImage> reader) {
    if (reader == nullptr) return;
    reader->open(nullptr);
    std::lock_guard<std::mutex> lock(sparesHeld);
    if (spareReaders.size() < kReadAhead + 1) spareReaders.push_back(std::move(reader));
}

// The image, open and recognised (an HFE file's tracks decoded); false
// with why it is not.
bool openInput(const Options& o, const char* path, Input* in) {
    in->image = takeReader();
    d88::DiskImage& image = *in->image;
    if (!image.open(path)) return failed(in, "", image.failureReason());
    d88::Recognition kind{};
    bool readable = d88::recognizeImage(image, &kind);
    if (!readable) return failed(in, "", image.failureReason() != 0 ? image.failureReason() : EIO);
    if (o.geometryGiven || kind.kind == d88::FileKind::kRaw) {
        d88::RawGeometryAsked g = o.geometry;
        if (!o.geometryGiven) {
            const d88::RawGeometry& r = *kind.raw;
            g = d88::RawGeometryAsked{r.cylinders, r.heads, r.sectors, r.sectorBytes, 1, r.mediaType};
        }
        g.firstR = o.firstSector;
        long long bytes = static_cast<long long>(g.cylinders) * g.heads * g.sectors * g.sectorBytes;
        if (image.fileSize() < bytes)
            return failed(in, "the file holds " + std::to_string(image.fileSize()) + " bytes, fewer than the " +
                                  std::to_string(bytes) + " of the geometry given");
        in->other = std::make_unique<d88::RawImageDisk>(image, g);
        in->words = d88::fileKindWords(d88::FileKind::kRaw).words;
        return true;
    }
    if (kind.kind == d88::FileKind::kHfe) {
        auto hfe = std::make_unique<d88::HfeImageDisk>(image);
        std::string why;
        if (!hfe->open(&why)) return failed(in, why);
        const d88::HfeFileHeader& h = hfe->header();
        if (hfe->halved())
            in->notes.push_back("each of its " + std::to_string(h.cylinders) + " cylinders twice over: read as " +
                                std::to_string(hfe->cylinders()));
        std::vector<std::string> empty = hfe->unformatted();
        if (!empty.empty()) {
            // A few of them named, in proportion to nothing.
            std::string named;
            for (std::size_t i = 0; i < empty.size() && i < 4; ++i) named += (i > 0 ? ", " : "") + empty[i];
            if (empty.size() > 4) named += ", ...";
            in->notes.push_back(std::to_string(empty.size()) + " of its tracks hold no record (" + named +
                                "): absent from what is written");
        }
        in->other = std::move(hfe);
        in->words = d88::fileKindWords(d88::FileKind::kHfe).words;
        return true;
    }
    // What is no image of a disk has no disks to write.
    if (kind.kind != d88::FileKind::kD88) {
        char words[d88::kRecognitionWordsSize];
        d88::describeRecognition(kind, words);
        return failed(in, std::string("not a D88 image: ") + words);
    }
    return true;
}

// A run said to be large before it writes: files of more than this many
// times their image (and more than a blank disk's HFE file, 1 MiB), or
// more than this in all.
constexpr long long kLargeRatio = 64;
constexpr long long kLargeFloor = 1LL << 20;
constexpr long long kLargeRun = 1LL << 30;

// The disks asked for, all where none were; false after saying which is none.
bool disksToWrite(const Options& o, const char* path, int count, std::vector<int>* disks) {
    *disks = o.disks;
    if (disks->empty())
        for (int i = 0; i < count; ++i) disks->push_back(i);
    for (int disk : *disks) {
        if (disk < count) continue;
        report(path, "no disk " + std::to_string(disk) + " (the image has " + std::to_string(count) +
                            (count == 1 ? " disk)" : " disks)"));
        return false;
    }
    if (o.output != nullptr && disks->size() != 1) {
        print(stderr, "d88conv: -o names one file, but %d disks are to be written\n", static_cast<int>(disks->size()));
        return false;
    }
    return true;
}

// Each disk written in turn, and what became of it said.
class Run {
public:
    // named: the image's path begins what is said of each disk, as where
    // several images are read. An input that is no D88 (raw, HFE) has its
    // one disk in place of the image's D88 disks.
    Run(const Options& o, const char* path, bool named, const Input& in)
        : o_(o), path_(path), named_(named), in_(in), image_(*in.image), current_(*in.image), raw_(in.other.get()),
          disk_(raw_ != nullptr ? *raw_ : current_) {}
    ~Run() { settle(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void write(int disk, int disks);
    // About the bytes the disks' files will hold, before any is made.
    long long planned(const std::vector<int>& disks);
    // After the last disk: the repair's count, the readers' failures; the exit status.
    int finish();

private:
    void settle();
    void fail(const std::string& what, const std::string& words);
    bool say(const Written& w);
    bool planRepair(int disk, int disks, Written* w);
    bool plan(int disk, int disks, d88rules::RepairPlan* plan);
    std::string repairHint(int disk, int disks);
    std::string warningHint(int disk, int track);
    void writeWhole(d88::FormWriter& writer, Written* w);

    const Options& o_;
    std::string path_;
    bool named_;
    const Input& in_;
    d88::DiskImage& image_;
    d88::D88Disk current_;  // the image's current disk, as the forms read it
    d88::Disk* raw_;        // in_'s disk where it is no D88 (raw, HFE), or nullptr
    d88::Disk& disk_;       // the disk written: raw_'s or current_
    int status_ = 0;
    bool readFailureSaid_ = false;
    // For files of parts: a writer that writes each file while the next is
    // made, from the other of two buffers, made for a second file. What is
    // said of a disk waits for the file before it.
    std::unique_ptr<Worker> writer_;
    std::vector<std::uint8_t> wholeFiles_[2];
    int nextFile_ = 0, filesMade_ = 0;
    bool writing_ = false;
    Written pending_;
    // --repair: the rules' facts of each disk, the plan they give, and what it changes.
    std::unique_ptr<d88rules::DiskSurvey> survey_;
    d88rules::DiskFacts facts_;
    d88rules::RepairPlan repairPlan_;
    int changes_ = 0, written_ = 0;
    // Disks at a header met before (a size field that leads the scan back
    // to one): each disk's offset and the first disk there; the disks not
    // written again and which each is.
    std::vector<std::pair<long long, int>> seen_;
    std::vector<std::pair<int, int>> again_;
    bool seenBefore(int disk, long long offset);
    void sayAgain();
};

void Run::settle() {
    if (!writing_) return;
    writer_->wait();
    writing_ = false;
    if (!say(pending_)) status_ = 1;
}

void Run::fail(const std::string& what, const std::string& words) {
    settle();
    report(what, words);
    status_ = 1;
}

// Says what became of the file; false when it was not written.
bool Run::say(const Written& w) {
    using Outcome = d88io::ReplaceOutcome;
    if (w.outcome.failedAt == Outcome::kChanged) {
        report(w.what, "not written: the image changed while it was read");
        return false;
    }
    if (w.outcome.failedAt != Outcome::kDone) {
        bool read = w.outcome.failedAt == Outcome::kRead;
        const char* step = read ? "cannot read " : w.outcome.failedAt == Outcome::kWrite ? "cannot write " : "cannot create ";
        // A failure of the image's reader is said once, with its own reason.
        int reason = read && image_.readFailed() ? image_.failureReason() : w.outcome.reason;
        readFailureSaid_ = readFailureSaid_ || (read && image_.readFailed());
        report(step + (read ? path_ : w.name), d88io::reasonText(reason));
        return false;
    }
    // What holds the image's path where several are read: shown escaped.
    for (const std::string& line : w.changes) {
        printPath(stdout, w.what);
        print(stdout, ": %s\n", line.c_str());
    }
    // Of a stream (standard output, maybe), the line goes to standard error.
    std::FILE* said = w.stream ? stderr : stdout;
    if (w.stream) d88io::flushStandardOutput();
    printPath(said, w.what);
    print(said, " -> ");
    if (w.name == "-") print(said, "standard output");
    else printPath(said, w.name);
    print(said, " (%lld byte%s)\n", w.outcome.bytes, w.outcome.bytes == 1 ? "" : "s");
    // Each line as its file is in place, not when the run ends.
    d88io::flushStandardOutput();
    for (const std::string& note : w.notes) report(w.what, note);
    return true;
}

// False after saying that the disk mended would not fit a size field.
bool Run::planRepair(int disk, int disks, Written* w) {
    if (!plan(disk, disks, &repairPlan_)) {
        fail(w->what, "mended, it would be larger than a disk's size field can say: nothing written");
        return false;
    }
    w->changes = repairPlan_.changes;
    return true;
}

// The repair of the current disk, saying nothing; false where it would
// not fit a size field.
bool Run::plan(int disk, int disks, d88rules::RepairPlan* plan) {
    if (survey_ == nullptr) survey_ = std::make_unique<d88rules::DiskSurvey>();
    d88::DiskSpan span = d88::currentSpan(image_);
    // What lies after the image's last disk is no disk's, unless it is
    // more disks than are read; a disk whose size field gives none is
    // read to the file's end.
    long long rest = image_.fileSize() - (span.offset + span.size);
    long long trailing = disk == disks - 1 && rest > 0 && span.size >= d88::kDiskHeaderSize &&
                                 !(disks == d88::kMaxDisks && rest >= d88::kDiskHeaderSize)
                             ? rest
                             : 0;
    return survey_->surveyForRepair(image_, disk, &facts_) && d88rules::planRepair(image_, facts_, trailing, plan);
}

// For an HFE file refused at the media byte's timing: "; d88conv --to d88
// --repair ..." where the repair's media byte would give one that holds
// the disk; "" where it would not.
std::string Run::repairHint(int disk, int disks) {
    if (o_.repair || (o_.to->options & d88::kFormHfeTiming) == 0 || o_.hfe.bitRate != 0) return "";
    d88rules::RepairPlan repaired;
    if (raw_ != nullptr || !plan(disk, disks, &repaired) || repaired.media == current_.mediaType()) return "";
    d88::HfeOptions as = o_.hfe;
    as.mediaType = repaired.media;
    d88::HfeLayout layout{};
    d88::TrackRefusal refusal{};
    if (!d88::hfeLayoutOf(current_, as, &layout, &refusal)) return "";
    const d88::MediaKind* media = d88::mediaKind(repaired.media);
    char words[160];
    std::snprintf(words, sizeof words, "; d88conv --to d88 --repair gives it the media byte %s (0x%02x), at whose %d kbit/s it fits",
                  media != nullptr ? media->name : "?", repaired.media, layout.bitRate);
    return words;
}

// For a raw image refused at a track: "; d88info: CODE: WORDS", the
// track's first warning, which says why it is not regular; "" for none.
std::string Run::warningHint(int disk, int track) {
    if (o_.to->takes != d88::FormTakes::kRegularDisk || raw_ != nullptr) return "";
    if (survey_ == nullptr) survey_ = std::make_unique<d88rules::DiskSurvey>();
    if (!survey_->survey(image_, disk, &facts_)) return "";
    for (const d88rules::TrackFacts& t : facts_.tracks)
        if (t.index == track && !t.warnings.empty())
            return std::string("; d88info: ") + d88rules::warningKind(t.warnings.front().code).name + ": " + t.warnings.front().message;
    return "";
}

// A file of parts, made whole and written while the next is made.
void Run::writeWhole(d88::FormWriter& writer, Written* w) {
    std::vector<std::uint8_t>& file = wholeFiles_[nextFile_];
    if (!makeWhole(writer, disk_, &file)) {
        fail("cannot read " + path_, d88io::reasonText(EIO));
        return;
    }
    settle();
    pending_ = *w;
    auto write = [this, &file] {
        const std::uint8_t* bytes = file.data();
        int length = static_cast<int>(file.size());
        pending_.outcome = pending_.stream ? d88io::writeStream(pending_.name.c_str(), bytes, length)
                                           : d88io::replaceFile(pending_.name.c_str(), bytes, length, &image_);
    };
    if (++filesMade_ < 2 || d88io::processorsForThreads() < 2) {
        write();
        if (!say(pending_)) status_ = 1;
        return;
    }
    if (writer_ == nullptr) writer_ = std::make_unique<Worker>();
    writer_->start(write);
    writing_ = true;
    nextFile_ = 1 - nextFile_;
}

bool Run::seenBefore(int disk, long long offset) {
    for (const auto& [at, first] : seen_)
        if (at == offset) {
            again_.emplace_back(disk, first);
            return true;
        }
    seen_.emplace_back(offset, disk);
    return false;
}

// "disks 1-63: disk 0 again ...", a line for each run of disks that are
// one disk again.
void Run::sayAgain() {
    for (std::size_t i = 0; i < again_.size();) {
        std::size_t j = i;
        while (j + 1 < again_.size() && again_[j + 1].first == again_[j].first + 1 && again_[j + 1].second == again_[i].second)
            ++j;
        std::string which = i == j ? "disk " + std::to_string(again_[i].first)
                                   : "disks " + std::to_string(again_[i].first) + "-" + std::to_string(again_[j].first);
        report((named_ ? path_ + ": " : std::string()) + which,
               "disk " + std::to_string(again_[i].second) + " again (a size field led the scan back to its header): not written again");
        i = j + 1;
    }
}

long long Run::planned(const std::vector<int>& disks) {
    long long bytes = 0;
    for (int disk : disks) {
        if (raw_ == nullptr && !image_.selectDisk(disk)) continue;
        d88::FormInput input{raw_ != nullptr ? nullptr : &image_, &disk_, o_.hfe, nullptr};
        bytes += o_.to->plannedBytes(input, o_.repair);
    }
    return bytes;
}

void Run::write(int disk, int disks) {
    Written written{(named_ ? path_ + ": " : std::string()) + "disk " + std::to_string(disk), "", false, {}, {}, {}};
    const std::string& what = written.what;
    if (raw_ != nullptr && o_.repair)
        return fail(what, std::string("--repair mends D88 images, and this is ") + in_.words + ": nothing written");
    if (raw_ == nullptr) {
        // The file shrank since it was opened.
        if (!image_.selectDisk(disk)) return fail(what, "its header can no longer be read: nothing written");
        if (seenBefore(disk, image_.diskOffset())) return;
        // A repair takes the size of a disk whose field gives none from its tracks.
        if (image_.diskSize() < d88::kDiskHeaderSize && !o_.repair)
            return fail(what, "its size field (" + std::to_string(image_.diskSize()) +
                                  ") gives no disk: nothing written; d88conv --to d88 --repair sets it from the tracks");
    }
    // A raw image's disk has no D88 span: a form that copies one writes its records.
    std::unique_ptr<d88::FormWriter> writer = o_.repair                                      ? o_.to->repairedWriter()
                                              : raw_ != nullptr && o_.to->recordsWriter != nullptr ? o_.to->recordsWriter()
                                                                                                   : o_.to->writer();
    d88::FormInput input{raw_ != nullptr ? nullptr : &image_, &disk_, o_.hfe, nullptr};
    d88::TrackRefusal refusal{};
    auto refused = [&] {
        char where[48];
        std::snprintf(where, sizeof where, "track %d (C %02x H %02x)", refusal.track, refusal.c, refusal.h);
        fail(what, std::string(where) + ": " + refusal.words + repairHint(disk, disks) + warningHint(disk, refusal.track));
    };
    // A repair's writer starts once it has its plan.
    if (!o_.repair && !writer->start(input, &refusal)) return refused();
    std::string& name = written.name;
    name = o_.output != nullptr ? o_.output : fileName(*o_.to, path_, disk, disks);
    written.stream = o_.output != nullptr && d88io::isStreamOutput(name.c_str());
    const char* reason = written.stream ? d88io::reasonNotToStream(name.c_str()) : d88io::reasonNotToReplace(name.c_str());
    if (reason != nullptr) return fail("cannot create " + name, reason);
    if (o_.repair) {
        if (!planRepair(disk, disks, &written)) return;
        input.rewrite = repairPlan_.rewrite ? &repairPlan_ : nullptr;
        if (!writer->start(input, &refusal)) return refused();
    }
    if (writer->parts() > 0) {
        written.notes = writer->notes();
        written.notes.insert(written.notes.begin(), in_.notes.begin(), in_.notes.end());
        return writeWhole(*writer, &written);
    }
    written.outcome = written.stream ? d88io::writeStreamFrom(name.c_str(), readWriter, writer.get())
                                     : d88io::replaceFileFrom(name.c_str(), readWriter, writer.get(), &image_);
    written.notes = writer->notes();
    written.notes.insert(written.notes.begin(), in_.notes.begin(), in_.notes.end());
    if (!say(written)) {
        status_ = 1;
    } else {
        changes_ += static_cast<int>(written.changes.size());
        ++written_;
    }
}

int Run::finish() {
    settle();
    sayAgain();
    // Of disks refused and none written, no count: nothing was mended; and
    // "no change" only where every disk asked for was written unchanged.
    if (o_.repair && written_ > 0 && (changes_ > 0 || status_ == 0)) {
        if (named_) {
            printPath(stdout, path_);
            print(stdout, ": ");
        }
        if (changes_ == 0) print(stdout, "no change\n");
        else print(stdout, "%d change%s\n", changes_, changes_ == 1 ? "" : "s");
    }
    // A read error may have left zeros in what was written.
    std::vector<d88::DiskImage*> readers = {&image_};
    for (d88::DiskImage* reader : readers) {
        if (!reader->readFailed() || (reader == &image_ && readFailureSaid_)) continue;
        report("cannot read " + path_, d88io::reasonText(reader->failureReason()));
        status_ = 1;
        break;
    }
    if (std::any_of(readers.begin(), readers.end(), [](d88::DiskImage* r) { return r->changedSinceOpen(); })) {
        report(path_, "changed while it was read");
        status_ = 1;
    }
    return status_;
}

}  // namespace

int runD88conv(int argc, char** argv) {
    d88io::clearStandardOutputFailure();
    const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88conv";
    Options o;
    if (!parseOptions(argc, argv, program, &o)) return 1;
    if (o.exitNow) return d88io::finishStandardOutput("d88conv") ? 0 : 1;
    // No output replaces any of the images, whichever is read first.
    for (const char* path : o.images) d88io::protectImage(path);
    int status = 0;
    std::size_t images = o.images.size();
    bool several = images > 1;
    // Of several, the next are opened (an HFE file's cells decoded, which
    // takes longer than writing its disk) on workers while one is written.
    std::vector<Input> inputs(images);
    std::vector<char> opened(images, 0);
    std::vector<std::unique_ptr<Worker>> ahead;
    std::size_t cores = static_cast<std::size_t>(d88io::processorsForThreads());
    if (several)
        for (std::size_t i = 0; i < images - 1 && i < kReadAhead && i + 1 < cores; ++i) ahead.push_back(std::make_unique<Worker>());
    auto open = [&](std::size_t i) { opened[i] = openInput(o, o.images[i], &inputs[i]); };
    auto openAhead = [&](std::size_t i) {
        if (!ahead.empty() && i < images) ahead[i % ahead.size()]->start([&open, i] { open(i); });
    };
    for (std::size_t i = 0; i < ahead.size(); ++i) openAhead(i);
    d88io::progressBegin("d88conv", static_cast<int>(images));
    long long written = 0;  // about, by what the forms planned
    for (std::size_t i = 0; i < images; ++i) {
        const char* path = o.images[i];
        d88io::progressImage(static_cast<int>(i), path);
        if (ahead.empty()) open(i);
        else ahead[i % ahead.size()]->wait();
        Input& in = inputs[i];
        std::vector<int> disks;
        int count = !opened[i] ? 0 : in.other != nullptr ? 1 : in.image->diskCount();
        if (!opened[i]) {
            report(path, in.reason != 0 ? d88io::reasonText(in.reason) : in.failure);
            status = 1;
        } else if (!disksToWrite(o, path, count, &disks)) {
            status = 1;
        } else {
            Run run(o, path, several, in);
            // What the run will write, said before it is written where it is
            // far more than was read, and refused past --max-output.
            long long planned = run.planned(disks);
            long long read = in.other == nullptr ? in.image->fileSize() : 0;
            if (o.maxOutput >= 0 && written + planned > o.maxOutput) {
                report(path, "its files would take about " + std::to_string(planned) + " bytes, past --max-output " +
                                 std::to_string(o.maxOutput) + ": nothing written");
                status = 1;
                disks.clear();
            } else {
                bool many = read > 0 && planned > kLargeRatio * read && planned > kLargeFloor;
                if (many || (written <= kLargeRun && written + planned > kLargeRun))
                    report(path, "its files will take about " + std::to_string(planned) + " bytes" +
                                     (many ? ", " + std::to_string(planned / read) + " times the image" : ", the run past 1 GiB") +
                                     " (--max-output BYTES refuses such a run)");
            }
            written += planned;
            for (int disk : disks) {
                run.write(disk, count);
                // Where the disk just written ends: write left it selected.
                if (in.other == nullptr)
                    d88io::progressBytes(in.image->diskOffset() + std::max(0LL, static_cast<long long>(in.image->diskSize())),
                                         in.image->fileSize());
            }
            if (run.finish() != 0) status = 1;
            // The reader's scan stops at kMaxDisks: what lies past it is said, not dropped unseen.
            int more = in.other == nullptr && o.disks.empty() ? d88rules::disksPastTheLast(*in.image, d88rules::kDisksPastCounted) : 0;
            if (more > 0) {
                report(path, d88rules::disksPastWords(more, d88rules::kDisksPastCounted));
                status = 1;
            }
        }
        in.other.reset();
        giveReader(std::move(in.image));
        in = Input{};
        openAhead(i + ahead.size());
    }
    d88io::progressClear();
    if (!d88io::finishStandardOutput("d88conv")) status = 1;
    return status;
}

}  // namespace d88conv
