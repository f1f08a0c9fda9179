#include "repair_plan.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "disk_survey.h"
#include <d88/d88_disk.h>
#include <d88/file_kind.h>

namespace d88rules {

namespace {

using d88::RecordHeader;

std::string mediaName(int type) {
    const d88::MediaKind* kind = d88::mediaKind(type);
    return formatted("0x%02x (%s)", type, kind != nullptr ? kind->name : "none");
}

// Why the declared medium cannot hold the tracks, as the tracks say it.
std::string mediaReason(int declared, const Geometry& g) {
    const d88::MediaKind* kind = d88::mediaKind(declared);
    if (kind == nullptr) return std::string("the byte names none of ") + d88::mediaNames();
    MediaFit fit = mediaFit(*kind, g);
    std::string out;
    auto add = [&out](const std::string& piece) { out += (out.empty() ? "" : ", ") + piece; };
    if (fit.cylinders) add(formatted("%d cylinders", g.cylinders));
    if (fit.heads) add(formatted("%d heads", g.heads));
    if (fit.trackBytes)
        add(g.longestLength > 0 ? formatted("track %d holds %d records of %d bytes", g.longestTrack, g.longestRecords, g.longestLength)
                                : formatted("track %d holds %d bytes", g.longestTrack, g.maxTrackBytes));
    return out;
}

const TrackFacts* trackFacts(const DiskFacts& disk, int track) {
    for (const TrackFacts& t : disk.tracks)
        if (t.index == track) return &t;
    return nullptr;
}

// The bytes of the disk in the file that no record of a track holds, past
// its header.
long long bytesHeldByNoRecord(const DiskFacts& disk, long long inFile) {
    std::vector<std::pair<long long, long long>> held;
    held.emplace_back(0, std::min<long long>(d88::kDiskHeaderSize, inFile));
    for (const TrackFacts& t : disk.tracks)
        for (const TrackEntry& entry : t.entries) {
            if (entry.shared) continue;
            const RecordHeader& r = entry.record.header;
            long long from = r.position - disk.offset;
            held.emplace_back(from, std::min(inFile, from + d88::kSectorHeaderSize + r.dataLength));
        }
    std::sort(held.begin(), held.end());
    long long covered = 0, reach = 0;
    for (const auto& [from, to] : held) {
        long long start = std::max(from, reach);
        if (to > start) covered += to - start;
        reach = std::max(reach, to);
    }
    return inFile - covered;
}

// What the steps of a plan share.
struct Planning {
    Planning(d88::DiskImage& i, const DiskFacts& d, RepairPlan& plan)
        : image(i), disk(d), p(plan), diskEnd(std::min(i.fileSize(), static_cast<long long>(d.offset) + d.size)),
          inFile(diskEnd - d.offset), fileEndsFirst(i.fileSize() < static_cast<long long>(d.offset) + d.size) {}

    d88::DiskImage& image;
    const DiskFacts& disk;
    RepairPlan& p;
    long long diskEnd, inFile;  // the disk's end in the file, and its bytes there
    bool fileEndsFirst;
    std::vector<std::string> trackLines;  // said after the table's own
    std::vector<bool> blank = std::vector<bool>(d88::kTrackCount, false);  // entries at the disk's end: blank tracks
    GeometryTally written;    // the tracks as written, for the medium that holds them
    std::vector<RecordHeader> writtenRecords;
    std::vector<int> pairCounts = std::vector<int>(256 * 256);
    std::vector<RecordHeader> headers;
    std::vector<int> at;

    void change(const std::string& line) {
        p.changes.push_back(line);
        p.rewrite = true;
    }
    void trackChange(const std::string& line) {
        trackLines.push_back(line);
        p.rewrite = true;
    }
};

// The entry's track as written, into the plan; false where it is written
// as none (an entry cleared or a blank track).
bool planTrack(Planning& g, int t, std::int32_t entry, RepairTrack* out) {
    const DiskFacts& disk = g.disk;
    WarningCode quirk;
    if (entryQuirk(entry, disk.size, &quirk)) {
        g.trackChange(formatted(quirk == WarningCode::kTrackInHeader
                                    ? "track %d's entry 0x%08x points inside the disk header: cleared"
                                    : "track %d's entry 0x%08x lies past the disk's end: cleared",
                                t, static_cast<unsigned>(entry)));
        return false;
    }
    RepairTrack track{t, t, g.image.recordCount(t), {}, -1, -1, 0};
    if (track.walk == 0) {
        // The end of the disk or a header that does not fit there: a blank track.
        if (entry == disk.size) {
            g.blank[static_cast<std::size_t>(t)] = true;
            return false;
        }
        g.trackChange(formatted(entry >= g.inFile ? "track %d's entry 0x%08x lies past the end of the file: cleared"
                                                  : "track %d's entry 0x%08x reaches no record: cleared",
                                t, static_cast<unsigned>(entry)));
        return false;
    }
    std::string where = formatted("track %d: ", t);
    const TrackFacts* facts = trackFacts(disk, t);
    if (facts != nullptr)
        for (const Warning& w : facts->warnings)
            if (w.code == WarningCode::kTrackOverlap) g.trackChange(where + w.message + ": written as its own");
    std::vector<RecordHeader>& headers = g.headers;
    headers.resize(static_cast<std::size_t>(track.walk));
    int got = g.image.listRecordHeaders(t, 0, headers.data(), track.walk);
    headers.resize(static_cast<std::size_t>(std::max(got, 0)));
    track.walk = static_cast<int>(headers.size());
    // A walk read again can come out short only where the file failed
    // to read; the writer meets that failure and says it.
    if (headers.empty()) return false;
    g.at.resize(headers.size());
    for (std::size_t k = 0; k < g.at.size(); ++k) g.at[k] = static_cast<int>(k);
    int copies = findCopies(g.image, t, headers.data(), g.at.data(), track.walk, g.diskEnd, &track.copyOf);
    if (copies > 0) {
        std::vector<int> copiesOf(headers.size(), 0);
        for (int of : track.copyOf)
            if (of >= 0) ++copiesOf[static_cast<std::size_t>(of)];
        for (std::size_t k = 0; k < headers.size(); ++k)
            if (copiesOf[k] > 0)
                g.trackChange(where + formatted("%d duplicate records of C %02x H %02x R %02x kept once", copiesOf[k] + 1,
                                                headers[k].c, headers[k].h, headers[k].r));
    }
    const RecordHeader& last = headers.back();
    long long room = g.diskEnd - (last.position + d88::kSectorHeaderSize);
    if (room < last.dataLength && track.copyOf.back() < 0) {
        track.cutLength = static_cast<int>(std::max<long long>(room, 0));
        g.trackChange(where + formatted("C %02x H %02x R %02x N %02x: data cut off by the end of the %s: length %d -> %d",
                                        last.c, last.h, last.r, last.n, g.fileEndsFirst ? "file" : "disk", last.dataLength,
                                        track.cutLength));
    }
    int records = track.walk - copies;
    // An unformatted track's one record keeps its count of 0.
    bool unformatted = track.walk == 1 && last.sectorCount == 0 && last.dataLength == 0;
    if (!unformatted) {
        track.count = records;
        std::vector<int> said;
        for (std::size_t k = 0; k < headers.size(); ++k)
            if (track.copyOf[k] < 0 && std::find(said.begin(), said.end(), headers[k].sectorCount) == said.end())
                said.push_back(headers[k].sectorCount);
        if (said.size() > 1 || said[0] != records) {
            std::string old;
            for (std::size_t i = 0; i < said.size() && i < 4; ++i) old += (i > 0 ? ", " : "") + std::to_string(said[i]);
            if (said.size() > 4) old += ", ...";
            g.trackChange(where + formatted("sector count%s %s -> %d", said.size() > 1 ? "s" : "", old.c_str(), records));
        }
    }
    g.writtenRecords.clear();
    for (std::size_t k = 0; k < headers.size(); ++k) {
        if (track.copyOf[k] >= 0) continue;
        bool cut = k + 1 == headers.size() && track.cutLength >= 0;
        g.writtenRecords.push_back(headers[k]);
        if (cut) g.writtenRecords.back().dataLength = track.cutLength;
        if (track.count >= 0) g.writtenRecords.back().sectorCount = track.count;
        track.bytes += d88::kSectorHeaderSize + g.writtenRecords.back().dataLength;
    }
    g.written.add(trackOfRecords(t, g.writtenRecords, g.pairCounts));
    *out = std::move(track);
    return true;
}

// The medium, judged on the tracks as written: copies, cleared entries
// and cut data weigh nothing there, and a repaired disk stays as it is.
void planMedia(Planning& g) {
    const Geometry& geometry = g.written.geometry;
    const d88::MediaKind* held = mediaToHold(g.disk.media, geometry);
    if (held == nullptr) return;
    g.p.media = held->type;
    g.change("media " + mediaName(g.disk.media) + " -> " + mediaName(held->type) + ": " + mediaReason(g.disk.media, geometry));
}

// One-head disks at C x 2 go where their readers look: cylinder C at
// entry C. Judged on the entries the repair keeps, and only where the
// halved table is read that way too (entries 0, 4, 8 alone would halve
// to 0, 2, 4: C x 2 again), so that a repaired disk stays as it is.
void planTable(Planning& g) {
    RepairPlan& p = g.p;
    long long size = g.disk.size;
    std::int32_t kept[d88::kTrackCount] = {}, halved[d88::kTrackCount] = {};
    for (const RepairTrack& t : p.tracks) kept[t.source] = g.image.trackTableEntry(t.source);
    for (int t = 0; t < d88::kTrackCount; ++t) {
        if (g.blank[static_cast<std::size_t>(t)]) kept[t] = static_cast<std::int32_t>(size);
        if (t % 2 == 0) halved[t / 2] = kept[t];
    }
    const d88::MediaKind* kind = d88::mediaKind(p.media);
    d88::TrackMap map = d88::trackMapOf(kind, kept, size);
    if (map.heads != 1 || map.stride != 2 || d88::trackMapOf(kind, halved, size).stride != 1) return;
    g.change("track table: cylinder C at entry C, not C x 2, as one-head disks are read");
    for (RepairTrack& t : p.tracks) t.entry = t.source / 2;
    for (int t = 0; t < d88::kTrackCount; t += 2) g.blank[static_cast<std::size_t>(t / 2)] = g.blank[static_cast<std::size_t>(t)];
    for (int t = d88::kTrackCount / 2; t < d88::kTrackCount; ++t) g.blank[static_cast<std::size_t>(t)] = false;
}

// The tracks in entry order, one after another from the header on; false
// when they would pass what a size field holds.
bool planOrder(Planning& g) {
    RepairPlan& p = g.p;
    long long position = d88::kDiskHeaderSize;
    // Tracks that share records were said to above; of the others, the
    // first that lay before one written before it.
    int before = -1;
    long long lastStart = -1;
    bool reordered = false;
    for (const RepairTrack& t : p.tracks) {
        p.entries[t.entry] = static_cast<std::int32_t>(position);
        position += t.bytes;
        if (position > INT32_MAX) return false;
        const TrackFacts* facts = trackFacts(g.disk, t.source);
        if (facts == nullptr) continue;
        // Kept entries lie past the header (entryQuirk clears the others).
        long long start = facts->position - g.disk.offset;
        bool shares = facts->sameAs >= 0 ||
                      std::any_of(facts->entries.begin(), facts->entries.end(), [](const TrackEntry& e) { return e.shared; });
        if (shares) continue;
        if (start < lastStart && !reordered) {
            g.change(formatted("tracks written in track order: track %d's records lay before track %d's", t.source, before));
            reordered = true;
        }
        if (start > lastStart) {
            lastStart = start;
            before = t.source;
        }
    }
    p.size = position;
    return true;
}

// Blank tracks at the end, what is dropped, and the size field.
void planSizes(Planning& g, long long trailing) {
    RepairPlan& p = g.p;
    for (int e = 0; e < d88::kTrackCount; ++e)
        if (g.blank[static_cast<std::size_t>(e)]) p.entries[e] = static_cast<std::int32_t>(p.size);
    long long unheld = bytesHeldByNoRecord(g.disk, g.inFile);
    if (unheld > 0) g.change(formatted("%lld byte%s that no track's records hold: dropped", unheld, unheld == 1 ? "" : "s"));
    if (trailing > 0) p.changes.push_back(formatted("%lld byte%s after the last disk: dropped", trailing, trailing == 1 ? "" : "s"));
    if (p.size != g.disk.sizeField)
        g.change(formatted("size field 0x%08x -> 0x%08llx", static_cast<unsigned>(g.disk.sizeField),
                           static_cast<unsigned long long>(p.size)));
}

}  // namespace

bool planRepair(d88::DiskImage& image, const DiskFacts& disk, long long trailing, RepairPlan* plan) {
    RepairPlan& p = *plan;
    p = RepairPlan{};
    p.media = disk.media;
    Planning g(image, disk, p);
    for (int t = 0; t < d88::kTrackCount; ++t) {
        std::int32_t entry = image.trackTableEntry(t);
        RepairTrack track{};
        if (entry != 0 && planTrack(g, t, entry, &track)) p.tracks.push_back(std::move(track));
    }
    planMedia(g);
    planTable(g);
    for (std::string& line : g.trackLines) p.changes.push_back(std::move(line));
    if (!planOrder(g)) return false;
    planSizes(g, trailing);
    return true;
}

}  // namespace d88rules
