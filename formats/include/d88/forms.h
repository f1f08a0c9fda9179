// The forms a disk is written in, one row each: what the row's writer is
// given, what it takes, and how its file is named and made. A program
// runs over the table; a new form is a file with its writer and a row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <d88/disk.h>
#include <d88/disk_image.h>
#include <d88/formats.h>

namespace d88 {

// A D88 disk written anew (d88conv --repair): its header's media byte,
// size field and table, then its tracks in the order given, each its
// walk's records less the copies, with the counts and a cut-off last
// record's length as given:
//
//   | header: the disk's own, its media byte, size field and table new |
//   | tracks[0]'s records | tracks[1]'s records | ...  (nothing else)
struct RewriteTrack {
    int source;  // its table entry in the disk read
    int entry;   // in the disk written
    int walk;    // records the walk over it reaches
    std::vector<int> copyOf;  // of each: -1 when written, else the record it copies (left out)
    int count;       // the sector count each record written carries; -1 where each keeps its own
    int cutLength;   // the last record's data length written, when its data is cut off; else -1
    long long bytes;  // written, record headers included
};
struct D88Rewrite {
    int media;
    long long size;  // of the disk written
    std::int32_t entries[kTrackCount];
    std::vector<RewriteTrack> tracks;  // in the order written
};

// What a writer is given for one disk.
struct FormInput {
    DiskImage* image;  // its current disk is the one written
    Disk* disk;        // that disk, through the disk interface
    HfeOptions hfe;
    const D88Rewrite* rewrite;  // for a repaired D88; else nullptr
};

// One disk's file, pulled in pieces. Some files are a head and parts
// made apart from one another (an HFE file's cylinders), which a caller
// may have made at once, each on a reader of its own.
class FormWriter {
public:
    virtual ~FormWriter() = default;
    // Starts on the input's disk; false with the track that bars the form.
    [[nodiscard]] virtual bool start(const FormInput& input, TrackRefusal* refusal) = 0;
    // The file's next bytes into buffer: how many, 0 at the end, -1 when
    // the image failed to read (errno set).
    virtual int read(std::uint8_t* buffer, int size) = 0;
    // What a reader of the file should know, one line each, once it is
    // read: how it differs from the disk ("cut off by the end of the
    // file: ..."), records written as recorded though read with a fault.
    virtual std::vector<std::string> notes() const = 0;

    // Files made of parts: their count after start, 0 for a file read
    // only through read; the file's size, and the parts' equal size.
    virtual int parts() const { return 0; }
    virtual long long fileBytes() const { return 0; }
    virtual int partBytes() const { return 0; }
    // The head (the file's bytes before its parts) into out; its length.
    virtual int head(std::uint8_t* /*out*/, int /*capacity*/) const { return 0; }
    // A part from any disk of the same image, into out; false on a read error.
    virtual bool part(Disk& /*disk*/, int /*index*/, std::uint8_t* /*out*/) const { return false; }
};

// What a form takes, and what a program may ask of it.
enum class FormTakes { kD88Disk, kRegularDisk, kAnyDisk };
enum FormOption : unsigned {
    kFormRepairs = 1,     // --repair: a repaired writer
    kFormHfeTiming = 2,   // --double-step, --rpm
};

struct Form {
    const char* name;       // as a program's --to names it
    const char* extension;  // of its files
    // The image's own extensions, kept in the name of its disks' files;
    // nullptr where the form is not the image's own. Such files are
    // numbered always, so that none is named as the image.
    const char* const* ownExtensions;
    FormTakes takes;
    unsigned options;
    std::unique_ptr<FormWriter> (*writer)();
    std::unique_ptr<FormWriter> (*repairedWriter)();  // nullptr but for kFormRepairs
    // For a disk that is no D88's (a raw sector image read back), where the
    // form's writer copies a D88 disk's bytes; nullptr where it takes any disk.
    std::unique_ptr<FormWriter> (*recordsWriter)();
    // About the bytes its file of the input's disk (repaired, where asked)
    // will hold, found before it is made, so that a program can say a
    // run's size before it writes; 0 where the disk is barred from it.
    long long (*plannedBytes)(const FormInput& input, bool repaired);
};

constexpr int kFormCount = 3;
extern const Form kForms[kFormCount];

// The row of that name, or nullptr.
const Form* formNamed(const char* name);

// Each form's plannedBytes.
long long d88PlannedBytes(const FormInput& input, bool repaired);
long long rawPlannedBytes(const FormInput& input, bool repaired);
long long hfePlannedBytes(const FormInput& input, bool repaired);

// The writers, each in its form's file.
std::unique_ptr<FormWriter> d88SpanWriter();
std::unique_ptr<FormWriter> d88RepairedWriter();
std::unique_ptr<FormWriter> d88RecordsWriter();
std::unique_ptr<FormWriter> rawWriter();
std::unique_ptr<FormWriter> hfeWriter();

// "cut off by the end of the file: 100 of 200 bytes" and what became of
// them, for a disk the file does not hold whole; "" for one it does.
std::string cutOffNote(DiskImage& image, const char* written);

}  // namespace d88
