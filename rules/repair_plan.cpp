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
    if (kind == nullptr) return "the byte names none of 2D, 2DD, 2HD, 1D, 1DD";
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

}  // namespace

bool planRepair(d88::DiskImage& image, const DiskFacts& disk, long long trailing, RepairPlan* plan) {
    RepairPlan& p = *plan;
    p = RepairPlan{};
    p.media = disk.media;
    long long offset = disk.offset;
    bool fileEndsFirst = image.fileSize() < offset + disk.size;
    long long diskEnd = std::min<long long>(image.fileSize(), offset + disk.size);
    long long inFile = diskEnd - offset;
    auto change = [&p](const std::string& line) {
        p.changes.push_back(line);
        p.rewrite = true;
    };

    // Lines of the tracks, said after the table's own.
    std::vector<std::string> trackLines;
    auto trackChange = [&p, &trackLines](const std::string& line) {
        trackLines.push_back(line);
        p.rewrite = true;
    };
    // The tracks as written, for the medium that holds them.
    GeometryTally written;
    std::vector<RecordHeader> writtenRecords;
    std::vector<int> pairCounts(256 * 256);

    std::vector<bool> blank(d88::kTrackCount, false);
    std::vector<RecordHeader> headers;
    std::vector<int> at;
    for (int t = 0; t < d88::kTrackCount; ++t) {
        std::int32_t entry = image.trackTableEntry(t);
        if (entry == 0) continue;
        WarningCode quirk;
        if (entryQuirk(entry, disk.size, &quirk)) {
            trackChange(formatted(quirk == WarningCode::kTrackInHeader
                                  ? "track %d's entry 0x%08x points inside the disk header: cleared"
                                  : "track %d's entry 0x%08x lies past the disk's end: cleared",
                              t, static_cast<unsigned>(entry)));
            continue;
        }
        RepairTrack track{t, t, image.recordCount(t), {}, -1, -1, 0};
        if (track.walk == 0) {
            // The end of the disk or a header that does not fit there: a blank track.
            if (entry == disk.size) {
                blank[static_cast<std::size_t>(t)] = true;
                continue;
            }
            trackChange(formatted(entry >= inFile ? "track %d's entry 0x%08x lies past the end of the file: cleared"
                                              : "track %d's entry 0x%08x reaches no record: cleared",
                              t, static_cast<unsigned>(entry)));
            continue;
        }
        std::string where = formatted("track %d: ", t);
        const TrackFacts* facts = trackFacts(disk, t);
        if (facts != nullptr)
            for (const Warning& w : facts->warnings)
                if (w.code == WarningCode::kTrackOverlap) trackChange(where + w.message + ": written as its own");
        headers.resize(static_cast<std::size_t>(track.walk));
        int got = image.listRecordHeaders(t, 0, headers.data(), track.walk);
        headers.resize(static_cast<std::size_t>(std::max(got, 0)));
        track.walk = static_cast<int>(headers.size());
        // A walk read again can come out short only where the file failed
        // to read; the writer meets that failure and says it.
        if (headers.empty()) continue;
        at.resize(headers.size());
        for (std::size_t k = 0; k < at.size(); ++k) at[k] = static_cast<int>(k);
        int copies = findCopies(image, t, headers.data(), at.data(), track.walk, diskEnd, &track.copyOf);
        if (copies > 0) {
            std::vector<int> copiesOf(headers.size(), 0);
            for (int of : track.copyOf)
                if (of >= 0) ++copiesOf[static_cast<std::size_t>(of)];
            for (std::size_t k = 0; k < headers.size(); ++k)
                if (copiesOf[k] > 0)
                    trackChange(where + formatted("%d duplicate records of C %02x H %02x R %02x kept once", copiesOf[k] + 1,
                                              headers[k].c, headers[k].h, headers[k].r));
        }
        const RecordHeader& last = headers.back();
        long long room = diskEnd - (last.position + d88::kSectorHeaderSize);
        if (room < last.dataLength && track.copyOf.back() < 0) {
            track.cutLength = static_cast<int>(std::max<long long>(room, 0));
            trackChange(where + formatted("C %02x H %02x R %02x N %02x: data cut off by the end of the %s: length %d -> %d", last.c,
                                      last.h, last.r, last.n, fileEndsFirst ? "file" : "disk", last.dataLength,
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
                trackChange(where + formatted("sector count%s %s -> %d", said.size() > 1 ? "s" : "", old.c_str(), records));
            }
        }
        writtenRecords.clear();
        for (std::size_t k = 0; k < headers.size(); ++k) {
            if (track.copyOf[k] >= 0) continue;
            bool cut = k + 1 == headers.size() && track.cutLength >= 0;
            writtenRecords.push_back(headers[k]);
            if (cut) writtenRecords.back().dataLength = track.cutLength;
            if (track.count >= 0) writtenRecords.back().sectorCount = track.count;
            track.bytes += d88::kSectorHeaderSize + writtenRecords.back().dataLength;
        }
        written.add(trackOfRecords(t, writtenRecords, pairCounts));
        p.tracks.push_back(std::move(track));
    }

    // The medium, judged on the tracks as written: copies, cleared entries
    // and cut data weigh nothing there, and a repaired disk stays as it is.
    const Geometry& geometry = written.geometry;
    if (const d88::MediaKind* held = mediaToHold(disk.media, geometry)) {
        p.media = held->type;
        change("media " + mediaName(disk.media) + " -> " + mediaName(held->type) + ": " + mediaReason(disk.media, geometry));
    }
    // One-head disks at C x 2 go where their readers look: cylinder C at
    // entry C. Judged on the entries the repair keeps, and only where the
    // halved table is read that way too (entries 0, 4, 8 alone would halve
    // to 0, 2, 4: C x 2 again), so that a repaired disk stays as it is.
    std::int32_t kept[d88::kTrackCount] = {}, halved[d88::kTrackCount] = {};
    for (const RepairTrack& t : p.tracks) kept[t.source] = image.trackTableEntry(t.source);
    for (int t = 0; t < d88::kTrackCount; ++t) {
        if (blank[static_cast<std::size_t>(t)]) kept[t] = disk.size;
        if (t % 2 == 0) halved[t / 2] = kept[t];
    }
    const d88::MediaKind* kind = d88::mediaKind(p.media);
    d88::TrackMap map = d88::trackMapOf(kind, kept, disk.size);
    if (map.heads == 1 && map.stride == 2 && d88::trackMapOf(kind, halved, disk.size).stride == 1) {
        change("track table: cylinder C at entry C, not C x 2, as one-head disks are read");
        for (RepairTrack& t : p.tracks) t.entry = t.source / 2;
        for (int t = 0; t < d88::kTrackCount; t += 2) blank[static_cast<std::size_t>(t / 2)] = blank[static_cast<std::size_t>(t)];
        for (int t = d88::kTrackCount / 2; t < d88::kTrackCount; ++t) blank[static_cast<std::size_t>(t)] = false;
    }
    for (std::string& line : trackLines) p.changes.push_back(std::move(line));

    // In entry order, one after another from the header on.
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
        const TrackFacts* facts = trackFacts(disk, t.source);
        if (facts == nullptr) continue;
        // Kept entries lie past the header (entryQuirk clears the others).
        long long start = facts->position - offset;
        bool shares = facts->sameAs >= 0 ||
                      std::any_of(facts->entries.begin(), facts->entries.end(), [](const TrackEntry& e) { return e.shared; });
        if (shares) continue;
        if (start < lastStart && !reordered) {
            change(formatted("tracks written in track order: track %d's records lay before track %d's", t.source, before));
            reordered = true;
        }
        if (start > lastStart) {
            lastStart = start;
            before = t.source;
        }
    }
    p.size = position;
    for (int e = 0; e < d88::kTrackCount; ++e)
        if (blank[static_cast<std::size_t>(e)]) p.entries[e] = static_cast<std::int32_t>(p.size);
    long long unheld = bytesHeldByNoRecord(disk, inFile);
    if (unheld > 0) change(formatted("%lld byte%s that no track's records hold: dropped", unheld, unheld == 1 ? "" : "s"));
    if (trailing > 0) p.changes.push_back(formatted("%lld byte%s after the last disk: dropped", trailing, trailing == 1 ? "" : "s"));
    if (p.size != disk.size)
        change(formatted("size field 0x%08x -> 0x%08llx", static_cast<unsigned>(disk.size), static_cast<unsigned long long>(p.size)));
    return true;
}

}  // namespace d88rules
