// The current disk of a D88 image as a Disk: its media byte, its track
// table's map, and each track's walk, an unformatted track (one record of
// sector count 0 and no data, as writers mark it) giving no records.
#pragma once

#include <cstdint>

#include <d88/disk.h>
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88 {

class D88Disk final : public Disk {
public:
    // Reads whatever disk is current in the image, which it does not own.
    explicit D88Disk(DiskImage& image) : image_(image) {}

    int mediaType() const override;
    bool writeProtected() const override;
    TrackMap trackMap() const override;
    int recordCount(int track) override;
    int listRecords(int track, int first, DiskRecord* destination, int capacity) override;
    int readRecordData(int track, int index, std::uint8_t* destination, int maxLength) override;
    int readSector(int track, const SectorId& id, std::uint8_t* destination, int maxLength) override;
    int readRun(const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length,
                RunVisitor visitor, void* context) override;

private:
    DiskImage& image_;
};

// The record a D88 record header stands for.
DiskRecord diskRecordOf(const RecordHeader& header);

// The map of a D88 track table of kTrackCount entries on a disk of that
// size and media (nullptr: unknown, read as two heads): a one-head disk is
// at C x 2 where every odd entry is absent and an even one past the first
// is not. Only an entry that can be a track counts: 0, one inside the disk
// header and one past the disk's end are absent alike.
TrackMap trackMapOf(const MediaKind* media, const std::int32_t* entries, std::int32_t diskSize);

}  // namespace d88
