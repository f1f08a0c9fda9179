// Measures d88x against its floors, side by side in one run:
//   1. a whole run on a 64-disk image of complete Disk A, against io_floor,
//      which reads the image once and writes the same files with one write each;
//   2. a whole run on a crafted image whose every track is one track of
//      65,535 records with the wanted sectors at its end, against the same
//      lookups done over the image in memory;
//   3. the system calls of run 1 against io_floor's (with strace -c -f);
//   4. images made to stall a walk: d88x against reading them once (cat, or
//      io_floor where it writes files), d88info against sha1sum;
//   5. d88info's every mode on the images of overlapping walks: time and
//      bytes printed;
//   6. d88info matching 200 images against a catalogue of 1,000,000
//      entries of their size, against the same without a catalogue (beyond
//      the first image, so that loading the catalogue is not counted);
//   7. d88conv --to d88 and --to hfe on run 1's image, --to raw on 64
//      regular 2D disks, and --to d88 of the 64 HFE files written, against
//      io_floor reading the same images and writing files of the same sizes.
// Usage: run_bench D88X D88INFO D88CONV IO_FLOOR PEAK_MEMORY [REPEATS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "d88x.h"
#include "disk_a_image.h"
#include "disk_a.h"
#include <d88/d88_disk.h>

using namespace d88test;
namespace fs = std::filesystem;

namespace {

struct Process {
    double seconds = 0;
    int status = -1;
};

// Runs a command with its output thrown away, or written to output.
Process runProcess(const std::vector<std::string>& argv, const std::string& workDir, const std::string& output = "") {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    if (output.empty()) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    Process p;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return p;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return p;
}

void clearDirectory(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

// Fastest of several runs, each in an emptied working directory; exit
// statuses up to okStatus pass.
Process fastest(const std::vector<std::string>& argv, const std::string& workDir, int repeats, int okStatus = 0,
                const std::string& output = "") {
    Process best;
    best.seconds = 1e30;
    for (int i = 0; i < repeats; ++i) {
        clearDirectory(workDir);
        Process p = runProcess(argv, workDir, output);
        if (p.status < 0 || p.status > okStatus) {
            std::fprintf(stderr, "%s exited with %d\n", argv[0].c_str(), p.status);
            std::exit(1);
        }
        if (p.seconds < best.seconds) best = p;
    }
    return best;
}

// Peak resident memory of a command in KiB, measured by peak_memory.
long peakMemory(const std::string& peakTool, std::vector<std::string> argv, const std::string& workDir,
                const std::string& scratch) {
    std::string result = scratch + "/peak.txt";
    argv.insert(argv.begin(), {peakTool, result});
    clearDirectory(workDir);
    runProcess(argv, workDir);
    long kib = -1;
    if (std::FILE* file = std::fopen(result.c_str(), "r")) {
        if (std::fscanf(file, "%ld", &kib) != 1) kib = -1;
        std::fclose(file);
    }
    return kib;
}

// Total system calls of a command, from strace's summary; -1 without strace.
long countSyscalls(const std::vector<std::string>& argv, const std::string& workDir, const std::string& scratch) {
    std::string log = scratch + "/strace.txt";
    std::vector<std::string> traced = {"/usr/bin/strace", "-c", "-f", "-o", log};
    if (access(traced[0].c_str(), X_OK) != 0) return -1;
    traced.insert(traced.end(), argv.begin(), argv.end());
    clearDirectory(workDir);
    if (runProcess(traced, workDir).status != 0) return -1;
    std::FILE* file = std::fopen(log.c_str(), "r");
    if (file == nullptr) return -1;
    char line[512];
    long total = -1;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strstr(line, "total") == nullptr) continue;
        // "100.00    0.001234     12    3456     7  total": calls is the 4th column.
        double percent, seconds;
        long usecs, calls;
        if (std::sscanf(line, "%lf %lf %ld %ld", &percent, &seconds, &usecs, &calls) == 4) total = calls;
        else if (std::sscanf(line, "%lf %lf %ld", &percent, &seconds, &calls) == 3) total = calls;
    }
    std::fclose(file);
    return total;
}

// Sixteen music files of 1 to 15 units spread over cylinders 6 to 19.
Directory fullDirectory() {
    Directory d{};
    int k = 0;
    for (int j = 0; j < diska::kMusicSlotCount; ++j) {
        if (j == diska::kUnusedMusicSlot) continue;
        d[j] = slot(6 + k % 14, k % 2, 1 + k % 15, 1 + k % 15);
        ++k;
    }
    return d;
}

// ---- The crafted image and the same lookups in memory ----

constexpr int kRecordsPerTrack = 65535;

Bytes craftedImage() {
    std::vector<Record> wanted;
    auto add = [&](int c, int h, int r) {
        Record record = fullTrack(c, h, r, 1, 1)[0];
        wanted.push_back(record);
    };
    add(0, 0, 7);
    std::copy(kIdentification, kIdentification + 16, wanted.back().data.begin());
    Directory directory{};
    for (int j = 0; j < 17; ++j)
        if (j != 5) directory[j] = slot(2 + j % 3, j % 2, 1 + j % 15, 2);
    Record dir = fullTrack(0, 1, 0xF7, 1, 1)[0];
    dir.data = directorySector(directory);
    wanted.push_back(dir);
    for (int c = 1; c <= 4; ++c)
        for (int h = 0; h < 2; ++h)
            for (int r = 1; r <= 16; ++r) add(c, h, r);
    for (int r = 9; r <= 11; ++r) add(5, 1, r);

    Disk disk;
    disk.name = "CRAFTED";
    std::vector<Record>& track = disk.tracks[0];
    Record filler;
    filler.c = filler.h = filler.r = 0xFE;
    track.assign(kRecordsPerTrack - wanted.size(), filler);
    track.insert(track.end(), wanted.begin(), wanted.end());
    Bytes image = disk.build();
    for (int t = 1; t < 164; ++t) std::memcpy(&image[0x20 + 4 * t], &image[0x20], 4);
    return image;
}

// The reader's lookup, over bytes in memory.
struct MemoryDisk {
    const Bytes& image;
    long long trackAt(int t) const {
        const std::uint8_t* p = &image[0x20 + 4 * t];
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<long long>(p[3]) << 24);
    }
    int readSector(int t, int c, int h, int r, int n, std::uint8_t* out, int maxLength) const {
        if (t < 0 || t >= 164) return 0;
        long long pos = trackAt(t);
        if (pos == 0) return 0;
        for (int i = 0;; ++i) {
            if (pos + 16 > static_cast<long long>(image.size())) return 0;
            const std::uint8_t* p = &image[static_cast<std::size_t>(pos)];
            int count = p[4] | (p[5] << 8), length = p[14] | (p[15] << 8);
            if (count == 0) return 0;
            if (p[0] == c && p[1] == h && p[2] == r && p[3] == n) {
                long long available = static_cast<long long>(image.size()) - pos - 16;
                int got = static_cast<int>(std::min<long long>(std::min(length, maxLength), available));
                std::memcpy(out, p + 16, static_cast<std::size_t>(got));
                return got;
            }
            pos += 16 + length;
            if (i >= count - 1) return 0;
        }
    }
    int readSectors(int t, int c, int h, int r, int n, std::uint8_t* out, int length) const {
        int sum = 0, chunk = 128 << n;
        while (sum < length) {
            if (length - sum < chunk) chunk = length - sum;
            if (readSector(t, c, h, r, n, out + sum, chunk) < chunk) return sum;
            sum += chunk;
            if (r == 16) {
                ++t;
                if (h == 0) h = 1;
                else h = 0, ++c;
                r = 1;
            } else {
                ++r;
            }
        }
        return sum;
    }
};

std::uint8_t memoryBuffer[diska::kTransferSize];

// The lookups d88x makes on one disk, without its file output.
long memoryRun(const MemoryDisk& disk) {
    const d88::SectorPlace& identification = diska::kIdentification;
    long bytes = disk.readSectors(identification.track, identification.id.c, identification.id.h, identification.id.r,
                                  identification.id.n, memoryBuffer, diska::kIdentificationReadLength);
    std::uint8_t directory[diska::kDirectorySize] = {};
    const d88::SectorPlace& at = diska::kDirectory;
    bytes += disk.readSector(at.track, at.id.c, at.id.h, at.id.r, at.id.n, directory, diska::kDirectorySize);
    diska::DiskAPlan plan;
    diska::planFromDirectory(directory, &plan);
    for (const diska::PlannedFile& f : plan.files)
        bytes += disk.readSectors(f.first.track, f.first.id.c, f.first.id.h, f.first.id.r, f.first.id.n, memoryBuffer,
                                  f.offset + f.length);
    return bytes;
}

// ---- Images made to stall a walk, against reading them once ----

// One disk whose 164 tracks all start at one run of 65,535 records of
// 0xFFFF data bytes, some 4 GiB of which the disk's 2 GiB size takes in,
// with the identification sector near that end: before walks were
// remembered every lookup of a Disk A walked it all. Written sparse.
bool writeSparseImage(const std::string& path) {
    constexpr long long kRecord = 16 + 0xFFFF;
    constexpr int kIdentificationAt = 32000;  // inside the 2 GiB the size field allows
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    Bytes header(0x2B0, 0);
    putLe32(header, 0x1C, 0x7FFFFFFF);
    for (int t = 0; t < 164; ++t) putLe32(header, 0x20 + 4 * static_cast<std::size_t>(t), 0x2B0);
    bool ok = pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    for (int i = 0; i < 65535 && ok; ++i) {
        Bytes record(16, 0);
        bool identification = i == kIdentificationAt;
        record[0] = record[1] = record[2] = identification ? 0 : 0xFE;
        if (identification) record[2] = 7, record[3] = 1;
        putLe16(record, 4, 65535);
        putLe16(record, 14, 0xFFFF);
        if (identification) record.insert(record.end(), kIdentification, kIdentification + 16);
        off_t at = static_cast<off_t>(0x2B0 + kRecord * i);
        ok = pwrite(fd, record.data(), record.size(), at) == static_cast<ssize_t>(record.size());
    }
    ok = ok && ftruncate(fd, static_cast<off_t>(0x2B0 + kRecord * 65535)) == 0;
    return close(fd) == 0 && ok;
}

// 64 disks, each with all 164 tracks at one run of 65,535 empty records.
Bytes sharedRunImage() {
    Disk disk;
    Record filler;
    filler.c = filler.h = filler.r = 0xFE;
    disk.tracks[0].assign(65535, filler);
    for (int t = 1; t < 164; ++t) disk.forcedTrackOffsets[t] = 0x2B0;
    return buildImage(std::vector<Disk>(64, disk));
}

// 64 Disk A whose tracks each start one record before the last over one
// run of 65,535 records, with the Disk A's sectors among them: every track
// is a new walk that reaches the same records.
Bytes staggeredDiskAImage() {
    Disk source = compactDiskA();
    Record filler;
    filler.c = filler.h = filler.r = 0xFE;
    Disk disk;
    disk.name = "STAGGERED";
    std::vector<Record>& run = disk.tracks[0];
    run.assign(163, filler);
    for (const auto& [index, records] : source.tracks) run.insert(run.end(), records.begin(), records.end());
    run.resize(65535 + 163, filler);
    for (Record& r : run) r.sectorCount = 65535;
    for (int t = 0; t < 164; ++t) disk.forcedTrackOffsets[t] = static_cast<std::uint32_t>(0x2B0 + 16 * (163 - t));
    return buildImage(std::vector<Disk>(64, disk));
}

// io_floor's arguments for the files d88x writes from the image: NAME:LENGTH
// for every written file of every Disk A, in d88x's order.
std::vector<std::string> writtenFiles(const std::string& path) {
    std::vector<std::string> files;
    auto image = std::make_unique<d88::DiskImage>();
    if (!image->open(path.c_str())) return files;
    static std::uint8_t buffer[diska::kTransferSize];
    for (int i = 0; i < image->diskCount(); ++i) {
        image->selectDisk(i);
        d88::D88Disk disk(*image);
        if (!diska::identifyDiskA(disk, buffer)) continue;
        diska::DiskAPlan plan;
        diska::planDiskA(disk, &plan);
        for (const diska::PlannedFile& f : plan.files)
            if (diska::isWritten(diska::readPlannedFile(disk, f, buffer, sizeof buffer)))
                files.push_back(std::string(f.name) + ":" + std::to_string(f.length));
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "Usage: %s D88X D88INFO D88CONV IO_FLOOR PEAK_MEMORY [REPEATS]\n",
                     argc > 0 ? argv[0] : "run_bench");
        return 1;
    }
    std::string d88x = fs::absolute(argv[1]).string(), d88info = fs::absolute(argv[2]).string();
    std::string d88conv = fs::absolute(argv[3]).string();
    std::string floor = fs::absolute(argv[4]).string(), peakTool = fs::absolute(argv[5]).string();
    int repeats = argc > 6 ? std::max(1, std::atoi(argv[6])) : 5;
    std::string scratch = (fs::temp_directory_path() / "d88x-bench-XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) return 1;
    std::string work = scratch + "/work";
    fs::create_directory(work);

    // Run 1: 64 complete Disk A.
    Directory directory = fullDirectory();
    std::string image64 = scratch + "/disk-a-64.d88";
    writeFile(image64, buildImage(std::vector<Disk>(64, diskA(directory))));
    std::vector<std::string> floorArgs = {floor, image64};
    diska::DiskAPlan plan;
    diska::planFromDirectory(directorySector(directory).data(), &plan);
    for (int disk = 0; disk < 64; ++disk)
        for (const diska::PlannedFile& f : plan.files) floorArgs.push_back(std::string(f.name) + ":" + std::to_string(f.length));
    Process tool64 = fastest({d88x, image64}, work, repeats);
    Process floor64 = fastest(floorArgs, work, repeats);

    // Run 2: the crafted image.
    Bytes crafted = craftedImage();
    std::string craftedPath = scratch + "/crafted.d88";
    writeFile(craftedPath, crafted);
    Process toolCrafted = fastest({d88x, craftedPath}, work, repeats);
    MemoryDisk memory{crafted};
    double memoryBest = 1e30;
    long memoryBytes = 0;
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        memoryBytes = memoryRun(memory);
        memoryBest = std::min(memoryBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    // Peak memory, against d88x printing its usage text: the process's own footprint.
    long baseline = peakMemory(peakTool, {d88x}, work, scratch);
    long peak64 = peakMemory(peakTool, {d88x, image64}, work, scratch);
    long peakCrafted = peakMemory(peakTool, {d88x, craftedPath}, work, scratch);

    // Run 3: system calls.
    long toolCalls = countSyscalls({d88x, image64}, work, scratch);
    long floorCalls = countSyscalls(floorArgs, work, scratch);

    // Run 4: images made to stall a walk, against reading each once.
    std::string sparse = scratch + "/sparse.d88", shared = scratch + "/shared-run.d88";
    std::string staggered = scratch + "/staggered.d88";
    bool sparseWritten = writeSparseImage(sparse);
    writeFile(shared, sharedRunImage());
    writeFile(staggered, staggeredDiskAImage());
    int fewer = std::min(repeats, 3);
    struct Stall {
        const char* what;
        std::string path;
        Process cat, sha1, x, info;
    } stalls[] = {{"sparse 4 GiB, one run under every track", sparse, {}, {}, {}, {}},
                  {"64 disks, every track at one run", shared, {}, {}, {}, {}},
                  {"64 Disk A, each track one record before the last", staggered, {}, {}, {}, {}}};
    for (Stall& stall : stalls) {
        if (stall.path == sparse && !sparseWritten) continue;
        // Where d88x writes files, its floor writes them too: io_floor, which reads the image once.
        std::vector<std::string> files = writtenFiles(stall.path);
        std::vector<std::string> floorOf = {floor, stall.path};
        floorOf.insert(floorOf.end(), files.begin(), files.end());
        stall.cat = fastest(files.empty() ? std::vector<std::string>{"/bin/cat", stall.path} : floorOf, work, fewer);
        // d88info sums every byte of the file: its floor reads the file once and sums it.
        stall.sha1 = fastest({"/usr/bin/sha1sum", stall.path}, work, fewer);
        stall.x = fastest({d88x, stall.path}, work, fewer);
        stall.info = fastest({d88info, stall.path}, work, fewer, 2);
    }

    // Run 5: d88info's every mode on the images of overlapping walks. What
    // -v and --json print costs what printing as much of an ordinary
    // listing costs: on run 1's image, their time beyond --check's per byte
    // printed beyond it.
    const char* modes[] = {"--check", "text", "-v", "--json"};
    std::string listing = scratch + "/listing.out";
    auto modeArgs = [&](const char* mode, const std::string& image) {
        std::vector<std::string> args = {d88info};
        if (std::strcmp(mode, "text") != 0) args.push_back(mode);
        args.push_back(image);
        return args;
    };
    double secondsPerByte[4] = {}, checkSeconds = 0, checkBytes = 0;
    // The cost is a difference of two short runs: measured with every repeat.
    for (int m = 0; m < 4; ++m) {
        Process ordinary = fastest(modeArgs(modes[m], image64), work, repeats, 2, listing);
        auto bytes = static_cast<double>(fs::file_size(listing));
        if (m == 0) checkSeconds = ordinary.seconds, checkBytes = bytes;
        if (m >= 2 && bytes > checkBytes) secondsPerByte[m] = std::max(0.0, ordinary.seconds - checkSeconds) / (bytes - checkBytes);
    }
    struct Listing {
        const Stall* image;
        double seconds[4];
        std::uintmax_t bytes[4];
    } listings[] = {{&stalls[1], {}, {}}, {&stalls[2], {}, {}}};
    for (Listing& l : listings) {
        for (int m = 0; m < 4; ++m) {
            l.seconds[m] = fastest(modeArgs(modes[m], l.image->path), work, fewer, 2, listing).seconds;
            l.bytes[m] = fs::file_size(listing);
        }
    }

    // Run 6: a catalogue whose every entry has the images' size, so that an
    // index by size alone would try them all for each image.
    std::string one = scratch + "/one.d88", dat = scratch + "/million.dat";
    Bytes small = diskA(directory).build();
    writeFile(one, small);
    std::vector<std::string> images(200, one);
    if (std::FILE* file = std::fopen(dat.c_str(), "w")) {
        for (unsigned i = 0; i < 1000000; ++i)
            std::fprintf(file, "game ( name \"set %u\" rom ( name \"disk %u.d88\" size %zu crc %08x ) )\n", i, i, small.size(),
                         i * 2654435761u);
        std::fclose(file);
    }
    auto infoArgs = [&](bool withDat, std::size_t count) {
        std::vector<std::string> args = {d88info, "--check"};
        if (withDat) args.insert(args.end(), {"--dat", dat});
        args.insert(args.end(), images.begin(), images.begin() + static_cast<long>(count));
        return args;
    };
    // A difference of two runs that each load the catalogue: every repeat counts.
    double matching = fastest(infoArgs(true, 200), work, repeats, 2).seconds - fastest(infoArgs(true, 1), work, repeats, 2).seconds;
    double plain = fastest(infoArgs(false, 200), work, repeats, 2).seconds - fastest(infoArgs(false, 1), work, repeats, 2).seconds;

    // Run 7: the 64 disks of run 1 as files of their own, against the
    // floor writing files of their sizes.
    std::vector<std::string> splitFloorArgs = {floor, image64};
    std::size_t diskBytes = static_cast<std::size_t>(fs::file_size(image64)) / 64;
    for (int disk = 0; disk < 64; ++disk)
        splitFloorArgs.push_back("disk-a-64-" + std::to_string(disk) + ".d88:" + std::to_string(diskBytes));
    Process split = fastest({d88conv, "--to", "d88", image64}, work, repeats);
    Process splitFloor = fastest(splitFloorArgs, work, repeats);
    Disk regular;
    for (int t = 0; t < 80; ++t) regular.tracks[t] = fullTrack(t / 2, t % 2, 1, 16, 1);
    std::string regular64 = scratch + "/regular-64.d88";
    writeFile(regular64, buildImage(std::vector<Disk>(64, regular)));
    std::vector<std::string> rawFloorArgs = {floor, regular64};
    for (int disk = 0; disk < 64; ++disk) rawFloorArgs.push_back("regular-64-" + std::to_string(disk) + ".img:327680");
    Process raw = fastest({d88conv, "--to", "raw", regular64}, work, repeats);
    Process rawFloor = fastest(rawFloorArgs, work, repeats);
    // HFE files are their tracks' cells: the floor writes files of the sizes written.
    Process hfe = fastest({d88conv, "--to", "hfe", image64}, work, repeats);
    std::vector<std::string> hfeFloorArgs = {floor, image64};
    std::uintmax_t hfeBytes = 0;
    for (int disk = 0; disk < 64; ++disk) {
        std::string name = "disk-a-64-" + std::to_string(disk) + ".hfe";
        std::error_code error;
        std::uintmax_t bytes = fs::file_size(fs::path(work) / name, error);
        if (error) bytes = 0, hfe.status = 1;
        hfeBytes += bytes;
        hfeFloorArgs.push_back(name + ":" + std::to_string(bytes));
        // Kept for the way back: every run starts in an empty folder.
        fs::create_directories(scratch + "/hfe");
        fs::copy_file(fs::path(work) / name, scratch + "/hfe/" + name, fs::copy_options::overwrite_existing, error);
        if (error) hfe.status = 1;
    }
    Process hfeFloor = fastest(hfeFloorArgs, work, repeats);
    // The same on one core: its cells and CRCs alone, no helper threads.
    Process hfeOneCore;
    if (fs::exists("/usr/bin/taskset")) hfeOneCore = fastest({"/usr/bin/taskset", "-c", "0", d88conv, "--to", "hfe", image64}, work, repeats);
    // And back: the 64 HFE files in one run, against reading them and
    // writing files of the sizes their disks take.
    std::vector<std::string> backArgs = {d88conv, "--to", "d88"}, backFloorArgs = {floor};
    for (int disk = 0; disk < 64; ++disk) {
        backArgs.push_back(scratch + "/hfe/disk-a-64-" + std::to_string(disk) + ".hfe");
        backFloorArgs.push_back(backArgs.back());
    }
    Process back = fastest(backArgs, work, repeats);
    for (int disk = 0; disk < 64 && back.status == 0; ++disk) {
        std::string name = "disk-a-64-" + std::to_string(disk) + "-0.d88";
        std::error_code error;
        std::uintmax_t bytes = fs::file_size(fs::path(work) / name, error);
        if (error) back.status = 1;
        backFloorArgs.push_back(name + ":" + std::to_string(bytes));
    }
    Process backFloor = fastest(backFloorArgs, work, repeats);

    // Each goal missed, named with its figure and its limit.
    std::vector<std::string> missed;
    auto goal = [&missed](const std::string& what, double value, double limit) {
        if (value > limit) {
            char figures[64];
            std::snprintf(figures, sizeof figures, ": %.2f against a goal of %g", value, limit);
            missed.push_back(what + figures);
        }
        return value;
    };
    std::printf("cores: %ld, repeats: %d (fastest counts)\n", sysconf(_SC_NPROCESSORS_ONLN), repeats);
    std::printf("1. 64 x Disk A (%zu bytes):  d88x %.4f s   io floor %.4f s   ratio %.2f  (goal <= 1.15)\n",
                static_cast<std::size_t>(fs::file_size(image64)), tool64.seconds, floor64.seconds,
                goal("1. d88x on 64 Disk A against the io floor", tool64.seconds / floor64.seconds, 1.15));
    std::printf("2. crafted (%zu bytes, %d records a track):  d88x %.4f s   in memory %.4f s (%ld bytes)   ratio %.2f  (goal <= 3)\n",
                crafted.size(), kRecordsPerTrack, toolCrafted.seconds, memoryBest, memoryBytes,
                goal("2. d88x on the crafted image against reading it in memory", toolCrafted.seconds / memoryBest, 3));
    if (toolCalls > 0 && floorCalls > 0)
        std::printf("3. system calls of run 1:  d88x %ld   io floor %ld   ratio %.2f  (goal <= 1.5)\n", toolCalls, floorCalls,
                    goal("3. system calls of run 1", static_cast<double>(toolCalls) / static_cast<double>(floorCalls), 1.5));
    else
        std::printf("3. system calls: strace not found\n");
    std::printf("peak memory above the baseline of %ld KiB:  run 1 %ld KiB   run 2 %ld KiB  (goal < 4096)\n",
                baseline, static_cast<long>(goal("peak memory of run 1, KiB", peak64 - baseline, 4095)),
                static_cast<long>(goal("peak memory of run 2, KiB", peakCrafted - baseline, 4095)));
    for (const Stall& stall : stalls) {
        if (stall.cat.status != 0) {
            std::printf("4. %s: could not be written\n", stall.what);
            continue;
        }
        // A floor of 1 ms, so that a read from the page cache does not make the goal a lottery.
        double catSeconds = std::max(stall.cat.seconds, 0.001), sha1Seconds = std::max(stall.sha1.seconds, 0.001);
        std::printf("4. %s (%ju bytes):\n", stall.what, static_cast<std::uintmax_t>(fs::file_size(stall.path)));
        std::printf("   %s %.4f s   d88x %.4f s (x%.1f)   sha1sum %.4f s   d88info %.4f s (x%.1f)  (goal <= 10)\n",
                    &stall == &stalls[2] ? "io floor" : "cat", stall.cat.seconds, stall.x.seconds, goal(std::string("4. d88x on ") + stall.what + " against cat", stall.x.seconds / catSeconds, 10), stall.sha1.seconds,
                    stall.info.seconds, goal(std::string("4. d88info on ") + stall.what + " against sha1sum", stall.info.seconds / sha1Seconds, 10));
    }
    for (const Listing& l : listings) {
        auto imageBytes = static_cast<double>(fs::file_size(l.image->path));
        double sha1Seconds = std::max(l.image->sha1.seconds, 0.001);
        std::printf("5. d88info on %s:\n", l.image->what);
        for (int m = 0; m < 4; ++m) {
            double printing = secondsPerByte[m] * static_cast<double>(l.bytes[m]);
            std::printf("   %-8s %.4f s = x%.1f of sha1sum + printing %.4f s (goal <= 10)   %ju bytes, %.2f a byte (goal <= 16)\n",
                        modes[m], l.seconds[m], goal(std::string("5. d88info ") + modes[m] + " on " + l.image->what + " against sha1sum", std::max(0.0, l.seconds[m] - printing) / sha1Seconds, 10), printing,
                        l.bytes[m], goal(std::string("5. d88info ") + modes[m] + " on " + l.image->what + ", bytes a byte", static_cast<double>(l.bytes[m]) / imageBytes, 16));
        }
    }
    std::printf("6. 199 more images, with a catalogue of 1,000,000 entries of their size:  %.4f s   without: %.4f s   "
                "ratio %.2f  (goal <= 2)\n",
                matching, plain, goal("6. d88info with a catalogue against without", std::max(0.0, matching) / std::max(plain, 0.001), 2));
    std::printf("7. d88conv --to d88, 64 disks:  %.4f s   io floor %.4f s   ratio %.2f  (goal <= 1.15)\n", split.seconds,
                splitFloor.seconds, goal("7. d88conv --to d88 against the io floor", split.seconds / std::max(splitFloor.seconds, 0.001), 1.15));
    std::printf("7. d88conv --to raw, 64 disks of 40 x 2 x 16 x 256:  %.4f s   io floor %.4f s   ratio %.2f  (goal <= 1.15)\n",
                raw.seconds, rawFloor.seconds, goal("7. d88conv --to raw against the io floor", raw.seconds / std::max(rawFloor.seconds, 0.001), 1.15));
    if (hfe.status == 0)
        std::printf("7. d88conv --to hfe, 64 disks (%ju bytes written):  %.4f s   io floor %.4f s   ratio %.2f  (goal <= 2)\n",
                    hfeBytes, hfe.seconds, hfeFloor.seconds, goal("7. d88conv --to hfe against the io floor", hfe.seconds / std::max(hfeFloor.seconds, 0.001), 2));
    else
        std::printf("7. d88conv --to hfe: failed\n"), missed.push_back("7. d88conv --to hfe: it failed");
    if (hfeOneCore.status == 0)
        std::printf("7. d88conv --to hfe, 64 disks, on one core:  %.4f s   io floor %.4f s   ratio %.2f  (goal <= 2)\n",
                    hfeOneCore.seconds, hfeFloor.seconds, goal("7. d88conv --to hfe on one core against the io floor", hfeOneCore.seconds / std::max(hfeFloor.seconds, 0.001), 2));
    if (back.status == 0)
        std::printf("7. d88conv --to d88 of those 64 HFE files:  %.4f s   io floor %.4f s   ratio %.2f  (goal <= 2)\n",
                    back.seconds, backFloor.seconds, goal("7. d88conv --to d88 of HFE files against the io floor", back.seconds / std::max(backFloor.seconds, 0.001), 2));
    else
        std::printf("7. d88conv --to d88 of HFE files: failed\n"), missed.push_back("7. d88conv --to d88 of HFE files: it failed");
    if (!missed.empty()) std::printf("goals missed:\n");
    for (const std::string& what : missed) std::printf("  %s\n", what.c_str());
    fs::remove_all(scratch);
    return missed.empty() ? 0 : 1;
}
