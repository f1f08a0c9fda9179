#include "disk_survey.h"

#include <d88/d88_layout.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace d88rules {

using d88::RecordHeader;

namespace {

// N 7 (16 KiB) is the largest sector a controller writes: a larger N
// gives no sector size.
constexpr int kLargestSizeCode = 7;

// More data a track than a double-density track can hold.
constexpr int kDoubleDensityTrackBytes = 6400;

// "2 duplicate IDs": a warning that counts, in its table's words.
Warning counted(WarningCode code, int count) {
    const WarningKind& kind = warningKind(code);
    return Warning{code, std::to_string(count) + " " + (count == 1 ? kind.one : kind.many)};
}
bool anyFault(const RecordFacts& record) {
    return std::any_of(record.faults, record.faults + kFaultKinds, [](bool f) { return f; });
}

bool lengthFitsSizeCode(const RecordHeader& record) {
    return record.n <= kLargestSizeCode && record.dataLength == (128 << record.n);
}

}  // namespace

void faultsOf(const RecordHeader& record, bool kinds[kFaultKinds]) {
    unsigned flags = d88::recordFlagsOf(record.density, record.deleted, record.status);
    for (int k = 0; k < kFaultKinds; ++k) kinds[k] = (flags & kFaults[k].flag) != 0;
}

bool entryQuirk(std::int32_t entry, int diskSize, WarningCode* code) {
    if (entry == 0) return false;
    // An entry equal to the size marks a blank track.
    if (static_cast<unsigned>(entry) < static_cast<unsigned>(d88::kDiskHeaderSize)) *code = WarningCode::kTrackInHeader;
    else if (entry < 0 || entry > diskSize) *code = WarningCode::kTrackPastEnd;
    else return false;
    return true;
}

MediaFit mediaFit(const d88::MediaKind& kind, const Geometry& g) {
    // Only what the medium cannot hold: a high-density disk may well be
    // formatted with small tracks.
    return MediaFit{g.cylinders > kind.maxCylinders, g.heads > kind.heads,
                    g.maxTrackBytes > kDoubleDensityTrackBytes && !kind.highDensity};
}

const d88::MediaKind* mediaToHold(int declared, const Geometry& g) {
    const d88::MediaKind* kind = d88::mediaKind(declared);
    // A disk with no good track tells nothing, but a byte that names no
    // medium still needs one (a D88 reader takes no disk without): the least.
    if (kind != nullptr && (g.cylinders == 0 || mediaFit(*kind, g).holds())) return nullptr;
    // The least that holds them, one-head media kept one-head where they can be.
    static const int kOneHead[] = {0x30, 0x40, 0x00, 0x10, 0x20}, kTwoHeads[] = {0x00, 0x10, 0x20};
    bool oneHead = kind != nullptr && kind->heads == 1;
    const int* order = oneHead ? kOneHead : kTwoHeads;
    int count = oneHead ? 5 : 3;
    for (int i = 0; i < count; ++i) {
        const d88::MediaKind* candidate = d88::mediaKind(order[i]);
        if (candidate != nullptr && mediaFit(*candidate, g).holds()) return candidate;
    }
    // Tracks no medium holds still need a byte that names one: the largest.
    return kind == nullptr ? d88::mediaKind(0x20) : nullptr;
}

int findCopies(d88::DiskImage& image, int track, const RecordHeader* headers, const int* at, int count, long long diskEnd,
               std::vector<int>* copyOf) {
    copyOf->assign(static_cast<std::size_t>(count), -1);
    // Each good record is read once and filed by its ID, length, density
    // and the hash of its data; a match is compared byte for byte with at
    // most a few earlier records of its file, so that no crafted track is
    // slow.
    constexpr std::size_t kCompared = 4;
    std::unordered_map<std::size_t, std::vector<int>> filed;
    std::vector<std::uint8_t> data(65536), earlier(65536);
    int copies = 0;
    for (int k = 0; k < count; ++k) {
        const RecordHeader& h = headers[k];
        if (h.status != 0 || h.deleted != 0 || h.position + d88::kSectorHeaderSize + h.dataLength > diskEnd) continue;
        int got = image.readRecordData(track, at[k], data.data(), h.dataLength);
        if (got != h.dataLength) continue;
        std::size_t key = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data.data()),
                                                                             static_cast<std::size_t>(got)));
        key ^= (static_cast<std::size_t>(d88::packSectorId(h.id())) << 1) ^ (static_cast<std::size_t>(h.dataLength) << 7) ^ h.density;
        std::vector<int>& same = filed[key];
        for (int j : same) {
            const RecordHeader& e = headers[j];
            if (d88::packSectorId(e.id()) != d88::packSectorId(h.id()) || e.dataLength != h.dataLength || e.density != h.density)
                continue;
            if (image.readRecordData(track, at[j], earlier.data(), e.dataLength) != got ||
                std::memcmp(earlier.data(), data.data(), static_cast<std::size_t>(got)) != 0)
                continue;
            (*copyOf)[static_cast<std::size_t>(k)] = j;
            ++copies;
            break;
        }
        if ((*copyOf)[static_cast<std::size_t>(k)] < 0 && same.size() < kCompared) same.push_back(k);
    }
    return copies;
}

// What a survey keeps from disk to disk.
struct DiskSurvey::Memory {
    std::vector<RecordHeader> headers;  // a stretch of a walk
    std::vector<std::uint32_t> ids;
    std::vector<int> pairCounts = std::vector<int>(256 * 256);
    // Where each record listed in full on this disk is: track and place in its walk.
    std::unordered_map<long long, std::pair<int, int>> listed;
    int trackCounts[d88::kTrackCount];  // records each track's walk reaches
};

DiskSurvey::DiskSurvey() : memory_(new Memory) {}
DiskSurvey::~DiskSurvey() = default;

namespace {

struct Context {
    d88::DiskImage& image;
    long long fileSize;
    long long diskEnd;  // where the current disk's bytes end in the file
};

std::vector<Warning> tableWarnings(const d88::DiskImage& image) {
    std::vector<Warning> out;
    for (int t = 0; t < d88::kTrackCount; ++t) {
        std::int32_t entry = image.trackTableEntry(t);
        auto value = static_cast<unsigned>(entry);
        WarningCode code;
        if (!entryQuirk(entry, image.diskSize(), &code)) continue;
        out.push_back(code == WarningCode::kTrackInHeader
                          ? warning(code, "track %d's entry 0x%08x points inside the disk header", t, value)
                          : warning(code, "track %d's entry 0x%08x lies past the disk's end", t, value));
        out.back().mended = true;
    }
    return out;
}

RecordFacts recordFacts(const RecordHeader& header, long long diskEnd) {
    RecordFacts facts;
    facts.header = header;
    faultsOf(header, facts.faults);
    facts.cutOff = header.position + d88::kSectorHeaderSize + header.dataLength > diskEnd;
    return facts;
}

// The words for what a track shares, for the warning and the views.
std::string sharedWords(const TrackFacts& track) {
    if (track.sameAs >= 0) return "same records as track " + std::to_string(track.sameAs);
    std::string words;
    int at = 0;
    for (const TrackEntry& entry : track.entries) {
        if (!entry.shared) {
            ++at;
            continue;
        }
        if (!words.empty()) words += ", ";
        words += sharedRecordsWords(at, entry.as);
        at += entry.as.count;
    }
    return words;
}

// How many of the records a track lists in full are exact copies of an earlier one of them.
int exactCopies(Context& cx, const TrackFacts& t) {
    std::vector<RecordHeader> headers;
    std::vector<int> at;
    int place = 0;
    for (const TrackEntry& entry : t.entries) {
        if (entry.shared) {
            place += entry.as.count;
            continue;
        }
        headers.push_back(entry.record.header);
        at.push_back(place++);
    }
    std::vector<int> copyOf;
    return findCopies(cx.image, t.index, headers.data(), at.data(), static_cast<int>(headers.size()), cx.diskEnd, &copyOf);
}

// The C/H pair (C x 256 + H) most of a track's own records carry, the
// first to reach the most on a tie, 0 for none; and how many carry another.
// counts: 65,536 zeros, left so.
int commonPairOf(const std::vector<TrackEntry>& entries, std::vector<int>& counts, int* off) {
    int common = -1, own = 0;
    for (const TrackEntry& entry : entries) {
        if (entry.shared) continue;
        ++own;
        int pair = entry.record.header.c * 256 + entry.record.header.h;
        if (common < 0) common = pair;
        if (++counts[static_cast<std::size_t>(pair)] > counts[static_cast<std::size_t>(common)]) common = pair;
    }
    *off = common < 0 ? 0 : own - counts[static_cast<std::size_t>(common)];
    for (const TrackEntry& entry : entries)
        if (!entry.shared) counts[static_cast<std::size_t>(entry.record.header.c * 256 + entry.record.header.h)] = 0;
    return common < 0 ? 0 : common;
}

void examineOwnRecords(Context& cx, DiskSurvey::Memory& m, const RecordHeader& last, TrackFacts* t) {
    std::fill(t->rPresent, t->rPresent + 256, false);
    std::fill(t->nPresent, t->nPresent + 256, false);
    t->ascending = true;
    t->ownCount = 0;
    int offPair = 0, badLengths = 0, oddCounts = 0, sameClaims = 0, singleDensity = 0;
    int faults[kFaultKinds] = {};
    m.ids.clear();
    const RecordFacts* previous = nullptr;
    for (const TrackEntry& entry : t->entries) {
        if (entry.shared) continue;
        const RecordHeader& record = entry.record.header;
        ++t->ownCount;
        t->rPresent[record.r] = t->nPresent[record.n] = true;
        if (!lengthFitsSizeCode(record)) ++badLengths;
        if (record.sectorCount != t->count) ++oddCounts;
        if (record.sectorCount == last.sectorCount) ++sameClaims;
        if (d88::recordFlagsOf(record.density, 0, 0) & d88::kSingleDensity) ++singleDensity;
        if (previous != nullptr && record.r <= previous->header.r) t->ascending = false;
        for (int k = 0; k < kFaultKinds; ++k) faults[k] += entry.record.faults[k];
        m.ids.push_back(d88::packSectorId(record.id()));
        previous = &entry.record;
    }
    int commonPair = commonPairOf(t->entries, m.pairCounts, &offPair);
    t->c = commonPair / 256;
    t->h = commonPair % 256;
    std::sort(m.ids.begin(), m.ids.end());
    int duplicates = 0;
    for (std::size_t i = 1; i < m.ids.size(); ++i)
        if (m.ids[i] == m.ids[i - 1]) ++duplicates;
    int distinctR = static_cast<int>(std::count(t->rPresent, t->rPresent + 256, true));
    // The physical order tells the interleave; with repeated numbers the
    // duplicates say more.
    if (!t->ascending && distinctR == t->ownCount && t->ownCount == t->count)
        for (const TrackEntry& entry : t->entries) t->order.push_back(entry.record.header.r);

    // A walk ends before the count it was promised only where a header no
    // longer fits: the end of the file or of the disk. Only its last record
    // can lose data to that end.
    if (t->ownCount == 0) return;
    bool headerCutOff = t->count < last.sectorCount;
    // A last record listed with an earlier track was judged there.
    bool lastOwn = !t->entries.back().shared;
    int complete = t->count - (last.position + d88::kSectorHeaderSize + last.dataLength > cx.diskEnd ? 1 : 0);
    bool fileEndsFirst = cx.fileSize < static_cast<long long>(cx.image.diskOffset()) + cx.image.diskSize();
    if (!t->unformatted && lastOwn && (headerCutOff || complete < t->count)) {
        t->warnings.push_back(warning(WarningCode::kTrackCutOff, "cut off by the end of the %s: %d of %d records",
                                      fileEndsFirst ? "file" : "disk", complete, std::max<int>(t->count, last.sectorCount)));
        t->warnings.back().mended = true;
    }
    if (t->unformatted) {
        t->warnings.push_back(warning(WarningCode::kUnformatted, "one record of sector count 0 and length 0"));
        return;
    }
    if (offPair > 0) t->warnings.push_back(counted(WarningCode::kOtherId, offPair));
    if (duplicates > 0) {
        t->warnings.push_back(counted(WarningCode::kDuplicateId, duplicates));
        // Mended where every one is a copy of a good record: a track read over more than one turn.
        t->warnings.back().mended = exactCopies(cx, *t) == duplicates;
    }
    if (badLengths > 0) t->warnings.push_back(counted(WarningCode::kLengthNotN, badLengths));
    // Records that all claim the count the cut took from them say nothing more.
    if (oddCounts > 0 && !(headerCutOff && sameClaims == t->ownCount)) {
        Warning odd = counted(WarningCode::kSectorCount, oddCounts);
        odd.message += " not " + std::to_string(t->count);
        odd.mended = true;
        t->warnings.push_back(odd);
    }
    if (singleDensity > 0) t->notes.push_back(std::to_string(singleDensity) + " FM");
    for (int k = 0; k < kFaultKinds; ++k)
        if (faults[k] > 0)
            t->warnings.push_back(warning(kFaults[k].code, "%d %s", faults[k], faults[k] == 1 ? kFaults[k].one : kFaults[k].many));
}

// Walks one track: records seen before on this disk become references to
// where they were listed, the others are listed in full and examined.
void walkTrack(Context& cx, DiskSurvey::Memory& m, int index, TrackFacts* t) {
    d88::DiskImage& image = cx.image;
    t->count = image.recordCount(index);
    t->position = static_cast<long long>(image.diskOffset()) + image.trackTableEntry(index);
    RecordHeader last;
    image.listRecordHeaders(index, t->count - 1, &last, 1);
    // Stretches of records not seen before are fetched a growing number at a time.
    int fetch = 16;
    for (int at = 0; at < t->count;) {
        if (m.headers.size() < static_cast<std::size_t>(fetch)) m.headers.resize(static_cast<std::size_t>(fetch));
        int got = image.listRecordHeaders(index, at, m.headers.data(), std::min(fetch, t->count - at));
        if (got == 0) break;
        int used = 0;
        while (used < got) {
            const RecordHeader& header = m.headers[used];
            auto seen = m.listed.find(header.position);
            if (seen == m.listed.end()) {
                m.listed.emplace(header.position, std::make_pair(index, at + used));
                t->entries.push_back(TrackEntry{false, recordFacts(header, cx.diskEnd), {}});
                ++used;
                continue;
            }
            // A walk from a record is the same whoever starts it: the rest
            // follows that track's walk as far as both go.
            int track = seen->second.first, first = seen->second.second;
            int count = std::min(t->count - (at + used), m.trackCounts[track] - first);
            t->entries.push_back(TrackEntry{true, {}, SharedRecords{track, first, count}});
            used += count;
            fetch = 16;
            break;
        }
        at += used;
        if (used == got) fetch = std::min(fetch * 2, 4096);
    }
    t->sameAs = -1;
    if (t->entries.size() == 1 && t->entries[0].shared && t->entries[0].as.first == 0 &&
        t->entries[0].as.count == m.trackCounts[t->entries[0].as.track]) {
        t->sameAs = t->entries[0].as.track;
        t->entries.clear();
    }
    t->unformatted = t->count == 1 && last.sectorCount == 0 && last.dataLength == 0 && t->sameAs < 0 &&
                     !t->entries.empty() && !t->entries[0].shared;
    examineOwnRecords(cx, m, last, t);
    if (t->sameAs >= 0 || std::any_of(t->entries.begin(), t->entries.end(), [](const TrackEntry& p) { return p.shared; }))
        t->warnings.push_back(Warning{WarningCode::kTrackOverlap, sharedWords(*t), true});
}

}  // namespace

void GeometryTally::add(const TrackFacts& t) {
    Geometry& g = geometry;
    if (t.ownCount == 0 || t.unformatted) return;
    int good = 0, minSize = 0, maxSize = 0, length = -1;
    long long bytes = 0;
    for (const TrackEntry& entry : t.entries) {
        if (entry.shared) continue;
        const RecordFacts& r = entry.record;
        if (r.header.n <= kLargestSizeCode) {
            int size = 128 << r.header.n;
            if (minSize == 0 || size < minSize) minSize = size;
            maxSize = std::max(maxSize, size);
        }
        if (anyFault(r) || r.header.c != t.c || r.header.h != t.h) continue;
        ++good;
        bytes += r.header.dataLength;
        length = length < 0 || length == r.header.dataLength ? r.header.dataLength : 0;
    }
    if (good == 0) return;
    if (!cylinders[t.c]) ++g.cylinders;
    if (!heads[t.h]) ++g.heads;
    cylinders[t.c] = heads[t.h] = true;
    if (g.minSectors == 0 || t.ownCount < g.minSectors) g.minSectors = t.ownCount;
    g.maxSectors = std::max(g.maxSectors, t.ownCount);
    if (minSize > 0 && (g.minSize == 0 || minSize < g.minSize)) g.minSize = minSize;
    g.maxSize = std::max(g.maxSize, maxSize);
    int trackBytes = static_cast<int>(std::min<long long>(bytes, INT_MAX));
    if (trackBytes > g.maxTrackBytes) {
        g.maxTrackBytes = trackBytes;
        g.longestTrack = t.index;
        g.longestRecords = good;
        g.longestLength = length;
    }
}

TrackFacts trackOfRecords(int index, const std::vector<RecordHeader>& records, std::vector<int>& pairCounts) {
    TrackFacts t{};
    t.index = index;
    t.count = t.ownCount = static_cast<int>(records.size());
    t.sameAs = -1;
    for (const RecordHeader& r : records) t.entries.push_back(TrackEntry{false, recordFacts(r, LLONG_MAX), {}});
    t.unformatted = t.count == 1 && records[0].sectorCount == 0 && records[0].dataLength == 0;
    int off = 0, pair = commonPairOf(t.entries, pairCounts, &off);
    t.c = pair / 256;
    t.h = pair % 256;
    return t;
}

namespace {

Geometry geometryOf(const std::vector<TrackFacts>& tracks) {
    GeometryTally tally;
    for (const TrackFacts& t : tracks) tally.add(t);
    return tally.geometry;
}

std::vector<Warning> mediaWarnings(int type, const Geometry& g) {
    const d88::MediaKind* kind = d88::mediaKind(type);
    bool mendable = mediaToHold(type, g) != nullptr;
    if (kind == nullptr) {
        Warning unknown = warning(WarningCode::kMediaUnknown, "media 0x%02x is none of %s", type, d88::mediaNames());
        unknown.mended = mendable;
        return {unknown};
    }
    MediaFit fit = mediaFit(*kind, g);
    if (fit.holds()) return {};
    std::string exceeded;
    char piece[64];
    if (fit.cylinders) {
        std::snprintf(piece, sizeof piece, "%d cylinders (at most %d)", g.cylinders, kind->maxCylinders);
        exceeded += piece;
    }
    if (fit.heads) {
        std::snprintf(piece, sizeof piece, "%s%d heads (at most %d)", exceeded.empty() ? "" : ", ", g.heads, kind->heads);
        exceeded += piece;
    }
    if (fit.trackBytes) {
        std::snprintf(piece, sizeof piece, "%s%d bytes a track (at most %d)", exceeded.empty() ? "" : ", ",
                      g.maxTrackBytes, kDoubleDensityTrackBytes);
        exceeded += piece;
    }
    return {Warning{WarningCode::kMediaMismatch, std::string("media ") + kind->name + " does not fit " + exceeded, mendable}};
}

// Unformatted tracks after the last formatted one are how the disk was
// written, not damage.
void markTrailingTracks(std::vector<TrackFacts>& tracks) {
    std::size_t end = tracks.size();
    while (end > 0 && tracks[end - 1].unformatted) --end;
    if (end == 0) return;  // a disk with no formatted track: each one is worth a word
    for (std::size_t i = end; i < tracks.size(); ++i) {
        tracks[i].trailing = true;
        tracks[i].warnings.erase(std::remove_if(tracks[i].warnings.begin(), tracks[i].warnings.end(),
                                                [](const Warning& w) { return w.code == WarningCode::kUnformatted; }),
                                 tracks[i].warnings.end());
    }
}

}  // namespace

bool DiskSurvey::start(d88::DiskImage& image, int disk, DiskFacts* d) {
    *d = DiskFacts{};
    d->index = disk;
    d->readable = image.selectDisk(disk);
    if (!d->readable) return false;
    d->offset = image.diskOffset();
    d->size = image.diskSize();
    d->sizeField = d->size;
    d->media = image.mediaType();
    d->writeProtect = image.writeProtect();
    const d88::MediaKind* kind = d88::mediaKind(d->media);
    d->mediaName = kind != nullptr ? kind->name : nullptr;
    d->name = image.diskName();
    return true;
}

void DiskSurvey::walk(d88::DiskImage& image, long long fileSize, DiskFacts* d) {
    Memory& m = *memory_;
    Context cx{image, fileSize, std::min(fileSize, static_cast<long long>(d->offset) + d->size)};
    d->tableWarnings = tableWarnings(image);
    m.listed.clear();
    for (int track = 0; track < d88::kTrackCount; ++track) {
        m.trackCounts[track] = image.recordCount(track);
        if (m.trackCounts[track] == 0) continue;
        TrackFacts t{};
        t.index = track;
        walkTrack(cx, m, track, &t);
        d->tracks.push_back(std::move(t));
    }
    markTrailingTracks(d->tracks);
    d->geometry = geometryOf(d->tracks);
    d->mediaWarnings = mediaWarnings(d->media, d->geometry);
}

bool DiskSurvey::survey(d88::DiskImage& image, int disk, DiskFacts* facts) {
    if (!start(image, disk, facts)) return false;
    walk(image, image.fileSize(), facts);
    return true;
}

bool DiskSurvey::surveyForRepair(d88::DiskImage& image, int disk, DiskFacts* facts) {
    if (!start(image, disk, facts)) return false;
    if (facts->size < d88::kDiskHeaderSize) {
        long long rest = std::min<long long>(image.fileSize() - facts->offset, INT32_MAX);
        facts->size = static_cast<int>(std::max<long long>(rest, d88::kDiskHeaderSize));
        image.assumeDiskSize(facts->size);
    }
    walk(image, image.fileSize(), facts);
    return true;
}

int disksPastTheLast(d88::DiskImage& image, int cap) {
    int disks = image.diskCount();
    if (disks < d88::kMaxDisks || !image.selectDisk(disks - 1) || image.diskSize() <= 0) return 0;
    long long position = image.diskOffset() + image.diskSize();
    int more = 0;
    std::uint8_t header[d88::kDiskHeaderSize];
    // As the reader's scan goes: a whole header, then on by its size.
    while (more < cap && position <= INT32_MAX &&
           image.readFileBytes(position, header, d88::kDiskHeaderSize) == d88::kDiskHeaderSize) {
        ++more;
        std::int32_t size = d88::readLe32(header + d88::kDiskSizeOffset);
        if (size <= 0) break;
        position += size;
    }
    return more;
}

std::string disksPastWords(int more, int cap) {
    return std::to_string(more) + (more >= cap ? " or more disks" : more == 1 ? " disk" : " disks") + " past the " +
           std::to_string(d88::kMaxDisks) + "th not read";
}

}  // namespace d88rules
