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
#include "platform.h"
#include "repair_plan.h"
#include "replace_file.h"
#include <d88/formats.h>
#include <d88/d88_disk.h>
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88conv {

namespace {

using d88io::print;

const char kUsage[] = "Usage: %s --to d88|raw|hfe [--repair] [--disk N]... [--double-step] [--rpm 300|360] [-o FILE] IMAGE\n";

void usage(const char* program) { print(stderr, kUsage, program); }

void help(const char* program) {
    print(stdout, kUsage, program);
    print(stdout,
          "Writes the disks of a D88 image as files of their own in the current directory:\n"
          "each disk as a D88 file (byte for byte its span of the image), a regular disk\n"
          "as a raw sector image (its sectors' data in C, H, R order), or any disk as an\n"
          "HFE file for floppy emulators (its tracks' cells, as a drive reads them).\n"
          "\n"
          "  --to d88|raw|hfe  the form to write\n"
          "  --repair          d88: each disk as a clean D88, every change said: the media\n"
          "                    byte its tracks need, no table entry past the end, each\n"
          "                    track's records once in track order, exact copies of a\n"
          "                    good record once, sector counts and a cut-off record's\n"
          "                    length as written; every record's ID, data and marks kept\n"
          "  --disk N          write disk N (from 0, as d88info numbers them); again for more\n"
          "  --double-step     hfe: each cylinder twice, for 80-track drives and emulators\n"
          "                    that step a 40-cylinder disk twice\n"
          "  --rpm 300|360     hfe: the rotation, in place of the disk's own\n"
          "  -o FILE           the output's name, when one disk is written\n"
          "  -h, --help        show this text and exit\n"
          "  --version         show the version and exit\n");
}

// "d88conv: WHAT: WORDS" on standard error, after what standard output holds so far.
void report(const std::string& what, const std::string& words) {
    d88io::flushStandardOutput();
    print(stderr, "d88conv: ");
    d88io::printEscaped(stderr, what.data(), what.size());
    print(stderr, ": %s\n", words.c_str());
}

// The image's name without its folder and extension, and the extension.
void splitName(const std::string& image, std::string* stem, std::string* extension) {
    std::string base = d88io::nameAfterFolders(image.c_str());
    std::size_t dot = base.find_last_of('.');
    *stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    *extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
}

// STEM-N.EXT: the image's own extension where it is one D88 files have,
// else .d88; a number always, so that no name is the image's.
std::string d88Name(const std::string& image, int disk) {
    std::string stem, extension;
    splitName(image, &stem, &extension);
    std::string lower;
    for (char c : extension) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != ".d88" && lower != ".d77" && lower != ".1dd") extension = ".d88";
    return stem + "-" + std::to_string(disk) + extension;
}

// STEM.img for the one disk of an image, STEM-N.img for disk N of several
// (and .hfe alike).
std::string singleName(const std::string& image, int disk, int disks, const char* extension) {
    std::string stem, own;
    splitName(image, &stem, &own);
    return disks == 1 ? stem + extension : stem + "-" + std::to_string(disk) + extension;
}

// A regular disk's sectors, track by track, as replaceFileFrom takes them;
// the records that are not as written are noted for the caller to name.
struct RawReader {
    d88::Disk* disk;
    d88::RawLayout layout;
    int track;
    std::vector<std::uint8_t> bytes;  // the current track's
    std::vector<d88::DiskRecord> records;
    int at, length;
    std::vector<std::string> faults;  // "C 01 H 01 R 02: data CRC error"
};

int readRawPiece(void* context, std::uint8_t* buffer, int size) {
    RawReader& r = *static_cast<RawReader*>(context);
    if (r.at == r.length) {
        if (r.track >= r.layout.tracks) return 0;
        r.length = d88::rawTrack(*r.disk, r.layout, r.track++, r.bytes.data(), static_cast<int>(r.bytes.size()),
                                 r.records.data());
        r.at = 0;
        for (const d88::DiskRecord& record : r.records) {
            if ((record.flags & d88::kFaultFlags) == 0) continue;
            const char* words = d88::recordFaultWords(record);
            const d88::SectorId& id = record.id;
            char line[96];
            if (words != nullptr) std::snprintf(line, sizeof line, "C %02x H %02x R %02x: %s", id.c, id.h, id.r, words);
            else std::snprintf(line, sizeof line, "C %02x H %02x R %02x: controller status 0x%02x", id.c, id.h, id.r,
                               record.otherStatus);
            r.faults.push_back(line);
        }
        if (r.length == 0) {
            errno = EIO;
            return -1;
        }
    }
    int piece = r.length - r.at < size ? r.length - r.at : size;
    std::memcpy(buffer, r.bytes.data() + r.at, static_cast<std::size_t>(piece));
    r.at += piece;
    return piece;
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

// An HFE file made whole in memory: its cylinders' CRCs are a chain of
// table lookups byte by byte, so more readers of the image (each its own
// DiskImage, which share nothing) encode every n-th cylinder at once, each
// on a helper of its own. Without them, one encodes them all.
struct HfeCylinders {
    d88::Disk* disk;
    const d88::HfeLayout* layout;
    std::uint8_t* file;
    int first, step;
    bool done;
};

void encodeCylinders(HfeCylinders* job) {
    const d88::HfeLayout& l = *job->layout;
    int bytes = d88::hfeCylinderBlocks(l) * d88::kHfeBlockSize;
    std::size_t head = static_cast<std::size_t>(1 + d88::hfeListBlocks(l)) * d88::kHfeBlockSize;
    job->done = true;
    for (int c = job->first; c < d88::hfeFileCylinders(l) && job->done; c += job->step)
        job->done = d88::hfeCylinder(*job->disk, l, c, job->file + head + static_cast<std::size_t>(c) * static_cast<std::size_t>(bytes),
                                     bytes) == bytes;
}

// Another reader of the image and the thread that encodes with it.
struct Helper {
    std::unique_ptr<d88::DiskImage> image;
    std::unique_ptr<d88::D88Disk> disk;  // its current disk
    std::unique_ptr<Worker> worker;
};
// Three helpers: the writer beside them keeps up, and more would only wait.
constexpr int kHelpers = 3;

// False when a cylinder could not be made (a read of the image failed).
bool makeHfe(d88::Disk& current, std::vector<Helper>& helpers, int disk, const d88::HfeLayout& layout,
             std::vector<std::uint8_t>* file) {
    // Every byte is written below; kept from disk to disk, so that its pages are touched once.
    file->resize(static_cast<std::size_t>(d88::hfeBytes(layout)));
    if (d88::hfeHead(layout, file->data(), static_cast<int>(file->size())) == 0) return false;
    std::vector<Helper*> used;
    for (Helper& h : helpers)
        if (h.image->selectDisk(disk)) used.push_back(&h);
    int step = 1 + static_cast<int>(used.size());
    HfeCylinders jobs[1 + kHelpers];
    jobs[0] = HfeCylinders{&current, &layout, file->data(), 0, step, false};
    for (std::size_t i = 0; i < used.size(); ++i) {
        HfeCylinders* job = &jobs[i + 1];
        *job = HfeCylinders{used[i]->disk.get(), &layout, file->data(), static_cast<int>(i) + 1, step, false};
        used[i]->worker->start([job] { encodeCylinders(job); });
    }
    encodeCylinders(&jobs[0]);
    bool done = jobs[0].done;
    for (std::size_t i = 0; i < used.size(); ++i) {
        used[i]->worker->wait();
        done = done && jobs[i + 1].done;
    }
    return done;
}

// What became of one disk's file, to be said once it is written.
struct Written {
    std::string what, name;
    d88io::ReplaceOutcome outcome;
    std::vector<std::string> notes;  // said after the file's line
    std::vector<std::string> changes;  // --repair's, said before it
};

// Says what became of the file; false when it was not written.
bool say(const Written& w, const std::string& image) {
    if (w.outcome.failedAt != d88io::ReplaceOutcome::kDone) {
        const char* step = w.outcome.failedAt == d88io::ReplaceOutcome::kRead    ? "cannot read "
                           : w.outcome.failedAt == d88io::ReplaceOutcome::kWrite ? "cannot write "
                                                                                 : "cannot create ";
        report(step + (w.outcome.failedAt == d88io::ReplaceOutcome::kRead ? image : w.name), d88io::reasonText(w.outcome.reason));
        return false;
    }
    for (const std::string& line : w.changes) print(stdout, "%s: %s\n", w.what.c_str(), line.c_str());
    print(stdout, "%s -> ", w.what.c_str());
    d88io::printEscaped(stdout, w.name.c_str());
    print(stdout, "\n");
    for (const std::string& note : w.notes) report(w.what, note);
    return true;
}

// Why an HFE file's timing is not what the media byte says, or "".
std::string timingWords(const d88::HfeLayout& l, int mediaType) {
    if (l.timing == d88::HfeTiming::kMedia) return "";
    char words[160];
    const d88::MediaKind* media = d88::mediaKind(mediaType);
    if (media == nullptr)
        std::snprintf(words, sizeof words, "the media byte 0x%02x names no media: written at %d kbit/s and %d rpm, as its tracks need",
                      mediaType, l.bitRate, l.rpm);
    else
        std::snprintf(words, sizeof words,
                      "the media byte says %s (0x%02x), but its tracks are a %s disk's: written at %d kbit/s and %d rpm",
                      media->name, mediaType, l.bitRate >= 500 ? "high-density" : "double-density", l.bitRate, l.rpm);
    return words;
}

// The bytes of one disk, as replaceFileFrom takes them, from the image's stream.
struct DiskReader {
    std::FILE* stream;
    long long left;
};

int readPiece(void* context, std::uint8_t* buffer, int size) {
    DiskReader& r = *static_cast<DiskReader*>(context);
    int want = static_cast<int>(r.left < size ? r.left : size);
    if (want == 0) return 0;
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(want), r.stream);
    if (got < static_cast<std::size_t>(want)) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    r.left -= want;
    return want;
}

// A mended disk's bytes, as replaceFileFrom takes them: its header from
// the image's stream with the plan's media byte, size and table, then each
// record written, its header's bytes (reserved bytes and all) with the
// plan's count and length, and its data, from the stream too.
struct RepairedDisk {
    d88::DiskImage* image;
    std::FILE* stream;
    long long offset;  // of the disk in the file
    long long streamAt;  // where the stream stands: a walk's records follow one another
    const d88rules::RepairPlan* plan;
    std::size_t track;  // the plan's track being written
    int record;         // of its walk, next
    std::vector<d88::RecordHeader> headers;
    std::vector<std::uint8_t> piece;  // made, not yet taken
    std::size_t at;
    bool started;
};

bool readAt(RepairedDisk& d, long long position, std::uint8_t* bytes, std::size_t length) {
    errno = 0;
    if ((position != d.streamAt && std::fseek(d.stream, static_cast<long>(position), SEEK_SET) != 0) ||
        std::fread(bytes, 1, length, d.stream) != length) {
        if (errno == 0) errno = EIO;
        d.streamAt = -1;
        return false;
    }
    d.streamAt = position + static_cast<long long>(length);
    return true;
}

// The next piece, the header or one record: 1, or 0 at the end, -1 on a
// read error (errno set).
int makeRepairedPiece(RepairedDisk& d) {
    const d88rules::RepairPlan& plan = *d.plan;
    d.piece.clear();
    d.at = 0;
    if (!d.started) {
        d.started = true;
        d.piece.resize(d88::kDiskHeaderSize);
        // The table's room may hold a first track's bytes, which the new table replaces.
        if (!readAt(d, d.offset, d.piece.data(), d88::kDiskHeaderSize)) return -1;
        std::uint8_t* header = d.piece.data();
        header[d88::kMediaTypeOffset] = static_cast<std::uint8_t>(plan.media);
        d88::writeLe32(header + d88::kDiskSizeOffset, static_cast<std::uint32_t>(plan.size));
        for (int t = 0; t < d88::kTrackCount; ++t)
            d88::writeLe32(header + d88::kTrackTableOffset + 4 * t, static_cast<std::uint32_t>(plan.entries[t]));
        return 1;
    }
    while (d.track < plan.tracks.size()) {
        const d88rules::RepairTrack& t = plan.tracks[d.track];
        if (d.record == 0) {
            d.headers.resize(static_cast<std::size_t>(t.walk));
            if (d.image->listRecordHeaders(t.source, 0, d.headers.data(), t.walk) != t.walk) {
                errno = EIO;
                return -1;
            }
        }
        if (d.record == t.walk) {
            ++d.track;
            d.record = 0;
            continue;
        }
        int k = d.record++;
        if (t.copyOf[static_cast<std::size_t>(k)] >= 0) continue;
        const d88::RecordHeader& h = d.headers[static_cast<std::size_t>(k)];
        int length = k + 1 == t.walk && t.cutLength >= 0 ? t.cutLength : h.dataLength;
        d.piece.resize(static_cast<std::size_t>(d88::kSectorHeaderSize + length));
        // The data as far as the disk and the file hold it, as the reader gives it.
        if (!readAt(d, h.position, d.piece.data(), d88::kSectorHeaderSize + static_cast<std::size_t>(length))) return -1;
        if (t.count >= 0) d88::writeLe16(d.piece.data() + d88::kRecordCountOffset, static_cast<std::uint32_t>(t.count));
        d88::writeLe16(d.piece.data() + d88::kRecordLengthOffset, static_cast<std::uint32_t>(length));
        return 1;
    }
    return 0;
}

int readRepairedPiece(void* context, std::uint8_t* buffer, int size) {
    RepairedDisk& d = *static_cast<RepairedDisk*>(context);
    if (d.at == d.piece.size()) {
        int made = makeRepairedPiece(d);
        if (made <= 0) return made;
    }
    std::size_t piece = std::min(d.piece.size() - d.at, static_cast<std::size_t>(size));
    std::memcpy(buffer, d.piece.data() + d.at, piece);
    d.at += piece;
    return static_cast<int>(piece);
}

struct Options {
    const char* to = nullptr;
    bool repair = false;
    bool doubleStep = false;
    int rpm = 0;
    std::vector<int> disks;
    const char* output = nullptr;
    const char* image = nullptr;
    bool exitNow = false;  // the help or the version was asked for
};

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
                          std::strcmp(arg, "--rpm") == 0;
        if (takesValue && i + 1 >= argc) {
            print(stderr, "d88conv: %s needs a value\n", arg);
            usage(program);
            return false;
        }
        if (std::strcmp(arg, "--to") == 0) {
            o->to = argv[++i];
        } else if (std::strcmp(arg, "--disk") == 0) {
            const char* value = argv[++i];
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || errno != 0 || n < 0 || n >= d88::kMaxDisks) {
                print(stderr, "d88conv: --disk takes a disk's number, 0 to %d\n", d88::kMaxDisks - 1);
                usage(program);
                return false;
            }
            o->disks.push_back(static_cast<int>(n));
        } else if (std::strcmp(arg, "--repair") == 0) {
            o->repair = true;
        } else if (std::strcmp(arg, "--double-step") == 0) {
            o->doubleStep = true;
        } else if (std::strcmp(arg, "--rpm") == 0) {
            const char* value = argv[++i];
            if (std::strcmp(value, "300") != 0 && std::strcmp(value, "360") != 0) {
                print(stderr, "d88conv: --rpm takes 300 or 360\n");
                usage(program);
                return false;
            }
            o->rpm = std::atoi(value);
        } else if (std::strcmp(arg, "-o") == 0) {
            o->output = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0' && std::strcmp(arg, "--") != 0) {
            print(stderr, "d88conv: unknown option '");
            d88io::printEscaped(stderr, arg);
            print(stderr, "'\n");
            usage(program);
            return false;
        } else {
            if (std::strcmp(arg, "--") == 0) ++i;
            if (i + 1 != argc) {
                usage(program);
                return false;
            }
            o->image = argv[i];
        }
    }
    if (o->image == nullptr || o->to == nullptr) {
        usage(program);
        return false;
    }
    if (std::strcmp(o->to, "d88") != 0 && std::strcmp(o->to, "raw") != 0 && std::strcmp(o->to, "hfe") != 0) {
        print(stderr, "d88conv: --to takes d88, raw or hfe\n");
        usage(program);
        return false;
    }
    if (o->repair && std::strcmp(o->to, "d88") != 0) {
        print(stderr, "d88conv: --repair is for --to d88\n");
        usage(program);
        return false;
    }
    if ((o->doubleStep || o->rpm != 0) && std::strcmp(o->to, "hfe") != 0) {
        print(stderr, "d88conv: %s is for --to hfe\n", o->doubleStep ? "--double-step" : "--rpm");
        usage(program);
        return false;
    }
    return true;
}

}  // namespace

int runD88conv(int argc, char** argv) {
    d88io::clearStandardOutputFailure();
    const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88conv";
    Options o;
    if (!parseOptions(argc, argv, program, &o)) return 1;
    if (o.exitNow) return d88io::finishStandardOutput("d88conv") ? 0 : 1;
    std::string path = o.image;

    auto image = std::make_unique<d88::DiskImage>();
    if (!image->open(o.image)) {
        report(path, d88io::reasonText(image->failureReason()));
        return 1;
    }
    errno = 0;
    std::FILE* stream = d88io::openForReading(o.image);
    if (stream == nullptr) {
        report(path, d88io::reasonText(errno != 0 ? errno : EIO));
        return 1;
    }
    // What is no D88 image has no disks to write.
    d88::Recognition kind{};
    bool readable = d88::recognizeStream(stream, image->fileSize(), &kind);
    if (!readable || kind.kind != d88::FileKind::kD88) {
        char words[d88::kRecognitionWordsSize];
        d88::describeRecognition(kind, words);
        report(path, !readable ? d88io::reasonText(EIO) : std::string("not a D88 image: ") + words);
        std::fclose(stream);
        return 1;
    }

    int count = image->diskCount();
    // Each disk in turn, as the disk the forms read.
    d88::D88Disk current(*image);
    std::vector<int> disks = o.disks;
    if (disks.empty())
        for (int i = 0; i < count; ++i) disks.push_back(i);
    for (int disk : disks) {
        if (disk < count) continue;
        report(path, "no disk " + std::to_string(disk) + " (the image has " + std::to_string(count) +
                         (count == 1 ? " disk)" : " disks)"));
        std::fclose(stream);
        return 1;
    }
    if (o.output != nullptr && disks.size() != 1) {
        print(stderr, "d88conv: -o names one file, but %d disks are to be written\n", static_cast<int>(disks.size()));
        std::fclose(stream);
        return 1;
    }

    d88io::protectImage(o.image);
    bool raw = std::strcmp(o.to, "raw") == 0, hfe = std::strcmp(o.to, "hfe") == 0;
    // For HFE files: more readers of the image, where it opens again as
    // the same file, each with its helper; a writer that writes each file
    // while the next is made, from the other of two buffers. What is said
    // of a disk waits for the file before it.
    // Each is made when first worth its cost: the helpers for a disk of
    // many cylinders, the writer for a second file.
    std::vector<Helper> helpers;
    std::unique_ptr<Worker> writer;
    bool helpersTried = false;
    std::vector<std::uint8_t> hfeFiles[2];
    int nextFile = 0, filesMade = 0;
    constexpr int kHelpedCylinders = 16;
    int status = 0;
    bool writing = false;
    Written pending;
    auto settle = [&] {
        if (!writing) return;
        writer->wait();
        writing = false;
        if (!say(pending, path)) status = 1;
    };
    auto fail = [&](const std::string& what, const std::string& words) {
        settle();
        report(what, words);
        status = 1;
    };
    // --repair: the rules' facts of each disk, the plan they give, and what it changes.
    std::unique_ptr<d88rules::DiskSurvey> survey;
    if (o.repair) survey = std::make_unique<d88rules::DiskSurvey>();
    d88rules::DiskFacts facts;
    d88rules::RepairPlan repairPlan;
    int changes = 0;
    auto planDisk = [&](int disk, const d88::DiskSpan& span, int disks, Written* w) {
        // What lies after the image's last disk is no disk's, unless it is
        // more disks than are read.
        long long rest = image->fileSize() - (span.offset + span.size);
        long long trailing =
            disk == disks - 1 && rest > 0 && !(disks == d88::kMaxDisks && rest >= d88::kDiskHeaderSize) ? rest : 0;
        if (!survey->survey(*image, disk, &facts) || !d88rules::planRepair(*image, facts, trailing, &repairPlan)) {
            fail(w->what, "mended, it would be larger than a disk's size field can say: nothing written");
            return false;
        }
        w->changes = repairPlan.changes;
        return true;
    };
    for (int disk : disks) {
        Written written{"disk " + std::to_string(disk), "", {}, {}, {}};
        const std::string& what = written.what;
        d88::DiskSpan span{};
        d88::RawLayout layout{};
        d88::HfeLayout hfeLayout{};
        d88::TrackRefusal refusal{};
        if (!d88::diskSpanOf(*image, disk, &span)) {
            fail(what, "its size field (" + std::to_string(image->diskSize()) + ") gives no disk: nothing written");
            continue;
        }
        if ((raw && !d88::rawLayoutOf(current, &layout, &refusal)) ||
            (hfe && !d88::hfeLayoutOf(current, d88::HfeOptions{o.doubleStep, o.rpm}, &hfeLayout, &refusal))) {
            char where[48];
            std::snprintf(where, sizeof where, "track %d (C %02x H %02x)", refusal.track, refusal.c, refusal.h);
            fail(what, std::string(where) + ": " + refusal.words);
            continue;
        }
        std::string& name = written.name;
        name = o.output != nullptr ? o.output
               : raw                ? singleName(path, disk, count, ".img")
               : hfe                ? singleName(path, disk, count, ".hfe")
                                    : d88Name(path, disk);
        if (const char* reason = d88io::reasonNotToReplace(name.c_str())) {
            fail("cannot create " + name, reason);
            continue;
        }
        if (hfe && hfeLayout.timing != d88::HfeTiming::kMedia) written.notes.push_back(timingWords(hfeLayout, image->mediaType()));
        // A D88 is known by its first disk's media byte: split off, a later
        // disk's unknown one bars the file.
        if (!raw && !hfe && !o.repair && d88::mediaKind(image->mediaType()) == nullptr) {
            char words[120];
            std::snprintf(words, sizeof words,
                          "its media byte 0x%02x is none of 2D, 2DD, 2HD, 1D, 1DD: "
                          "no reader takes the file alone (--repair names one)",
                          image->mediaType());
            written.notes.push_back(words);
        }
        if (span.inFile < span.size && !o.repair)
            written.notes.push_back("cut off by the end of the file: " + std::to_string(span.inFile) + " of " +
                                    std::to_string(span.size) +
                                    (raw || hfe ? " bytes in it, what they hold written" : " bytes written"));
        if (hfe) {
            if (!helpersTried && d88io::threadsAvailable() && d88::hfeFileCylinders(hfeLayout) >= kHelpedCylinders) {
                helpersTried = true;
                unsigned cores = std::thread::hardware_concurrency();
                int wanted = cores == 0 ? 1 : std::min<int>(kHelpers, static_cast<int>(cores) - 1);
                for (int i = 0; i < wanted; ++i) {
                    Helper h{std::make_unique<d88::DiskImage>(), nullptr, nullptr};
                    // Only where it opens again as the same file.
                    if (!h.image->open(o.image) || h.image->diskCount() != count) break;
                    if (h.image->fileSize() != image->fileSize()) break;
                    h.disk = std::make_unique<d88::D88Disk>(*h.image);
                    h.worker = std::make_unique<Worker>();
                    helpers.push_back(std::move(h));
                }
            }
            std::vector<std::uint8_t>& file = hfeFiles[nextFile];
            if (!makeHfe(current, helpers, disk, hfeLayout, &file)) {
                fail("cannot read " + path, d88io::reasonText(EIO));
                continue;
            }
            settle();
            pending = written;
            auto write = [&pending, &file] {
                pending.outcome = d88io::replaceFile(pending.name.c_str(), file.data(), static_cast<int>(file.size()));
            };
            if (++filesMade < 2 || !d88io::threadsAvailable()) {
                write();
                if (!say(pending, path)) status = 1;
                continue;
            }
            if (writer == nullptr) writer = std::make_unique<Worker>();
            writer->start(write);
            writing = true;
            nextFile = 1 - nextFile;
            continue;
        }
        RawReader rawReader{&current, layout, 0, {}, {}, 0, 0, {}};
        if (raw) {
            rawReader.bytes.resize(static_cast<std::size_t>(layout.sectors) * static_cast<std::size_t>(d88::sectorBytes(layout)));
            rawReader.records.resize(static_cast<std::size_t>(layout.sectors));
            written.outcome = d88io::replaceFileFrom(name.c_str(), readRawPiece, &rawReader);
            // A raw image cannot hold what the controller said of a record.
            std::vector<std::string> faults;
            for (const std::string& fault : rawReader.faults) faults.push_back(fault + ", written as recorded");
            written.notes.insert(written.notes.begin(), faults.begin(), faults.end());
        } else if (o.repair && !planDisk(disk, span, count, &written)) {
            continue;
        } else if (o.repair && repairPlan.rewrite) {
            RepairedDisk repaired{image.get(), stream, span.offset, -1, &repairPlan, 0, 0, {}, {}, 0, false};
            written.outcome = d88io::replaceFileFrom(name.c_str(), readRepairedPiece, &repaired);
        } else {
            errno = 0;
            if (std::fseek(stream, static_cast<long>(span.offset), SEEK_SET) != 0) {
                fail("cannot read " + path, d88io::reasonText(errno != 0 ? errno : EIO));
                continue;
            }
            DiskReader reader{stream, span.inFile};
            written.outcome = d88io::replaceFileFrom(name.c_str(), readPiece, &reader);
        }
        if (!say(written, path)) status = 1;
        else changes += static_cast<int>(written.changes.size());
    }
    settle();
    if (o.repair) {
        if (changes == 0) print(stdout, "no change\n");
        else print(stdout, "%d change%s\n", changes, changes == 1 ? "" : "s");
    }
    std::fclose(stream);
    // Raw images and HFE files are read through the readers: a read error there may have left zeros in them.
    std::vector<d88::DiskImage*> readers = {image.get()};
    for (const Helper& h : helpers) readers.push_back(h.image.get());
    for (d88::DiskImage* reader : readers) {
        if (!reader->readFailed()) continue;
        report("cannot read " + path, d88io::reasonText(reader->failureReason()));
        status = 1;
        break;
    }
    if (std::any_of(readers.begin(), readers.end(), [](d88::DiskImage* r) { return r->changedSinceOpen(); })) {
        report(path, "changed while it was read");
        status = 1;
    }
    if (!d88io::finishStandardOutput("d88conv")) status = 1;
    return status;
}

}  // namespace d88conv
