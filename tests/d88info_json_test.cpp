// d88info's JSON, read with a JSON parser, and its checksums against what
// d88x really writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "d88info_support.h"
#include "disk_a_image.h"
#include "reference_digests.h"
#include <d88/disk_image.h>

using namespace d88test;
using nlohmann::json;

namespace {

// The codes of a JSON warnings array, in order.
std::vector<std::string> codes(const json& warnings) {
    // Each entry must hold a string "code": at() throws when the key is absent and get throws when
    // the value is not a string, and either fails the test that called.
    std::vector<std::string> out;
    for (const json& w : warnings) out.push_back(w.at("code").get<std::string>());
    return out;
}

// Adds the JSON side to D88infoTest. The tests build an image, write it with writeImage, and hand
// the name that returns to jsonOf or straight to run.
class D88infoJsonTest : public D88infoTest {
protected:
    // The one JSON object d88info prints for the image.
    json jsonOf(const std::string& image) {
        // These checks are EXPECTs because gtest's ASSERT macros return without a value, which a
        // function returning json cannot do. A failed run therefore still reaches the parse, which
        // throws if the output is no JSON.
        ProgramRun got = run({D88INFO_PATH, "--json", image});
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(got.err.empty());
        std::string text(got.out.begin(), got.out.end());
        // One object takes one line however many disks it holds, so output for several images can
        // be split at the newlines, as the test of an image that cannot be opened does.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line";
        return json::parse(text);
    }
};

// Sizes and offsets are compared as JSON numbers, checksums as lower-case hex strings. Lists of
// codes are compared whole, so an extra warning or another order fails too.
TEST_F(D88infoJsonTest, JsonHoldsWhatTheTextShows) {
    json real = jsonOf(writeImage(realWorldDisks()));
    EXPECT_EQ(real.at("path"), "image.d88");
    EXPECT_EQ(real.at("size"), 29020);
    EXPECT_EQ(real.at("crc32"), "cc1fa2f0");
    EXPECT_EQ(real.at("sha1"), "8badf8aa8e6cb3b3eacd1b996cd7c5e4694347d0");
    EXPECT_EQ(codes(real.at("warnings")), std::vector<std::string>({"truncated"}));
    // Whether a warning is damage to the data comes with it, from the table of warnings.
    EXPECT_EQ(real.at("warnings").at(0).at("damage"), true);
    const json& hd = real.at("disks").at(0);
    EXPECT_EQ(hd.at("index"), 0);
    EXPECT_EQ(hd.at("offset"), 0);
    // 0x5260 is 21,088 of the image's 29,020 bytes; the size is this disk's alone.
    EXPECT_EQ(hd.at("size"), 0x5260);
    EXPECT_EQ(hd.at("media"), 0);
    EXPECT_EQ(hd.at("write_protect"), 0x10);
    EXPECT_EQ(hd.at("name_hex"), "4844204153203244");
    EXPECT_EQ(hd.at("crc32"), "6b54915b");
    EXPECT_EQ(hd.at("sha1"), "3d3f9e47bf5175e594860e92c21e30982fb0d84c");
    EXPECT_EQ(hd.at("disk_a"), false);
    // The reason stands beside disk_a and is null once disk_a is true, as the damaged image shows
    // further down.
    EXPECT_EQ(hd.at("not_disk_a"), "no_identification_sector");
    EXPECT_EQ(real.at("disks").at(1).at("not_disk_a"), "identification_differs");
    EXPECT_EQ(hd.at("name"), "HD AS 2D");
    // A disk that is not a disk A has null for its files, not an empty list.
    EXPECT_TRUE(hd.at("files").is_null());
    EXPECT_EQ(codes(hd.at("warnings")), std::vector<std::string>({"track_in_header", "track_past_end", "media_mismatch"}));
    EXPECT_EQ(hd.at("warnings").at(0).at("damage"), false);
    // The index is the track's own number, not its place in the list: track 6 is not listed, so
    // the seventh entry is track 7.
    struct TrackWant {
        int index, count;
        json sameAs;
        std::vector<std::string> warnings;
        // Left empty, it only asks for as many records as count says. Set, the value must match
        // exactly, and a JSON null counts as set: track 4 repeats track 2 and has null for its
        // records. Track 7's two stretches add up to its count: 5 from track 1, records 3 to 7,
        // and 3 from track 2, records 0 to 2.
        std::optional<json> records;  // when not a list of records of its own
    } tracks[] = {
        {0, 26, nullptr, {}, {}}, {1, 8, nullptr, {}, {}}, {2, 8, nullptr, {}, {}}, {3, 1, nullptr, {"unformatted"}, {}},
        // A track whose walk is another's refers to it; one that runs over
        // two tracks' records refers to each stretch.
        {4, 8, 2, {"track_overlap"}, json(nullptr)},
        {5, 1, nullptr, {"unformatted"}, {}},
        {7, 8, nullptr, {"track_overlap"},
         json::parse(R"([{"same_as":1,"first":3,"count":5},{"same_as":2,"first":0,"count":3}])")},
    };
    // Must stop the test on a mismatch, since the loop below indexes the JSON list by the table's
    // size.
    ASSERT_EQ(hd.at("tracks").size(), std::size(tracks));
    for (std::size_t i = 0; i < std::size(tracks); ++i) {
        SCOPED_TRACE(tracks[i].index);
        const json& track = hd.at("tracks").at(i);
        EXPECT_EQ(track.at("index"), tracks[i].index);
        EXPECT_EQ(track.at("count"), tracks[i].count);
        if (tracks[i].records) EXPECT_EQ(track.at("records"), *tracks[i].records);
        else EXPECT_EQ(track.at("records").size(), static_cast<std::size_t>(tracks[i].count));
        EXPECT_EQ(track.at("same_as"), tracks[i].sameAs);
        EXPECT_EQ(codes(track.at("warnings")), tracks[i].warnings);
    }
    // The position is that of the record's 16-byte header, not of its data. Track 0 begins at 688,
    // past the disk header, and its first record takes 16 + 128 bytes: 688 + 144 = 832.
    EXPECT_EQ(hd.at("tracks").at(0).at("records").at(1),
              json::parse(R"({"c":0,"h":0,"r":2,"n":0,"count":26,"length":128,"density":64,"deleted":0,"status":0,
                              "position":832,"deleted_data":false,"cut_off":false,"faults":[]})"));
    const json& cut = real.at("disks").at(1);
    // The record that the end of the image cuts is still listed and counted; only the last of the
    // 11 has cut_off set.
    EXPECT_EQ(cut.at("tracks").at(1).at("records").size(), 11u);
    EXPECT_EQ(cut.at("tracks").at(1).at("records").at(9).at("cut_off"), false);
    EXPECT_EQ(cut.at("tracks").at(1).at("records").at(10).at("cut_off"), true);
    EXPECT_EQ(codes(cut.at("tracks").at(1).at("warnings")), std::vector<std::string>({"track_cut_off"}));

    json damaged = jsonOf(writeImage(damagedDiskA()));
    const json& a = damaged.at("disks").at(0);
    EXPECT_EQ(a.at("disk_a"), true);
    EXPECT_TRUE(a.at("not_disk_a").is_null());
    EXPECT_TRUE(damaged.at("warnings").empty());
    // The status is given as the raw number; the same record's faults, checked below, put it into
    // words.
    EXPECT_EQ(a.at("tracks").at(3).at("records").at(1).at("status"), 0xA0);
    // Tracks 9 and 10 list no record.
    const json& track11 = a.at("tracks").at(9);
    // Makes sure that place 9 in the list really is track 11 before its records are judged.
    ASSERT_EQ(track11.at("index"), 11);
    EXPECT_EQ(a.at("tracks").at(3).at("records").at(1).at("faults"), json::parse(R"(["ID CRC error"])"));
    EXPECT_EQ(a.at("tracks").at(5).at("records").at(13).at("faults"), json::parse(R"(["data CRC error"])"));
    // Deleted data is a flag of its own and no fault, so the list of faults stays empty.
    EXPECT_EQ(track11.at("records").at(1).at("deleted_data"), true);
    EXPECT_EQ(track11.at("records").at(1).at("faults"), json::array());
    EXPECT_EQ(codes(a.at("tracks").at(3).at("warnings")), std::vector<std::string>({"crc_error"}));
    // A null breakAt means the file's sectors were followed without a break. The state does not
    // follow from that alone: MUS03 is not written, yet has neither a break nor a warning.
    struct FileWant {
        const char* name;
        const char* state;
        json breakAt, zerosFrom;
        std::vector<std::string> warnings;
    } files[] = {
        {"PROG", "zero_filled", {{"track", 5}, {"c", 2}, {"h", 1}, {"r", 5}, {"reason", "missing"}, {"kept", 0}}, 0x3400,
         {"file_incomplete", "crc_error"}},
        {"VOICE1", "complete", nullptr, nullptr, {"deleted_data"}},
        {"VOICE2", "not_written", {{"track", 11}, {"c", 5}, {"h", 1}, {"r", 11}, {"reason", "short"}, {"kept", 0}}, nullptr,
         {"file_not_written"}},
        {"MUS00", "complete", nullptr, nullptr, {}},
        {"MUS01", "complete", nullptr, nullptr, {"crc_error"}},
        {"MUS02", "zero_filled", {{"track", 11}, {"c", 5}, {"h", 1}, {"r", 13}, {"reason", "short"}, {"kept", 200}}, 0x1C8,
         {"file_incomplete"}},
        {"MUS03", "not_written", nullptr, nullptr, {}},
    };
    // The table covers the first seven of the 19 files, in the order they are listed.
    ASSERT_EQ(a.at("files").size(), 19u);
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i].name);
        const json& file = a.at("files").at(i);
        EXPECT_EQ(file.at("name"), files[i].name);
        EXPECT_EQ(file.at("state"), files[i].state);
        EXPECT_EQ(file.at("break"), files[i].breakAt);
        EXPECT_EQ(file.at("zeros_from"), files[i].zerosFrom);
        EXPECT_EQ(codes(file.at("warnings")), files[i].warnings);
    }
    // The run: where each whole sector of the file came from.
    const json& mus02 = a.at("files").at(5).at("run");
    // Each entry is track, C, H, R. MUS02 has one whole sector, R 12, and then 200 bytes kept of R
    // 13, where it breaks. The partial sector is not in the run, but it counts for zeros_from: 256
    // + 200 = 456 = 0x1C8.
    EXPECT_EQ(mus02, json::parse("[[11,5,1,12]]"));
    // 0x3400 / 256 is 52 whole sectors before PROG breaks, so the run ends where the zeros begin.
    EXPECT_EQ(a.at("files").at(0).at("run").size(), 0x3400u / 256);
    // Sector 16 of the file opens track 3. At 16 sectors a track, sector 48 opens track 5 and
    // sector 52 is its R 5, the very one PROG's break calls missing.
    EXPECT_EQ(a.at("files").at(0).at("run").at(16), json::parse("[3,1,1,1]"));
}

// The file checksums are those of the bytes d88x really writes, and null
// for each file it does not write.
TEST_F(D88infoJsonTest, FileChecksumsAreThoseOfWhatD88xWrites) {
    std::string image = writeImage(damagedDiskA());
    TempDir work;
    // d88x works in a directory of its own, so that what lies there afterwards is its output and
    // nothing else. writeImage returns a bare name, hence dir.file for the path.
    ProgramRun extracted = runProgram(D88X_PATH, {D88X_PATH, dir.file(image)}, work.path());
    ASSERT_EQ(extracted.status, 0);
    json info = jsonOf(image);
    int written = 0;
    for (const json& file : info.at("disks").at(0).at("files")) {
        std::string name = file.at("name");
        SCOPED_TRACE(name);
        // Read before the state is looked at, because both branches need the bytes: one wants
        // none, the other compares length and checksums.
        Bytes bytes = readFile(work.file(name));
        if (file.at("state") == "not_written") {
            EXPECT_TRUE(bytes.empty()) << "d88x wrote it";
            EXPECT_TRUE(file.at("crc32").is_null());
            EXPECT_TRUE(file.at("md5").is_null());
            EXPECT_TRUE(file.at("sha1").is_null());
            continue;
        }
        ++written;
        // The length is that of the file as written, so for a zero_filled file it takes in the
        // zeros.
        EXPECT_EQ(file.at("length"), bytes.size());
        EXPECT_EQ(file.at("crc32"), crc32Of(bytes));
        EXPECT_EQ(file.at("md5"), digestOf(bytes, EVP_md5()));
        EXPECT_EQ(file.at("sha1"), digestOf(bytes, EVP_sha1()));
    }
    // Catches what the loop cannot: a file that d88info does not list, or an empty one written
    // under a not_written name, which would read as no bytes above.
    EXPECT_EQ(written, static_cast<int>(listDirectory(work.path()).size()));
}


// Records are listed once a disk; tracks that reach them refer to them.
TEST_F(D88infoJsonTest, SharedRecordsAreReferredTo) {
    Disk disk;
    // Ten records with R 1 to 10 and 128 bytes each, one after another, are all the records on
    // this disk. The five tracks are only different ways into them.
    disk.tracks[0] = fullTrack(0, 0, 1, 10, 0);
    // Every record claims four, so a walk that starts at any of them goes on for four records or
    // to the end of the disk.
    for (Record& r : disk.tracks[0]) r.sectorCount = 4;
    // The offset of a record counted from 0, each taking a 16-byte header and 128 bytes of data:
    // record 6 lies 6 * 144 = 864 bytes past the disk header and has R 7.
    auto at = [](int record) { return static_cast<std::uint32_t>(d88::kDiskHeaderSize + record * (16 + 128)); };
    for (auto [track, record] : {std::pair{0, 6}, {1, 5}, {2, 4}, {3, 6}, {4, 8}})
        disk.forcedTrackOffsets[track] = at(record);
    json info = jsonOf(writeImage(disk.build()));
    const json& tracks = info.at("disks").at(0).at("tracks");
    // Track 1 walks records 5 to 8: R 6 is its own, the next three are track 0's first three.
    // Track 2 walks 4 to 7 and refers to track 1, although two of those three are themselves
    // references there: first and count go by the other track's walk, not by its printed list.
    struct Want {
        const char* what;
        int count;
        json sameAs;
        json records;  // the shared stretches; own records as their R
    } want[] = {
        {"listed", 4, nullptr, json::parse("[7, 8, 9, 10]")},
        {"one record before track 0", 4, nullptr, json::parse(R"([6, {"same_as":0,"first":0,"count":3}])")},
        {"one record before track 1", 4, nullptr, json::parse(R"([5, {"same_as":1,"first":0,"count":3}])")},
        {"the same as track 0", 4, 0, nullptr},
        // The walk ends with the disk.
        {"among track 0's", 2, nullptr, json::parse(R"([{"same_as":0,"first":2,"count":2}])")},
    };
    ASSERT_EQ(tracks.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].what);
        const json& t = tracks.at(i);
        EXPECT_EQ(t.at("count"), want[i].count);
        EXPECT_EQ(t.at("same_as"), want[i].sameAs);
        // A copy, so that own records can be cut down to their R. References have no "r" and stay
        // whole, and the null of a track that is the same as another passes through. Assigning r
        // from its own member works because json's assignment takes its argument by value.
        json records = t.at("records");
        if (records.is_array())
            for (json& r : records)
                if (r.contains("r")) r = r.at("r");
        EXPECT_EQ(records, want[i].records);
    }
}

// Images made so that walks overlap without end: 164 tracks at one run of
// 65,535 records, and 164 tracks each one record before the last over
// such a run. Every mode prints at most 16 bytes a byte of image.
TEST_F(D88infoJsonTest, OutputIsInProportionToTheImage) {
    // The filler has no data, so each record adds only its 16-byte header to the image.
    Record filler;
    filler.c = filler.h = filler.r = 0xFE;
    // The largest count that 16 bits hold. 164 walks of that length come to 10,747,740 records in
    // an image of about 1 MB, so printing each walk in full would break the limit.
    filler.sectorCount = 65535;
    Disk shared, staggered;
    shared.tracks[0].assign(65535, filler);
    // Every other track starts right after the disk header, where track 0's records begin.
    for (int t = 1; t < d88::kTrackCount; ++t) shared.forcedTrackOffsets[t] = d88::kDiskHeaderSize;
    // The 163 extra records give every start a full run: track 0 starts at record 163 and ends
    // exactly at the last record, while track 163 starts at record 0.
    staggered.tracks[0].assign(65535 + d88::kTrackCount - 1, filler);
    for (int t = 0; t < d88::kTrackCount; ++t)
        staggered.forcedTrackOffsets[t] = d88::kDiskHeaderSize + 16 * (d88::kTrackCount - 1 - t);
    for (auto [what, disk] : {std::pair{"shared", &shared}, {"staggered", &staggered}}) {
        SCOPED_TRACE(what);
        Bytes bytes = disk->build();
        std::string image = writeImage(bytes);
        for (const char* mode : {"-v", "--json", "--check"}) {
            SCOPED_TRACE(mode);
            ProgramRun got = run({D88INFO_PATH, mode, image});
            EXPECT_LE(got.out.size(), 16 * bytes.size());
            if (std::string(mode) == "--json") {
                json info = json::parse(got.out);
                const json& tracks = info.at("disks").at(0).at("tracks");
                ASSERT_EQ(tracks.size(), 164u);
                // The count remains that of the whole walk, even where the records are only
                // referred to.
                EXPECT_EQ(tracks.at(163).at("count"), 65535);
            }
        }
    }
}

// A size code past N 7 gives no sector size: the geometry keeps to real ones.
TEST_F(D88infoJsonTest, GeometryTakesOnlyRealSectorSizes) {
    Disk disk;
    disk.tracks[0] = fullTrack(0, 0, 1, 4, 1);
    // The size would be 128 << 10 = 131,072 bytes if the code were taken at its word. The other
    // three records have N 1, 128 << 1 = 256, and they alone set both ends of the range.
    disk.tracks[0][3].n = 10;
    json info = jsonOf(writeImage(disk.build()));
    const json& geometry = info.at("disks").at(0).at("geometry");
    EXPECT_EQ(geometry.at("size_min"), 256);
    EXPECT_EQ(geometry.at("size_max"), 256);
}

TEST_F(D88infoJsonTest, NamesAndPathsAreStrings) {
    Disk named;
    named.name = kShiftJisName;
    Disk bytes;
    bytes.name = "A\x80";
    json info = jsonOf(writeImage(buildImage({named, bytes}), kUtf8Path));
    EXPECT_EQ(info.at("path"), kUtf8Path);
    // The hex form of the path appears only when the path is not valid UTF-8. A disk's name_hex is
    // there either way.
    EXPECT_FALSE(info.contains("path_hex"));
    // The last four bytes, b9 de b0 d1, are half-width kana and stay half-width, U+FF79 to U+FF91,
    // rather than being folded into full-width letters.
    EXPECT_EQ(info.at("disks").at(0).at("name"),
              "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0\xef\xbc\x91 \xef\xbd\xb9\xef\xbe\x9e\xef\xbd\xb0\xef\xbe\x91");
    EXPECT_EQ(info.at("disks").at(0).at("name_hex"), "8351815b8380825020b9deb0d1");
    EXPECT_TRUE(info.at("disks").at(1).at("name").is_null()) << "0x80 is no Shift_JIS";
    EXPECT_EQ(info.at("disks").at(1).at("name_hex"), "4180");

    // The byte FF cannot occur in UTF-8, so the path is read byte by byte: FF becomes U+00FF,
    // which the parser returns as C3 BF. Only path_hex tells this from a file really named with
    // that letter.
    json latin = jsonOf(writeImage(Disk().build(), "\xff.d88"));
    EXPECT_EQ(latin.at("path"), "\xc3\xbf.d88") << "each byte as \\u00NN";
    EXPECT_EQ(latin.at("path_hex"), "ff2e643838");
    json control = jsonOf(writeImage(Disk().build(), "x\xc2\x85\x1b.d88"));
    EXPECT_EQ(control.at("path"), "x\xc2\x85\x1b.d88");
    ProgramRun raw = run({D88INFO_PATH, "--json", "x\xc2\x85\x1b.d88"});
    std::string text(raw.out.begin(), raw.out.end());
    // rfind with position 0 looks only at the start of the text, so this asks whether the line
    // begins so.
    EXPECT_EQ(text.rfind("{\"path\":\"x\\u0085\\u001b.d88\",", 0), 0u) << text;
    // The characters that turn a terminal's line around are written as their
    // code points, in a path that is otherwise UTF-8 as it is.
    const struct {
        const char* label;
        // The path is the bytes given on the command line; written is how they must stand in the
        // output, with each doubled backslash a single one there. The en dash shares its first two
        // bytes, E2 80, with several of the marks, so a match on less than the whole character
        // would show.
        std::string path, written;
    } turning[] = {
        {"left-to-right mark", "a\xe2\x80\x8e.d88", "a\\u200e.d88"},
        {"right-to-left mark", "a\xe2\x80\x8f.d88", "a\\u200f.d88"},
        {"left-to-right embedding", "a\xe2\x80\xaa.d88", "a\\u202a.d88"},
        {"right-to-left override", "\xe6\xbc\xa2\xe2\x80\xaetxt.d88", "\xe6\xbc\xa2\\u202etxt.d88"},
        {"first strong isolate", "a\xe2\x81\xa8.d88", "a\\u2068.d88"},
        {"pop directional isolate", "a\xe2\x81\xa9.d88", "a\\u2069.d88"},
        {"an en dash beside them, as it is", "a\xe2\x80\x93.d88", "a\xe2\x80\x93.d88"},
    };
    for (const auto& row : turning) {
        SCOPED_TRACE(row.label);
        writeImage(Disk().build(), row.path);
        ProgramRun got = run({D88INFO_PATH, "--json", row.path});
        std::string line(got.out.begin(), got.out.end());
        EXPECT_EQ(line.rfind("{\"path\":\"" + row.written + "\",", 0), 0u) << line;
        // Escaped or not, the path must come back byte for byte once parsed.
        EXPECT_EQ(json::parse(line).at("path"), row.path);
    }
}

TEST_F(D88infoJsonTest, AnImageThatCannotBeOpenedHasItsOwnLine) {
    std::string clean = writeImage(Disk().build(), "clean.d88");
    // The missing image comes first, so that the second line shows the run goes on after the
    // failure. The exit status is still 1.
    ProgramRun missing = run({D88INFO_PATH, "--json", "missing\x1b.d88", clean});
    EXPECT_EQ(missing.status, 1);
    std::string lines(missing.out.begin(), missing.out.end());
    std::size_t newline = lines.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // Compared as a whole object, so the line may hold nothing but the path and the error.
    EXPECT_EQ(json::parse(lines.substr(0, newline)),
              json::parse(R"({"path":"missing\u001b.d88","error":"No such file or directory"})"));
    // The rest must be exactly one object: the parser accepts the closing newline but throws on
    // anything more.
    EXPECT_EQ(json::parse(lines.substr(newline + 1)).at("path"), "clean.d88");
}

}  // namespace

namespace {

// Each disk's own file system, as d88fs finds it, in the text, -v and JSON.
TEST_F(D88infoJsonTest, TheDisksOwnFileSystemIsNamed) {
    const std::string real = D88X_REAL_IMAGES;
    // Only an unreadable directory skips the test. Once it is there, an image missing from it
    // fails its case.
    if (access(real.c_str(), R_OK) != 0) GTEST_SKIP() << "no real images at " << real;
    struct Case {
        const char* image;
        std::string line;  // the text's, "" for none
        // nullopt stands for JSON null. The text joins the two with a hyphen, cpm and pc8801
        // becoming cpm-pc8801, while JSON keeps them apart.
        std::optional<std::string> fs, variant;
    } cases[] = {
        {"towns-fputest.d77", "  file system: fat12, 10 files\n", "fat12", std::nullopt},
        {"x68000-blank.d88", "  file system: human68k, 86 files\n", "human68k", std::nullopt},
        {"cpm-pc88.d88", "  file system: cpm-pc8801, 1 file\n", "cpm", "pc8801"},
        {"cpm-pc8001.d88", "  file system: cpm-pc8001, 1 file\n", "cpm", "pc8001"},
        {"cpm-smc777.d88", "  file system: cpm-smc777, 1 file\n", "cpm", "smc777"},
        {"fm77av-demo.d77", "  file system: f-basic, 7 files\n", "f-basic", std::nullopt},
        {"x1-hubasic-2d.d88", "  file system: hu-basic, 2 files\n", "hu-basic", std::nullopt},
        // A formatted disk of no files is its file system's; an empty
        // directory that merely reads as CP/M's names none.
        {"fm7-empty.d77", "  file system: f-basic, no files\n", "f-basic", std::nullopt},
        {"fm7-mousedemo.d77", "", std::nullopt, std::nullopt},
        {"unformatted-2d.d88", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string path = real + "/" + c.image;
        ProgramRun text = run({D88INFO_PATH, path});
        std::string shown(text.out.begin(), text.out.end());
        // The empty line needs a branch of its own, since find of an empty string succeeds on any
        // text.
        if (c.line.empty()) EXPECT_EQ(shown.find("file system:"), std::string::npos) << shown;
        else EXPECT_NE(shown.find(c.line), std::string::npos) << shown;
        EXPECT_TRUE(linesFit(text.out));
        // This variable hides the json type for the rest of the loop body, hence nlohmann::json
        // spelled out below.
        ProgramRun json = run({D88INFO_PATH, "--json", path});
        // On a json that is not const, operator[] yields null for a key that is absent, so the
        // checks below take a missing fs or variant the same as a null one.
        nlohmann::json disk = nlohmann::json::parse(std::string(json.out.begin(), json.out.end()))["disks"][0];
        EXPECT_EQ(disk["fs"].is_null() ? std::nullopt : std::optional<std::string>(disk["fs"].get<std::string>()), c.fs);
        EXPECT_EQ(disk["variant"].is_null() ? std::nullopt : std::optional<std::string>(disk["variant"].get<std::string>()),
                  c.variant);
    }
    // -v says why, wrapped as the rest of the text.
    ProgramRun verbose = run({D88INFO_PATH, "-v", real + "/cpm-pc88.d88"});
    std::string shown(verbose.out.begin(), verbose.out.end());
    // The line breaks and the four-space indent are part of the expected text, so a change of
    // wording or of wrap width shows here.
    EXPECT_NE(shown.find("  file system: cpm-pc8801, 1 file (4 boot tracks, blocks of 2048 bytes, 128\n"
                         "    directory entries (1 in use), 40 cylinders x 2 heads, 16 sectors of 256\n"
                         "    bytes)\n"),
              std::string::npos)
        << shown;
    EXPECT_TRUE(linesFit(verbose.out));
}

}  // namespace
