// d88conv --to hfe: crafted disks converted, and every written track read
// back by a decoder of the test's own (HFE's header, list and halves; the
// sync marks and FM marks in the cells; each CRC) to the records of the
// source disk: IDs, marks, CRC status and bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <boost/crc.hpp>
#include <zlib.h>

#include "crc16.h"
#include "image_builder.h"
#include "conv_lines.h"
#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

using Crc16 = boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false>;

unsigned le16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

struct HfeHeader {
    int cylinders, sides, encoding, bitRate, rpm, interfaceMode, listBlock, writeAllowed, singleStep;
    int track0[2];  // cylinder 0's own encoding on each side, -1 when it has none
};

// A file's header and each cylinder's sides as cells, first in time first.
struct HfeFile {
    HfeHeader header;
    std::vector<std::vector<std::vector<std::uint8_t>>> cells;  // [cylinder][side][cell]
};

::testing::AssertionResult parseHfe(const Bytes& file, HfeFile* out) {
    if (file.size() < 1024 || std::string(file.begin(), file.begin() + 8) != "HXCPICFE" || file[8] != 0)
        return ::testing::AssertionFailure() << "no HFE version 1 header";
    HfeHeader& h = out->header;
    h = HfeHeader{file[9], file[10], file[11], static_cast<int>(le16(file, 12)), static_cast<int>(le16(file, 14)),
                  file[16], static_cast<int>(le16(file, 18)), file[20], file[21],
                  {file[22] == 0x00 ? file[23] : -1, file[24] == 0x00 ? file[25] : -1}};
    for (int side = 0; side < 2; ++side)
        if (file[22 + 2 * side] != 0x00 && (file[22 + 2 * side] != 0xFF || file[23 + 2 * side] != 0xFF))
            return ::testing::AssertionFailure() << "side " << side << ": track 0's encoding neither its own nor unused";
    for (std::size_t i = 26; i < 512; ++i)
        if (file[i] != 0xFF) return ::testing::AssertionFailure() << "header byte " << i << " is not 0xFF";
    out->cells.assign(static_cast<std::size_t>(h.cylinders), {});
    for (int c = 0; c < h.cylinders; ++c) {
        std::size_t entry = static_cast<std::size_t>(h.listBlock) * 512 + 4 * static_cast<std::size_t>(c);
        std::size_t start = le16(file, entry) * 512u, length = le16(file, entry + 2);
        if (start + (length + 511) / 512 * 512 > file.size())
            return ::testing::AssertionFailure() << "cylinder " << c << " past the end of the file";
        for (int side = 0; side < 2; ++side) {
            std::vector<std::uint8_t> cells;
            for (std::size_t i = 0; i < length / 2; ++i) {
                std::uint8_t byte = file[start + i / 256 * 512 + static_cast<std::size_t>(side) * 256 + i % 256];
                for (int bit = 0; bit < 8; ++bit) cells.push_back((byte >> bit) & 1);
            }
            out->cells[static_cast<std::size_t>(c)].push_back(cells);
        }
    }
    return ::testing::AssertionSuccess();
}

// One field as a controller finds it: its mark, where its bytes start, how
// it was encoded.
struct Field {
    bool fm;
    int mark;
    std::size_t at;  // cell of its first byte after the mark
};

// MFM: a data bit in every second cell; FM: every cell doubled, then a
// data bit in every second one.
int cellsPerByte(bool fm) { return fm ? 32 : 16; }

int byteAt(const std::vector<std::uint8_t>& cells, std::size_t at, bool fm) {
    int value = 0;
    int step = fm ? 4 : 2, data = fm ? 2 : 1;
    for (int i = 0; i < 8; ++i) value = (value << 1) | cells[at + static_cast<std::size_t>(i * step + data)];
    return value;
}

// 16 MFM cells as a word, the first in its highest bit.
unsigned cellWord(const std::vector<std::uint8_t>& cells, std::size_t at) {
    unsigned word = 0;
    for (int i = 0; i < 16; ++i) word = (word << 1) | cells[at + static_cast<std::size_t>(i)];
    return word;
}

// True when the 32 cells at are the FM byte with this clock: clock and
// data cells alternating, each a 1 and a 0 or two 0s.
bool fmByteAt(const std::vector<std::uint8_t>& cells, std::size_t at, int value, int clock) {
    for (int i = 0; i < 8; ++i) {
        std::size_t cell = at + static_cast<std::size_t>(4 * i);
        int want[4] = {(clock >> (7 - i)) & 1, 0, (value >> (7 - i)) & 1, 0};
        for (int k = 0; k < 4; ++k)
            if (cells[cell + static_cast<std::size_t>(k)] != want[k]) return false;
    }
    return true;
}

// Every mark on a side: MFM A1 A1 A1 (0x4489 three times) and the mark
// byte after them; FM FE, FB, F8 with clock C7 and FC with clock D7.
std::vector<Field> findFields(const std::vector<std::uint8_t>& cells) {
    std::vector<Field> fields;
    const unsigned kA1 = 0x4489, kC2 = 0x5224;
    for (std::size_t i = 0; i + 64 <= cells.size(); ++i) {
        if (cells[i + 1] == 0) continue;  // both marks' second cell is a 1
        if (cellWord(cells, i) == kA1 && cellWord(cells, i + 16) == kA1 && cellWord(cells, i + 32) == kA1) {
            fields.push_back({false, byteAt(cells, i + 48, false), i + 64});
            i += 63;
        } else if (cellWord(cells, i) == kC2 && cellWord(cells, i + 16) == kC2 &&
                   cellWord(cells, i + 32) == kC2) {
            fields.push_back({false, 0x100 | byteAt(cells, i + 48, false), i + 64});
            i += 63;
        }
    }
    // An FM mark after two bytes of its sync, so that MFM cells never pass for one.
    for (std::size_t i = 64; i + 32 <= cells.size(); ++i) {
        if (!fmByteAt(cells, i - 64, 0x00, 0xFF) || !fmByteAt(cells, i - 32, 0x00, 0xFF)) continue;
        for (int mark : {0xFE, 0xFB, 0xF8, 0xFC})
            if (fmByteAt(cells, i, mark, mark == 0xFC ? 0xD7 : 0xC7)) {
                fields.push_back({true, mark == 0xFC ? 0x1FC : mark, i + 32});
                i += 31;
                break;
            }
    }
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.at < b.at; });
    return fields;
}

Bytes bytesAt(const std::vector<std::uint8_t>& cells, const Field& f, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count && f.at + (i + 1) * cellsPerByte(f.fm) <= cells.size(); ++i)
        out.push_back(static_cast<std::uint8_t>(byteAt(cells, f.at + i * cellsPerByte(f.fm), f.fm)));
    return out;
}

// True when the count bytes after the mark are followed by their CRC.
bool crcMatches(const std::vector<std::uint8_t>& cells, const Field& f, std::size_t count) {
    Bytes bytes = bytesAt(cells, f, count + 2);
    if (bytes.size() < count + 2) return false;
    Crc16 crc;
    if (!f.fm) {
        const std::uint8_t a1[3] = {0xA1, 0xA1, 0xA1};
        crc.process_bytes(a1, 3);
    }
    crc.process_byte(static_cast<std::uint8_t>(f.mark));
    crc.process_bytes(bytes.data(), count);
    return crc.checksum() == ((bytes[count] << 8) | bytes[count + 1]);
}

// A record read back: its ID field, then its data field when one follows
// before the next ID.
struct ReadRecord {
    bool fm;
    std::uint8_t c, h, r, n;
    bool idCrcGood;
    int dataMark;  // 0: none
    Field data;
    std::size_t endCell;
};

std::vector<ReadRecord> readRecords(const std::vector<std::uint8_t>& cells, bool* indexMark) {
    std::vector<Field> fields = findFields(cells);
    std::vector<ReadRecord> records;
    *indexMark = !fields.empty() && fields[0].mark == 0x1FC;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].mark != 0xFE) continue;
        Bytes id = bytesAt(cells, fields[i], 4);
        if (id.size() < 4) continue;
        ReadRecord r{fields[i].fm, id[0], id[1], id[2], id[3], crcMatches(cells, fields[i], 4), 0, {}, 0};
        r.endCell = fields[i].at + 6 * static_cast<std::size_t>(cellsPerByte(r.fm));
        if (i + 1 < fields.size() && (fields[i + 1].mark == 0xFB || fields[i + 1].mark == 0xF8)) {
            r.dataMark = fields[i + 1].mark;
            r.data = fields[i + 1];
        }
        records.push_back(r);
    }
    return records;
}

// The source record a side's record i must be.
void expectRecord(const std::vector<std::uint8_t>& cells, const ReadRecord& got, const Record& want, int revolution) {
    EXPECT_EQ(got.fm, want.density == 0x40);
    EXPECT_EQ(got.c, want.c);
    EXPECT_EQ(got.h, want.h);
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.n, want.n);
    EXPECT_EQ(got.idCrcGood, want.status != 0xA0);
    bool dataWanted = want.status != 0xE0 && want.status != 0xF0;
    // Any deleted byte but 00 marks a record, as d88info reads it.
    int mark = want.deleted != 0 || want.status == 0x10 ? 0xF8 : 0xFB;
    EXPECT_EQ(got.dataMark, dataWanted ? mark : 0);
    if (got.dataMark == 0 || !dataWanted) return;
    EXPECT_TRUE(sameBytes(want.data, bytesAt(cells, got.data, want.data.size())));
    EXPECT_EQ(crcMatches(cells, got.data, want.data.size()), want.status != 0xB0);
    std::size_t end = got.data.at + (want.data.size() + 2) * static_cast<std::size_t>(cellsPerByte(got.fm));
    EXPECT_LE(end, static_cast<std::size_t>(revolution)) << "the record runs past the index";
}

// Every side of the file against the source: cylinder c side s is the
// track at entry c x stride + s (cylinder c / 2 where each is written twice).
void expectTracks(const HfeFile& hfe, const Disk& disk, int stride, bool copies) {
    int revolution = hfe.header.bitRate * 120000 / hfe.header.rpm;
    for (int c = 0; c < hfe.header.cylinders; ++c)
        for (int side = 0; side < hfe.header.sides; ++side) {
            SCOPED_TRACE("cylinder " + std::to_string(c) + " side " + std::to_string(side));
            const std::vector<std::uint8_t>& cells = hfe.cells[static_cast<std::size_t>(c)][static_cast<std::size_t>(side)];
            ASSERT_GE(cells.size(), static_cast<std::size_t>(revolution));
            bool indexMark = false;
            std::vector<ReadRecord> got = readRecords(cells, &indexMark);
            auto source = disk.tracks.find((copies ? c / 2 : c) * stride + side);
            std::vector<Record> want = source == disk.tracks.end() ? std::vector<Record>{} : source->second;
            if (want.size() == 1 && want[0].sectorCount == 0 && want[0].data.empty()) want.clear();  // unformatted
            EXPECT_EQ(indexMark, !want.empty());
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                SCOPED_TRACE("record " + std::to_string(i));
                expectRecord(cells, got[i], want[i], revolution);
            }
        }
}

Disk regularDisk(int cylinders, int heads, int sectors, int n, std::uint8_t media) {
    Disk disk;
    disk.mediaType = media;
    for (int t = 0; t < cylinders * heads; ++t) disk.tracks[t] = fullTrack(t / heads, t % heads, 1, sectors, n);
    return disk;
}

class HfeTest : public ::testing::Test {
protected:
    ProgramRun run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {D88CONV_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramRun got = runProgram(D88CONV_PATH, argv, work.path());
        got.out = sizesChecked(got.out, work.path());
        return got;
    }
    void clear() {
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
    }
    TempDir work;
};

}  // namespace

// The cells' CRC, eight bytes a step, gives Boost's for every length and
// alignment, from any register.
TEST(HfeCrcTest, EightBytesAStepIsBoostsCrc) {
    std::vector<std::uint8_t> bytes(1100);
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const std::size_t lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 256, 1024};
    const std::uint16_t starts[] = {0xFFFF, 0x0000, 0xCDB4, 0x1234};
    for (std::uint16_t start : starts)
        for (std::size_t length : lengths)
            for (std::size_t offset : {0, 1, 3, 5}) {
                SCOPED_TRACE("from " + std::to_string(start) + ", " + std::to_string(length) + " bytes at " + std::to_string(offset));
                boost::crc_optimal<16, 0x1021, 0, 0, false, false> boost(start);
                boost.process_bytes(bytes.data() + offset, length);
                EXPECT_EQ(d88::crc16(start, bytes.data() + offset, length), boost.checksum());
            }
}

TEST_F(HfeTest, TracksReadBackAsTheirRecords) {
    Disk fmTrack0 = regularDisk(40, 2, 16, 1, 0x00);
    fmTrack0.tracks[0] = fullTrack(0, 0, 1, 16, 0);
    for (Record& r : fmTrack0.tracks[0]) r.density = 0x40;
    Disk damaged = regularDisk(4, 2, 16, 1, 0x00);
    damaged.tracks[1][2].deleted = 0x10;
    damaged.tracks[1][7].deleted = 0x01;
    damaged.tracks[1][3].status = 0xA0;
    damaged.tracks[1][4].status = 0xB0;
    damaged.tracks[1][5].status = 0xF0;
    damaged.tracks[1][5].data.clear();
    damaged.tracks[1][6].status = 0xE0;
    damaged.tracks[1][6].data.clear();
    damaged.tracks[2][0].data = pattern(300, 9);  // longer than its N
    damaged.tracks[3][1] = damaged.tracks[3][0];  // one ID twice, other bytes
    damaged.tracks[3][1].data = pattern(256, 11);
    Disk evenEntries = regularDisk(3, 1, 16, 1, 0x30);  // a one-head disk at every other entry
    evenEntries.tracks = {{0, fullTrack(0, 0, 1, 16, 1)}, {2, fullTrack(1, 0, 1, 16, 1)}, {4, fullTrack(2, 0, 1, 16, 1)}};
    Disk protectedDisk = regularDisk(2, 2, 16, 1, 0x00);
    protectedDisk.writeProtect = 0x10;
    Disk unformatted = regularDisk(3, 2, 16, 1, 0x00);
    unformatted.tracks[2] = {Record{}};
    unformatted.tracks[2][0].sectorCount = 0;
    unformatted.tracks.erase(3);
    struct Case {
        const char* what;
        Disk disk;
        std::vector<std::string> options;
        int stride;
        HfeHeader header;
        std::string err;
    } cases[] = {
        {"2D, 40 x 2 x 16 x 256", regularDisk(40, 2, 16, 1, 0x00), {}, 2,
         {40, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"2DD, 80 x 2 x 16 x 256", regularDisk(80, 2, 16, 1, 0x10), {}, 2,
         {80, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"2HD, 77 x 2 x 8 x 1024 at 360 rpm", regularDisk(77, 2, 8, 3, 0x20), {}, 2,
         {77, 2, 0, 500, 360, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"2HD, 80 x 2 x 18 x 512 at 300 rpm", regularDisk(80, 2, 18, 2, 0x20), {}, 2,
         {80, 2, 0, 500, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"another interface mode", regularDisk(77, 2, 8, 3, 0x20), {"--interface", "1"}, 2,
         {77, 2, 0, 500, 360, 1, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"--rate 300: a double-density disk in a drive turning at 360", regularDisk(40, 2, 16, 1, 0x00), {"--rate", "300"}, 2,
         {40, 2, 0, 300, 360, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"a blank 2D disk: its 40 cylinders, unformatted", Disk{}, {}, 2, {40, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"FM track 0 on an MFM disk", fmTrack0, {}, 2, {40, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {2, -1}}, ""},
        {"deleted, CRC errors, no data mark, long and twice", damaged, {}, 2,
         {4, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"single-sided 1D", regularDisk(35, 1, 16, 1, 0x30), {}, 1,
         {35, 1, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"1D at every other entry", evenEntries, {}, 2, {3, 1, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"unformatted and absent tracks: gap alone", unformatted, {}, 2,
         {3, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"write-protected: no writing allowed", protectedDisk, {}, 2, {2, 2, 0, 250, 300, 7, 1, 0x00, 0xFF, {-1, -1}}, ""},
        {"double step: the disk's cylinders, said double-stepped", regularDisk(40, 2, 16, 1, 0x00), {"--double-step"}, 2,
         {40, 2, 0, 250, 300, 7, 1, 0xFF, 0x00, {-1, -1}}, ""},
        {"double step: each cylinder twice, said single-stepped", regularDisk(40, 2, 16, 1, 0x00), {"--double-step=copies"}, 2,
         {80, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"--rpm 360 on a 2D disk", regularDisk(2, 2, 8, 2, 0x00), {"--rpm", "360"}, 2,
         {2, 2, 0, 250, 360, 7, 1, 0xFF, 0xFF, {-1, -1}}, ""},
        {"a 2D byte on 2HD tracks", regularDisk(77, 2, 8, 3, 0x00), {}, 2,
         {77, 2, 0, 500, 360, 7, 1, 0xFF, 0xFF, {-1, -1}},
         "d88conv: disk 0: the media byte says 2D (0x00), but its tracks are a high-density disk's: written at 500 kbit/s and "
         "360 rpm\n"},
        {"a 2HD byte on a 2D disk", regularDisk(40, 2, 16, 1, 0x20), {}, 2,
         {40, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}},
         "d88conv: disk 0: the media byte says 2HD (0x20), but its tracks are a double-density disk's: written at 250 kbit/s "
         "and 300 rpm\n"},
        {"a media byte no writer uses", regularDisk(2, 2, 16, 1, 0x55), {}, 2,
         {2, 2, 0, 250, 300, 7, 1, 0xFF, 0xFF, {-1, -1}},
         "d88conv: disk 1: the media byte 0x55 names no media: written at 250 kbit/s and 300 rpm, as its tracks need\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        // A media byte no writer uses makes no D88 image of a first disk, so that one is the second.
        bool second = c.disk.mediaType == 0x55;
        Bytes image = second ? buildImage({regularDisk(1, 2, 16, 1, 0x00), c.disk}) : c.disk.build();
        ASSERT_TRUE(writeImageFile(work.file("disk.d88"), image));
        std::vector<std::string> args = {"--to", "hfe"};
        if (second) args.insert(args.end(), {"--disk", "1"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("disk.d88");
        ProgramRun got = run(args);
        std::string name = second ? "disk-1.hfe" : "disk.hfe";
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(sameBytes(toBytes((second ? "disk 1 -> " : "disk 0 -> ") + name + "\n"), got.out));
        EXPECT_TRUE(sameBytes(toBytes(c.err), got.err));
        HfeFile hfe;
        ASSERT_TRUE(parseHfe(readFile(work.file(name)), &hfe));
        const HfeHeader& h = hfe.header;
        const HfeHeader& w = c.header;
        EXPECT_EQ(std::vector<int>({h.cylinders, h.sides, h.encoding, h.bitRate, h.rpm, h.interfaceMode, h.listBlock,
                                    h.writeAllowed, h.singleStep, h.track0[0], h.track0[1]}),
                  std::vector<int>({w.cylinders, w.sides, w.encoding, w.bitRate, w.rpm, w.interfaceMode, w.listBlock,
                                    w.writeAllowed, w.singleStep, w.track0[0], w.track0[1]}));
        expectTracks(hfe, c.disk, c.stride, c.options == std::vector<std::string>{"--double-step=copies"});
    }
}

// A host stepping twice a cylinder reads logical cylinder L at head
// position 2L; the emulator halves the position where the file says
// double-stepped (0x00) and takes it as it is where single (0xFF). Both
// double-step forms must put every cylinder's own records there.
TEST_F(HfeTest, DoubleStepFormsPutEachCylinderWhereTheHostSteps) {
    Disk disk = regularDisk(40, 2, 16, 1, 0x00);
    for (const char* form : {"--double-step", "--double-step=copies"}) {
        SCOPED_TRACE(form);
        clear();
        ASSERT_TRUE(writeImageFile(work.file("disk.d88"), disk.build()));
        ASSERT_EQ(run({"--to", "hfe", form, "disk.d88"}).status, 0);
        HfeFile hfe;
        ASSERT_TRUE(parseHfe(readFile(work.file("disk.hfe")), &hfe));
        for (int logical = 0; logical < 40; ++logical) {
            int position = 2 * logical;
            int inFile = hfe.header.singleStep == 0x00 ? position / 2 : position;
            ASSERT_LT(inFile, hfe.header.cylinders);
            for (int side = 0; side < 2; ++side) {
                bool indexMark = false;
                std::vector<ReadRecord> got =
                    readRecords(hfe.cells[static_cast<std::size_t>(inFile)][static_cast<std::size_t>(side)], &indexMark);
                ASSERT_EQ(got.size(), 16u);
                for (const ReadRecord& r : got) EXPECT_EQ(std::vector<int>({r.c, r.h}), std::vector<int>({logical, side}));
            }
        }
    }
}

// A run that will write far more than it reads is said before its files
// are written, with what they will take; --max-output refuses it, and
// allows one within it. One record at cylinder 81 makes an HFE of 82
// cylinders from a disk of a few hundred bytes.
TEST_F(HfeTest, ALargeRunIsSaidBeforeAndRefusedPastMaxOutput) {
    Disk tiny;
    tiny.tracks[162] = fullTrack(81, 0, 1, 1, 1);
    Bytes image = tiny.build();
    ASSERT_TRUE(writeImageFile(work.file("tiny.d88"), image));
    ProgramRun got = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "hfe", "tiny.d88"}, work.path());
    EXPECT_EQ(got.status, 0);
    long long size = static_cast<long long>(readFile(work.file("tiny.hfe")).size());
    ASSERT_GT(size, 64 * static_cast<long long>(image.size()));
    EXPECT_TRUE(sameBytes(toBytes("d88conv: tiny.d88: its files will take about " + std::to_string(size) + " bytes, " +
                                  std::to_string(size / static_cast<long long>(image.size())) +
                                  " times the image (--max-output BYTES refuses such a run)\n"),
                          got.err));
    unlink(work.file("tiny.hfe").c_str());
    ProgramRun refused = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "hfe", "--max-output", "1000000", "tiny.d88"}, work.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(sameBytes(toBytes("d88conv: tiny.d88: its files would take about " + std::to_string(size) +
                                  " bytes, past --max-output 1000000: nothing written\n"),
                          refused.err));
    EXPECT_EQ(listDirectory(work.path()), std::vector<std::string>{"tiny.d88"});
    ProgramRun allowed =
        runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "hfe", "--max-output", std::to_string(size), "tiny.d88"}, work.path());
    EXPECT_EQ(allowed.status, 0);
    EXPECT_EQ(readFile(work.file("tiny.hfe")).size(), static_cast<std::size_t>(size));
    // A run of the size of what it reads says nothing.
    ASSERT_TRUE(writeImageFile(work.file("plain.d88"), regularDisk(80, 2, 16, 1, 0x00).build()));
    ProgramRun plain = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "hfe", "plain.d88"}, work.path());
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(plain.err.empty());
}

// What is refused: a track no revolution holds, with the track named and
// no file; options that make no sense. The other disks are still written.
TEST_F(HfeTest, RefusalsNameTheTrackAndWriteNothing) {
    Disk overlong = regularDisk(40, 2, 16, 1, 0x00);
    overlong.tracks[3] = fullTrack(1, 1, 1, 7, 3);
    Disk crowded = regularDisk(2, 2, 16, 1, 0x00);
    crowded.tracks[1].assign(600, Record{});
    Disk far = regularDisk(2, 1, 16, 1, 0x30);
    far.tracks[130] = fullTrack(130, 0, 1, 16, 1);
    const std::string usage = std::string("Usage: ") + D88CONV_PATH +
                              " --to d88|raw|hfe [--repair] [--disk N]... [--double-step[=copies]] [--rpm 300|360] "
                              "[--rate 250|300|500] [--interface N] [--geometry C,H,S,SIZE [--first-sector R]] [--max-output BYTES] [-o FILE] IMAGE...\n";
    struct Case {
        const char* what;
        std::vector<Disk> disks;
        std::vector<std::string> args;  // the image's name last
        int status;
        std::string out, err;
        std::vector<std::string> written;
    } cases[] = {
        {"one overlong track on a 2D disk", {overlong}, {"--to", "hfe"}, 1, "",
         "d88conv: disk 0: track 3 (C 01 H 01): does not fit one revolution at 250 kbit/s and 300 rpm: its 7 records need "
         "124416 cells with the smallest gaps, a revolution has 100000; d88conv --to d88 --repair gives it the media byte 2HD "
         "(0x20), at whose 500 kbit/s it fits\n",
         {}},
        {"more records than any revolution holds", {crowded}, {"--to", "hfe"}, 1, "",
         "d88conv: disk 0: track 1 (C 00 H 01): 600 records do not fit one revolution at any rate\n", {}},
        {"18 x 512 at 360 rpm", {regularDisk(2, 2, 18, 2, 0x20)}, {"--to", "hfe", "--rpm", "360"}, 1, "",
         "d88conv: disk 0: track 0 (C 00 H 00): does not fit one revolution at 500 kbit/s and 360 rpm: its 18 records "
         "need 168800 cells with the smallest gaps, a revolution has 166666\n",
         {}},
        {"the refused disk alone is missing", {overlong, regularDisk(2, 2, 16, 1, 0x00)}, {"--to", "hfe"}, 1,
         "disk 1 -> disk-1.hfe\n",
         "d88conv: disk 0: track 3 (C 01 H 01): does not fit one revolution at 250 kbit/s and 300 rpm: its 7 records need "
         "124416 cells with the smallest gaps, a revolution has 100000; d88conv --to d88 --repair gives it the media byte 2HD "
         "(0x20), at whose 500 kbit/s it fits\n",
         {"disk-1.hfe"}},
        {"a disk of more cylinders than an 80-track drive's half, double-stepped", {far}, {"--to", "hfe", "--double-step"}, 1, "",
         "d88conv: disk 0: track 130 (C 82 H 00): a disk of 131 cylinders cannot be double-stepped: an 80-track drive holds 42 "
         "of them\n",
         {}},
        {"43 cylinders, each twice", {regularDisk(43, 2, 16, 1, 0x00)}, {"--to", "hfe", "--double-step=copies"}, 1, "",
         "d88conv: disk 0: track 84 (C 2a H 00): a disk of 43 cylinders cannot be double-stepped: an 80-track drive holds 42 "
         "of them\n",
         {}},
        {"a rate of neither", {regularDisk(2, 2, 16, 1, 0x00)}, {"--to", "hfe", "--rate", "1000"}, 1, "",
         "d88conv: --rate takes 250, 300 or 500\n" + usage, {}},
        {"an interface mode past the table", {regularDisk(2, 2, 16, 1, 0x00)}, {"--to", "hfe", "--interface", "255"}, 1, "",
         "d88conv: --interface takes a mode of 0 to 254\n" + usage, {}},
        {"--interface is hfe's", {regularDisk(2, 2, 16, 1, 0x00)}, {"--to", "d88", "--interface", "7"}, 1, "",
         "d88conv: --interface is for --to hfe\n" + usage, {}},
        {"-o names the file", {regularDisk(2, 2, 16, 1, 0x00)}, {"--to", "hfe", "-o", "game.hfe"}, 0, "disk 0 -> game.hfe\n", "",
         {"game.hfe"}},
        {"an rpm of neither", {regularDisk(2, 2, 16, 1, 0x00)}, {"--to", "hfe", "--rpm", "400"}, 1, "",
         "d88conv: --rpm takes 300 or 360\n" + usage, {}},
        {"--double-step is hfe's", {regularDisk(2, 2, 16, 1, 0x00)}, {"--to", "raw", "--double-step"}, 1, "",
         "d88conv: --double-step is for --to hfe\n" + usage, {}},
        {"--rpm is hfe's", {regularDisk(2, 2, 16, 1, 0x00)}, {"--to", "d88", "--rpm", "300"}, 1, "",
         "d88conv: --rpm is for --to hfe\n" + usage, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        ASSERT_TRUE(writeImageFile(work.file("disk.d88"), buildImage(c.disks)));
        std::vector<std::string> args = c.args;
        args.push_back("disk.d88");
        ProgramRun got = run(args);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(c.err), got.err)) << "standard error";
        std::vector<std::string> files = c.written;
        files.push_back("disk.d88");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(listDirectory(work.path()), files);
    }
    // Its names are replaced as d88x replaces its own: a directory never.
    clear();
    ASSERT_TRUE(writeImageFile(work.file("disk.d88"), regularDisk(2, 2, 16, 1, 0x00).build()));
    ASSERT_EQ(mkdir(work.file("disk.hfe").c_str(), 0700), 0);
    ProgramRun blocked = run({"--to", "hfe", "disk.d88"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(sameBytes(toBytes("d88conv: cannot create disk.hfe: Is a directory\n"), blocked.err));
    rmdir(work.file("disk.hfe").c_str());
    // Files are written while the next is made: the refusal still comes after the line of the disk before.
    clear();
    Disk disk = regularDisk(20, 2, 16, 1, 0x00);
    ASSERT_TRUE(writeImageFile(work.file("disk.d88"), buildImage({disk, disk, overlong, disk})));
    RunOptions merged;
    merged.mergeOutput = true;
    ProgramRun got = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "hfe", "disk.d88"}, work.path(), merged);
    got.out = sizesChecked(got.out, work.path());
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(sameBytes(toBytes("disk 0 -> disk-0.hfe\ndisk 1 -> disk-1.hfe\n"
                                  "d88conv: disk 2: track 3 (C 01 H 01): does not fit one revolution at 250 kbit/s and 300 rpm: "
                                  "its 7 records need 124416 cells with the smallest gaps, a revolution has 100000; d88conv --to d88 "
                                  "--repair gives it the media byte 2HD (0x20), at whose 500 kbit/s it fits\n"
                                  "disk 3 -> disk-3.hfe\n"),
                          got.out));
}

namespace {

// An emulator's floppy tool reads the HFE file into its own flux format
// (MFI: per track a zlib stream of 32-bit words, the low 28 bits each
// the time since the last flux change, in 1/200,000,000 of a revolution);
// the changes, put back into cells, go to the decoder above. It takes a
// file's cells as 1 / (2 x bit rate) long in a revolution of 300 rpm,
// whatever the rpm the header gives.
::testing::AssertionResult cellsFromMfi(const Bytes& mfi, const HfeHeader& header, HfeFile* out) {
    if (mfi.size() < 32 || std::memcmp(mfi.data(), "MAMEFLOPPYIMAGE", 16) != 0)
        return ::testing::AssertionFailure() << "not an MFI file";
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(mfi[at] | (mfi[at + 1] << 8) | (mfi[at + 2] << 16)) |
               (static_cast<std::uint32_t>(mfi[at + 3]) << 24);
    };
    int cylinders = static_cast<int>(u32(16)), heads = static_cast<int>(u32(20));
    if (cylinders != header.cylinders || heads != header.sides)
        return ::testing::AssertionFailure() << "MFI of " << cylinders << " x " << heads;
    int revolution = header.bitRate * 120000 / header.rpm;
    out->header = header;
    out->cells.assign(static_cast<std::size_t>(cylinders), {});
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            std::size_t entry = 32 + 16 * static_cast<std::size_t>(c * heads + h);
            std::uint32_t offset = u32(entry), packed = u32(entry + 4);
            uLongf length = u32(entry + 8);
            Bytes words(length);
            if (offset + packed > mfi.size() ||
                uncompress(words.data(), &length, mfi.data() + offset, packed) != Z_OK || length % 4 != 0)
                return ::testing::AssertionFailure() << "track " << c << "." << h << " does not unpack";
            std::vector<std::uint8_t> cells(static_cast<std::size_t>(revolution), 0);
            unsigned long long time = 0;
            for (std::size_t i = 0; i < length; i += 4) {
                std::uint32_t word = static_cast<std::uint32_t>(words[i] | (words[i + 1] << 8) | (words[i + 2] << 16)) |
                                     (static_cast<std::uint32_t>(words[i + 3]) << 24);
                time += word & 0x0FFFFFFF;
                auto cell = static_cast<std::size_t>(time * static_cast<unsigned long long>(header.bitRate) * 400 / 200000000ULL);
                if (cell < cells.size()) cells[cell] = 1;
            }
            out->cells[static_cast<std::size_t>(c)].push_back(cells);
        }
    return ::testing::AssertionSuccess();
}

}  // namespace

// Another program's HFE reader, where it is installed (CI installs it):
// the files it reads are the records of the source disks too.
TEST_F(HfeTest, AnEmulatorsFloppyToolReadsThemAsTheRecords) {
    const char* tool = "/usr/bin/floptool";
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "no floptool (apt-get install mame-tools)";
    Disk mixed = regularDisk(40, 2, 16, 1, 0x00);
    mixed.tracks[0] = fullTrack(0, 0, 1, 16, 0);
    for (Record& r : mixed.tracks[0]) r.density = 0x40;
    mixed.tracks[0][3].deleted = 0x10;
    mixed.tracks[0][4].status = 0xB0;
    mixed.tracks[5][2].deleted = 0x10;
    mixed.tracks[5][3].status = 0xA0;
    mixed.tracks[5][4].status = 0xB0;
    mixed.tracks[5][5].status = 0xF0;
    mixed.tracks[5][5].data.clear();
    // It reads no file of 42 cylinders or fewer: the 2D disk double-stepped
    // in the form that writes each cylinder twice.
    struct Case {
        const char* what;
        Disk disk;
        bool doubleStep;
    } cases[] = {
        {"2D, double-stepped, FM track 0, damaged records", mixed, true},
        {"2HD, 77 x 2 x 8 x 1024", regularDisk(77, 2, 8, 3, 0x20), false},
        {"2HD, 80 x 2 x 18 x 512", regularDisk(80, 2, 18, 2, 0x20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        ASSERT_TRUE(writeImageFile(work.file("disk.d88"), c.disk.build()));
        std::vector<std::string> args = {"--to", "hfe", "disk.d88"};
        if (c.doubleStep) args.insert(args.begin(), "--double-step=copies");
        ASSERT_EQ(run(args).status, 0);
        HfeFile hfe, read;
        ASSERT_TRUE(parseHfe(readFile(work.file("disk.hfe")), &hfe));
        ProgramRun converted = runProgram(tool, {tool, "flopconvert", "hfe", "mfi", "disk.hfe", "disk.mfi"}, work.path());
        ASSERT_EQ(converted.status, 0) << std::string(converted.out.begin(), converted.out.end())
                                       << std::string(converted.err.begin(), converted.err.end());
        ASSERT_TRUE(cellsFromMfi(readFile(work.file("disk.mfi")), hfe.header, &read));
        expectTracks(read, c.disk, 2, c.doubleStep);
    }
}
