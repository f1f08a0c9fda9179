// Any bytes as an HFE file, or as a raw sector image of a geometry the
// first bytes give, read back as a disk in memory: every track's records,
// their data by place and by ID, a run of sectors, and the D88 the records
// make. The D88 is as long as its header says, and each record the disk
// lists is in it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <d88/disk_image.h>
#include <d88/formats.h>
#include <d88/forms.h>

#include "scratch.h"

namespace {

d88::DiskImage reader;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void visitNothing(void*, const d88::RunSector&) {}

void readAll(d88::Disk& disk) {
    std::vector<std::uint8_t> data(0x10000);
    long long records = 0, bytes = 0;
    for (int t = 0; t < d88::kTrackCount; ++t) {
        int count = disk.recordCount(t);
        std::vector<d88::DiskRecord> list(static_cast<std::size_t>(count));
        if (disk.listRecords(t, 0, list.data(), count) != count) fail("a track lists fewer records than it counts");
        for (int i = 0; i < count; ++i) {
            const d88::DiskRecord& r = list[static_cast<std::size_t>(i)];
            if (r.length < 0 || r.length > 0xFFFF) fail("a record's length no D88 header holds");
            if (disk.readRecordData(t, i, data.data(), r.length) != r.length) fail("a record's data not read whole");
            (void)disk.readSector(t, r.id, data.data(), static_cast<int>(data.size()));
            bytes += 16 + r.length;
        }
        records += count;
        if (count > 0) {
            d88::SectorPlace first{t, list[0].id};
            (void)disk.readRun(first, d88::SectorRange{list[0].id.r, list[0].id.r + 2}, data.data(), 4096, visitNothing, nullptr);
        }
    }
    // The D88 of the records: its header, then every record.
    std::unique_ptr<d88::FormWriter> writer = d88::d88RecordsWriter();
    d88::TrackRefusal refusal{};
    if (!writer->start(d88::FormInput{nullptr, &disk, d88::HfeOptions{}, nullptr}, &refusal)) return;
    long long written = 0;
    for (int got; (got = writer->read(data.data(), static_cast<int>(data.size()))) > 0;) written += got;
    if (written != d88::kDiskHeaderSize + bytes) fail("a D88 not as long as its records");
    (void)records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = d88fuzz::scratchDirectory() + "/back.img";
    d88fuzz::writeInput(path, data, size);
    if (!reader.open(path.c_str())) return 0;
    if (size > 8 && data[0] == 'R') {
        // "R", then cylinders, heads, sectors a track and a size code.
        d88::RawGeometryAsked g{1 + data[1] % 84, 1 + data[2] % 2, 1 + data[3] % 32, 128 << (data[4] % 4), data[5], 0x00};
        if (static_cast<long long>(g.cylinders) * g.heads * g.sectors * g.sectorBytes <= reader.fileSize()) {
            d88::RawImageDisk disk(reader, g);
            readAll(disk);
        }
    } else {
        d88::HfeImageDisk disk(reader);
        std::string why;
        if (disk.open(&why)) {
            readAll(disk);
            (void)disk.unformatted();
        }
    }
    reader.open(nullptr);
    return 0;
}
