// A raw sector image as a disk: sector k of linear track t (C x heads + H)
// lies at (t x sectors + k) x sector bytes in the file, its ID C, H,
// firstR + k, the size code of its bytes.
#include <d88/formats.h>

#include <d88/file_kind.h>


namespace d88 {

int RawImageDisk::sizeCode() const {
    for (int n = 0; n <= 7; ++n)
        if (g_.sectorBytes == 128 << n) return n;
    return 0;
}

long long RawImageDisk::positionOf(int track, int index) const {
    return (static_cast<long long>(track) * g_.sectors + index) * g_.sectorBytes;
}

int RawImageDisk::recordCount(int track) {
    return track >= 0 && track < g_.cylinders * g_.heads && track < kTrackCount ? g_.sectors : 0;
}

int RawImageDisk::listRecords(int track, int first, DiskRecord* destination, int capacity) {
    int count = recordCount(track), n = 0;
    for (int i = first; i < count && n < capacity; ++i, ++n)
        destination[n] = DiskRecord{SectorId{track / g_.heads, track % g_.heads, g_.firstR + i, sizeCode()}, g_.sectorBytes, 0, 0};
    return n;
}

int RawImageDisk::readRecordData(int track, int index, std::uint8_t* destination, int maxLength) {
    if (index < 0 || index >= recordCount(track) || maxLength <= 0) return 0;
    int want = maxLength < g_.sectorBytes ? maxLength : g_.sectorBytes;
    int got = file_.readFileBytes(positionOf(track, index), destination, want);
    return got < 0 ? 0 : got;
}

int RawImageDisk::readSector(int track, const SectorId& id, std::uint8_t* destination, int maxLength) {
    int index = id.r - g_.firstR;
    if (id.c != track / g_.heads || id.h != track % g_.heads || id.n != sizeCode() || index < 0 || index >= recordCount(track))
        return 0;
    return readRecordData(track, index, destination, maxLength);
}

int RawImageDisk::readRun(const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length,
                          RunVisitor visitor, void* context) {
    return runOfSectors(*this, first, range, destination, length, visitor, context);
}

int mediaOfGeometry(int cylinders, int heads, int sectors, int sectorBytes) {
    const RawGeometry* standard = rawGeometry(static_cast<long long>(cylinders) * heads * sectors * sectorBytes);
    if (standard != nullptr && standard->cylinders == cylinders && standard->heads == heads && standard->sectors == sectors)
        return standard->mediaType;
    // High density where a track holds more than a double-density one can.
    bool high = static_cast<long long>(sectors) * sectorBytes > 6400;
    if (heads == 1) return cylinders > 42 ? 0x40 : 0x30;
    return high ? 0x20 : cylinders > 42 ? 0x10 : 0x00;
}

}  // namespace d88
