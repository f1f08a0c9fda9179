// d88info --dat: catalogues of known dumps in their three formats, written
// here, matched against the whole file and each disk, in text, JSON and
// check lines; and catalogues that cannot be read.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "d88info_support.h"
#include "disk_a_image.h"
#include "reference_digests.h"

using namespace d88test;
using nlohmann::json;

namespace {

// What a catalogue says of one dump.
struct Dump {
    // All four are kept as text, in the form the catalogue templates below paste between quotes or
    // spaces. The order matters, since dumpOf fills them by position.
    std::string size, crc, md5, sha1;
};
Dump dumpOf(const Bytes& bytes) {
    // The size is written in decimal. CataloguesAsPublishedAreRead depends on that form when it
    // looks for the size in the finished text and swaps in a hexadecimal one.
    return {std::to_string(bytes.size()), crc32Of(bytes), digestOf(bytes, EVP_md5()), digestOf(bytes, EVP_sha1())};
}

// The disks of the fixtures: a Disk A and a second disk of a set.
Bytes diskABytes() { return compactDiskA().build(); }
// One track is enough here: the disk has to be a valid image whose digest differs from Disk A's,
// so that a catalogue can know one of them and not the other.
Bytes secondDiskBytes() {
    Disk disk;
    disk.name = "DISK B";
    disk.tracks[0] = fullTrack(0, 0, 1, 4, 1);
    return disk.build();
}
// The two images are joined with nothing between them, so the bytes of each disk within the pair
// have the same digest as that disk built alone. The joined file has a digest of its own, which
// matches neither disk's entry.
Bytes bothDisks() {
    Bytes both = diskABytes();
    Bytes second = secondDiskBytes();
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

class D88infoCatalogueTest : public D88infoTest {
protected:
    // The bare name is returned, not the path in dir, because the expected messages quote the
    // catalogue as it was given on the command line. The stream is a temporary that closes at the
    // end of its statement, so the bytes are on disk before a program run reads them. Binary mode
    // keeps the CR and zero bytes that some cases write.
    std::string writeText(const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
        return name;
    }
    // The status check does not stop the helper, but output that is not JSON does: json::parse
    // throws, and the test fails on the exception.
    json jsonOf(const std::vector<std::string>& argv) {
        ProgramRun r = run(argv);
        EXPECT_EQ(r.status, 0);
        return json::parse(std::string(r.out.begin(), r.out.end()));
    }
    // The lines of the text listing that start with prefix (after any
    // indent), and the lines that go on from them at a deeper indent.
    std::string linesWith(const std::vector<std::string>& argv, const std::string& prefix, const std::string& more = "\n") {
        // Besides picking out lines, each call checks the whole listing with linesFit, so a
        // listing that does not pass fails the test even where the lines asked for are right.
        ProgramRun r = run(argv);
        EXPECT_TRUE(linesFit(r.out));
        std::string text(r.out.begin(), r.out.end()), out;
        std::string goesOn;  // the indent of a wrapped line of the last one taken
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            // The line feed stays on the line, so the result can be compared with expected text
            // that spells out its line ends.
            std::string line = text.substr(at, end - at + 1);
            std::size_t indent = line.find_first_not_of(' ');
            // The two positions are equal when prefix is the first thing after the indent. With
            // prefix "catalogue: ", the line "  catalogue: musicset" gives 2 and 2 and is taken. A
            // line that has the prefix further in gives different positions, and a blank line
            // gives 0 against npos.
            if (indent == line.find(prefix)) {
                out += line;
                // A line found at indent 2 with more as four spaces makes goesOn six spaces, which
                // is how "      Soft)" is recognised as its continuation. With the default more, a
                // line feed, a line with text on it cannot match, so wrapped text is left out of
                // the result.
                goesOn = std::string(indent, ' ') + more;
            } else if (!goesOn.empty() && line.compare(0, goesOn.size(), goesOn) == 0 &&
                       line[goesOn.size()] != ' ') {
                // goesOn is kept as it is, so a text wrapped over several lines is taken whole.
                // The test for a space after it demands exactly that indent: a line set deeper
                // belongs to something else.
                out += line;
            } else {
                // A line of another kind ends the entry. Without this, a later line that happens
                // to have the same indent would be added to an entry it does not belong to.
                goesOn.clear();
            }
            at = end + 1;
        }
        return out;
    }
};

// A Logiqx datafile that knows the Disk A alone, as a good dump.
std::string logiqx(const Dump& d) {
    // The set's name holds &amp;amp; in the XML and is expected back as a plain & in the listing.
    // CataloguesAsPublishedAreRead edits this text by searching for the XML declaration and for
    // size="N" as written here. If either is respelled, the search finds nothing and its case
    // quietly tests the unedited text.
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
           "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
           "<datafile>\n"
           "\t<header><name>Test &amp; datafile</name></header>\n"
           "\t<game name=\"Music Set &amp; Co (Disk A)\">\n"
           "\t\t<description>Music Set</description>\n"
           "\t\t<rom name=\"music_a.d88\" size=\"" + d.size + "\" crc=\"" + d.crc + "\" md5=\"" + d.md5 +
           "\" sha1=\"" + d.sha1 + "\"/>\n"
           "\t</game>\n"
           "</datafile>\n";
}

// A software list that gives the two disks of a set as two parts; the
// second is a bad dump.
std::string softwareList(const Dump& a, const Dump& b) {
    // These entries give a CRC32 and a SHA-1 but no MD5, so a match here shows that a checksum
    // left out does not count against an entry. The first rom has no status and is expected to
    // read as good.
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
           "<!--\nlicense:CC0-1.0\n-->\n"
           "<softwarelist name=\"test_flop\" description=\"test\">\n"
           "\t<software name=\"musicset\">\n"
           "\t\t<description>Music Set</description>\n"
           "\t\t<year>1985</year>\n"
           "\t\t<publisher>Test Soft</publisher>\n"
           "\t\t<part name=\"flop1\" interface=\"floppy_5_25\">\n"
           "\t\t\t<dataarea name=\"flop\" size=\"" + a.size + "\">\n"
           "\t\t\t\t<rom name=\"music set (disk a).d88\" size=\"" + a.size + "\" crc=\"" + a.crc + "\" sha1=\"" +
           a.sha1 + "\" offset=\"0\"/>\n"
           "\t\t\t</dataarea>\n"
           "\t\t</part>\n"
           "\t\t<part name=\"flop2\" interface=\"floppy_5_25\">\n"
           "\t\t\t<dataarea name=\"flop\" size=\"" + b.size + "\">\n"
           "\t\t\t\t<rom name=\"music set (disk b).d88\" size=\"" + b.size + "\" crc=\"" + b.crc + "\" sha1=\"" +
           b.sha1 + "\" offset=\"0\" status=\"baddump\"/>\n"
           "\t\t\t</dataarea>\n"
           "\t\t</part>\n"
           "\t</software>\n"
           "</softwarelist>\n";
}

// A ClrMamePro datafile: quoted names with spaces and parentheses, blocks
// within blocks, and the whole two-disk file marked a bad dump.
std::string clrMamePro(const Dump& whole) {
    // Just the rom block should become an entry: the header block and the sample block also have
    // names, and neither may appear in a listing. The digest is that of the joined file, so the
    // disks inside it are unknown to this catalogue. The mark is written as flags baddump, while
    // ClrMameProQuotingAndNesting uses the key status.
    return "clrmamepro (\n"
           "\tname \"Test (text)\"\n"
           "\tdescription \"Test ( text )\"\n"
           ")\n\n"
           "game (\n"
           "\tname \"Music Set (2 disks)\"\n"
           "\tdescription \"Music Set ( both )\"\n"
           "\tsample ( name \"unused\" )\n"
           "\trom ( name \"music set.d88\" size " + whole.size + " crc " + whole.crc + " md5 " + whole.md5 +
           " sha1 " + whole.sha1 + " flags baddump )\n"
           ")\n";
}

}  // namespace

// Indentation tells the two levels apart: a match of the whole file stands at the margin, a match
// of a disk two spaces in. The same entry can show at both levels, since a file of one disk has
// the same bytes as its disk. The catalogue's own name is put before the set when more than one
// catalogue is given.
TEST_F(D88infoCatalogueTest, EachFormatNamesTheFileAndEachDisk) {
    Dump a = dumpOf(diskABytes()), b = dumpOf(secondDiskBytes()), whole = dumpOf(bothDisks());
    std::string xml = writeText("test.xml", logiqx(a));
    std::string list = writeText("test_flop.xml", softwareList(a, b));
    std::string text = writeText("test.dat", clrMamePro(whole));
    std::string single = writeImage(diskABytes(), "a.d88");
    std::string pair = writeImage(bothDisks(), "ab.d88");
    // Matches are expected in the order of the listing, the file first and then its disks,
    // whatever the order of the --dat options. Long entries are written as they wrap, with the
    // rest four spaces deeper than the line they continue.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string lines;  // the catalogue lines and warnings of the listing
    } cases[] = {
        {"Logiqx: the file, and its one disk", {D88INFO_PATH, "--dat", xml, single},
         "catalogue: Music Set & Co (Disk A) / music_a.d88: Music Set\n"
         "  catalogue: Music Set & Co (Disk A) / music_a.d88: Music Set\n"},
        {"Logiqx: a disk of a larger file", {D88INFO_PATH, "--dat", xml, pair},
         "  catalogue: Music Set & Co (Disk A) / music_a.d88: Music Set\n"},
        {"software list: each disk as its own part, with year and publisher", {D88INFO_PATH, "--dat", list, pair},
         "  catalogue: musicset / music set (disk a).d88: Music Set (1985, Test Soft)\n"
         "  catalogue: musicset / music set (disk b).d88 (baddump): Music Set (1985, Test\n"
         "      Soft)\n"},
        {"ClrMamePro: the whole file, marked bad", {D88INFO_PATH, "--dat", text, pair},
         "catalogue: Music Set (2 disks) / music set.d88 (baddump): Music Set ( both )\n"},
        {"several catalogues name theirs", {D88INFO_PATH, "--dat", text, "--dat", xml, pair},
         "catalogue: test.dat: Music Set (2 disks) / music set.d88 (baddump): Music Set (\n"
         "    both )\n"
         "  catalogue: test.xml: Music Set & Co (Disk A) / music_a.d88: Music Set\n"},
        {"an image none has", {D88INFO_PATH, "--dat", text, single},
         "catalogue: no entry for the file or any of its disks\n"},
    };
    // Passing four spaces as more makes linesWith collect the wrapped ends too, so the comparison
    // covers where a long entry breaks as well as what it says.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(sameBytes(toBytes(c.lines), toBytes(linesWith(c.argv, "catalogue: ", "    "))));
    }

    // The bad dumps are warned of where they are found.
    EXPECT_EQ(linesWith({D88INFO_PATH, "--dat", list, pair}, "! musicset", "  "),
              "  ! musicset / music set (disk b).d88: Music Set (1985, Test Soft) is marked\n"
              "    baddump\n");
    // This warning stands at the margin because the entry matched the whole file. The one above is
    // indented because it concerns the second disk.
    EXPECT_EQ(linesWith({D88INFO_PATH, "--dat", text, pair}, "! Music"),
              "! Music Set (2 disks) / music set.d88: Music Set ( both ) is marked baddump\n");
    // And without --dat nothing of it.
    EXPECT_EQ(linesWith({D88INFO_PATH, pair}, "catalogue"), "");
}

// The two catalogues are chosen so that each matches at a different level: the ClrMamePro one
// knows the joined file, the software list knows the disks. A match put at the wrong level would
// therefore show up in the wrong array.
TEST_F(D88infoCatalogueTest, JsonListsTheMatchesOfTheFileAndEachDisk) {
    Dump a = dumpOf(diskABytes()), b = dumpOf(secondDiskBytes()), whole = dumpOf(bothDisks());
    std::string list = writeText("test_flop.xml", softwareList(a, b));
    std::string text = writeText("test.dat", clrMamePro(whole));
    std::string pair = writeImage(bothDisks(), "ab.d88");
    json info = jsonOf({D88INFO_PATH, "--json", "--dat", list, "--dat", text, pair});
    // Comparing the whole array also proves that there is one match and no additional key. The
    // catalogue gives no year or publisher, and these are expected as null, not left out.
    EXPECT_EQ(info.at("catalogue"), json::parse(R"j([{"dat":"test.dat","set":"Music Set (2 disks)",
                                                       "rom":"music set.d88","status":"baddump",
                                                       "description":"Music Set ( both )","year":null,
                                                       "publisher":null}])j"));
    // The year is a string, not a number, and a rom without a status is reported as "good".
    EXPECT_EQ(info.at("disks").at(0).at("catalogue"), json::parse(R"j([{"dat":"test_flop.xml","set":"musicset",
                                                                      "rom":"music set (disk a).d88","status":"good",
                                                                      "description":"Music Set","year":"1985",
                                                                      "publisher":"Test Soft"}])j"));
    // The bad dump is the second disk, index 1. Its warning belongs to that disk, and the joined
    // file has a bad_dump warning of its own from the other catalogue.
    EXPECT_EQ(info.at("disks").at(1).at("catalogue").at(0).at("status"), "baddump");
    EXPECT_EQ(info.at("warnings").at(0).at("code"), "bad_dump");
    EXPECT_EQ(info.at("disks").at(1).at("warnings").at(0).at("code"), "bad_dump");
    EXPECT_EQ(info.at("md5"), whole.md5);

    // Nothing matches: empty lists; no catalogue given: no key at all.
    json unknown = jsonOf({D88INFO_PATH, "--json", "--dat", text, writeImage(diskABytes(), "a.d88")});
    // at() throws when a key is missing, so these lines check both that the key exists and that
    // its list is empty. A reader of the JSON can so tell "looked up, not found" from "not looked
    // up", where the key is absent.
    EXPECT_EQ(unknown.at("catalogue"), json::array());
    EXPECT_EQ(unknown.at("disks").at(0).at("catalogue"), json::array());
    json plain = jsonOf({D88INFO_PATH, "--json", pair});
    EXPECT_FALSE(plain.contains("catalogue"));
    EXPECT_FALSE(plain.at("disks").at(0).contains("catalogue"));
}

// The exit status is part of what is tested: 0 when there is nothing to warn of, 2 when there are
// warnings. The warnings go to standard output, and standard error must stay empty in all of these
// runs.
TEST_F(D88infoCatalogueTest, CheckWarnsOfBadAndUnknownDumps) {
    Dump a = dumpOf(diskABytes()), b = dumpOf(secondDiskBytes());
    std::string xml = writeText("test.xml", logiqx(a));
    std::string list = writeText("test_flop.xml", softwareList(a, b));
    std::string single = writeImage(diskABytes(), "a.d88");
    std::string pair = writeImage(bothDisks(), "ab.d88");
    std::string other = writeImage(secondDiskBytes(), "b.d88");
    // A Disk with nothing set has a digest that neither catalogue lists. The last case runs it
    // without a catalogue and expects silence, which shows that the unknown_dump lines of the
    // earlier cases come from the catalogues alone.
    std::string clean = writeImage(Disk().build(), "clean.d88");
    // Two rules are worked through here. An image counts as unknown when neither the file nor a
    // disk in it has an entry, so the pair passes with a catalogue that knows Disk A alone. A bad
    // dump that is both the file and its one disk is warned of once, for the file. Disks are
    // counted from 0, so "disk 1" is the second.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::string out;
    } cases[] = {
        {"a good dump: no warning", {D88INFO_PATH, "--check", "--dat", xml, single}, 0, ""},
        {"one disk known is enough", {D88INFO_PATH, "--check", "--dat", xml, pair}, 0, ""},
        {"a bad dump, of a disk in a larger file", {D88INFO_PATH, "--check", "--dat", list, pair}, 2,
         "ab.d88: disk 1: bad_dump: musicset / music set (disk b).d88: Music Set (1985, Test Soft) is marked "
         "baddump\n"},
        {"a bad dump that is the whole file: once", {D88INFO_PATH, "--check", "--dat", list, other}, 2,
         "b.d88: bad_dump: musicset / music set (disk b).d88: Music Set (1985, Test Soft) is marked baddump\n"},
        {"an unknown dump", {D88INFO_PATH, "--check", "--dat", xml, clean}, 2,
         "clean.d88: unknown_dump: no entry for the file or any of its disks\n"},
        {"unknown to both catalogues", {D88INFO_PATH, "--check", "--dat", xml, "--dat", list, clean}, 2,
         "clean.d88: unknown_dump: no entry for the file or any of its disks\n"},
        {"no catalogue: no such warning", {D88INFO_PATH, "--check", clean}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRun(c.argv, c.status, c.out, "");
    }
}

// A catalogue that cannot be read or parsed stops the run before any image.
TEST_F(D88infoCatalogueTest, BrokenCataloguesStopTheRun) {
    // The image itself is a good one, so the failure can come from nothing but the catalogue. The
    // expected standard output is empty: the image must not be listed before the catalogue is
    // refused.
    std::string image = writeImage(diskABytes(), "a.d88");
    struct Case {
        const char* what;
        std::string content;
        std::string reason;
    } cases[] = {
        {"XML not well-formed", "<datafile>\n<game name=\"x\">\n<rom name=\"a\" size=\"1\" crc=\"12345678\">\n</game>\n",
         "mismatched tag (line 4)"},
        {"XML of another kind", "<?xml version=\"1.0\"?>\n<html>\n</html>\n",
         "not a catalogue: the document is <html>, not <datafile> or <softwarelist> (line 2)"},
        {"checksum of the wrong length", "<datafile>\n<game name=\"x\"><rom name=\"a\" size=\"1\" crc=\"1234\"/></game>\n</datafile>\n",
         "crc '1234' is not a checksum in hex (line 2)"},
        {"size not a number", "game (\n\tname x\n\trom ( name a size 12k crc 12345678 )\n)\n",
         "size '12k' is not a size in bytes (line 3)"},
        {"quoted string not closed", "game (\n\tname \"x (y\n\trom ( name a size 1 crc 12345678 )\n)\n",
         "a quoted string is not closed (line 2)"},
        {"block not closed", "game (\n\tname x\n\trom ( name a size 1 crc 12345678 )\n",
         "the block opened at line 1 is not closed (line 4)"},
        {"key with no value", "game (\n\tname x\n\trom ( name )\n)\n", "'name' has no value (line 3)"},
        {"blocks nested without end", "game (\n" + std::string(100000, '(') + "\n", "a key is missing before ( (line 2)"},
        {"blocks nested too deep", "game (\n" + [] {
             // Each "k (" is a key with a block as its value, so this nesting is well formed and
             // the depth limit has to stop it. The case before has bare parentheses and fails
             // sooner, for want of a key. A loop builds the text because std::string's repeating
             // constructor takes a single character.
             std::string deep;
             for (int i = 0; i < 100000; ++i) deep += "k (";
             return deep;
         }() + "\n", "blocks nested more than 64 deep (line 2)"},
        {"not a catalogue at all", "just some text\n",
         "not a catalogue: no <datafile>, <softwarelist> or ClrMamePro block (line 1)"},
        {"empty", "", "not a catalogue: no <datafile>, <softwarelist> or ClrMamePro block (line 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same name serves for each case. Opening the stream empties the file first, so
        // nothing of a longer earlier catalogue is left behind a shorter one.
        std::string dat = writeText("broken.dat", c.content);
        expectRun({D88INFO_PATH, "--dat", dat, image}, 1, "", "d88info: broken.dat: " + c.reason + "\n");
    }
    // No test step writes missing.dat. The reason is the system's own text for the failed open and
    // has no line, since nothing was parsed.
    expectRun({D88INFO_PATH, "--json", "--dat", "missing.dat", image}, 1, "",
              "d88info: missing.dat: No such file or directory\n");
    // A directory also gets the system's text, unlike the FIFO and the device in
    // CataloguesThatCannotBeRead, which are refused as "not a regular file".
    expectRun({D88INFO_PATH, "--dat", ".", image}, 1, "", "d88info: .: Is a directory\n");
}

// The format's quoting and nesting, read straight from bytes.
TEST(CatalogueTest, ClrMameProQuotingAndNesting) {
    // These three are filled in by the parser: the entries on success, the reason and line on
    // failure. They are separate here, and the program joins them into "reason (line N)" in its
    // messages.
    d88info::Catalogue catalogue;
    std::string reason;
    int line = 0;
    ASSERT_TRUE(d88info::parseCatalogue("game ( name \"a ( b )  c\" description x\n"
                                        "  rom ( name \"r 1\" size 10 crc ABCDEF01 )\n"
                                        "  disk ( name d sha1 0123456789012345678901234567890123456789 )\n"
                                        "  rom ( name unsized crc 12345678 )\n"
                                        "  rom ( name r2 size 3 sha1 0123456789012345678901234567890123456789 "
                                        "status nodump )\n"
                                        ")\n"
                                        "resource ( name res rom ( name r3 size 5 md5 0123456789abcdef0123456789ABCDEF ) )\n",
                                        &catalogue, &reason, &line))
        << reason << " (line " << line << ")";
    std::vector<d88info::CatalogueEntry> entries = catalogue.list();
    // An assertion, not an expectation, because the lines below index the vector. The three that
    // remain are "r 1", r2 and r3; the resource block is read as a set in the same way as a game
    // block.
    ASSERT_EQ(entries.size(), 3u) << "the disk and the rom without a size are passed over";
    const d88info::CatalogueEntry& first = entries[0];
    // Parentheses inside quotes do not open or close a block, and the two spaces before the c are
    // kept as they are.
    EXPECT_EQ(first.set, "a ( b )  c");
    EXPECT_EQ(first.rom, "r 1");
    EXPECT_EQ(first.size, 10);
    // Checksums are written in capitals in the text and come back in small letters. One spelling
    // is needed for a catalogue's digits to compare equal to a computed digest, whichever way the
    // catalogue writes them.
    EXPECT_EQ(first.crc32, "abcdef01");
    EXPECT_EQ(first.status, "good");
    // The key status is used here, and its value is handed on as it stands, without being turned
    // into baddump.
    EXPECT_EQ(entries[1].status, "nodump");
    EXPECT_EQ(entries[2].set, "res");
    EXPECT_EQ(entries[2].md5, "0123456789abcdef0123456789abcdef");
}

// A quote inside a quoted string is written \"; any other backslash is itself.
TEST(CatalogueTest, ClrMameProEscapedQuotes) {
    // Both members are raw strings, so the backslashes are those of the catalogue. quoted includes
    // its outer quotes, and read is the value without them. In the second row the backslash and
    // the quote after it give one quote, and the last quote closes the string. In the fourth, two
    // backslashes stay two, as a backslash escapes nothing but a quote.
    const struct {
        const char* label;
        std::string quoted, read;
    } rows[] = {
        {"a quote inside", R"("the \"best\" disk")", R"(the "best" disk)"},
        {"a quote at the end", R"("ends in \"")", R"(ends in ")"},
        {"a folder's backslash", R"("disk\side a.d88")", R"(disk\side a.d88)"},
        {"two backslashes", R"("a\\b")", R"(a\\b)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        d88info::Catalogue catalogue;
        std::string reason;
        int line = 0;
        // The same string is used twice, as a set's description and as a rom's name, so it is read
        // both at the outer level and within a nested block. If the closing quote were misjudged,
        // the text after it would be swallowed and the parse would fail or give other fields.
        ASSERT_TRUE(d88info::parseCatalogue("game ( name x description " + row.quoted + "\n  rom ( name " + row.quoted +
                                                " size 10 crc abcdef01 )\n)\n",
                                            &catalogue, &reason, &line))
            << reason << " (line " << line << ")";
        std::vector<d88info::CatalogueEntry> entries = catalogue.list();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rom, row.read);
        EXPECT_EQ(entries[0].description, row.read);
    }
}

// The software list Debian's mame-data installs loads quickly and matches
// none of the fixtures.
TEST_F(D88infoCatalogueTest, RealSoftwareListLoadsQuickly) {
    const char* path = "/usr/share/games/mame/hash/pc8801_flop.xml";
    // The list belongs to the system, not to the fixtures, so a machine without it skips the test
    // and does not fail it.
    if (!std::ifstream(path)) GTEST_SKIP() << path << " is not installed (package mame-data)";
    std::string images[] = {writeImage(diskABytes(), "a.d88"), writeImage(bothDisks(), "ab.d88"),
                            writeImage(damagedDiskA(), "damaged.d88")};
    // A steady clock is used because it does not jump when the system time is set. The interval
    // covers the whole run: starting the program, reading the list and checking three images.
    auto start = std::chrono::steady_clock::now();
    ProgramRun r = run({D88INFO_PATH, "--check", "--dat", path, images[0], images[1], images[2]});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Status 2 is the right outcome: the list loaded, and the images are unknown to it. A list
    // that could not be read would give 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.empty()) << std::string(r.err.begin(), r.err.end());
    std::string out(r.out.begin(), r.out.end());
    // Each warning is searched for in the output, so further check lines, such as those a damaged
    // image may draw, do not disturb the test.
    for (const std::string& image : images)
        EXPECT_NE(out.find(image + ": unknown_dump: "), std::string::npos) << image;
    EXPECT_LT(seconds, 1.0);
}

namespace {

// The bytes as UTF-16, little- or big-endian, with a byte order mark
// (the text is ASCII, as the fixtures are).
std::string utf16(const std::string& text, bool little) {
    // The mark is the code point FEFF in the byte order chosen, and it tells the reader which
    // order follows.
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    // The braces matter: std::string{c, '\0'} is a string of two characters, whereas parentheses
    // would mean a count and a fill character. The letter A becomes the bytes 41 00 when
    // little-endian and 00 41 when big-endian.
    for (char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, which lets to contain from. Turning "\n" into
    // "\r\n" at position 0 resumes at 2; resuming at 0 would find the same line feed again without
    // end. from must not be empty, since an empty string is found at each position. Text without a
    // match is returned unchanged.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Catalogues as they are published: sizes in hex, byte order marks, UTF-16,
// every kind of line end, entries listed more than once.
TEST_F(D88infoCatalogueTest, CataloguesAsPublishedAreRead) {
    Dump a = dumpOf(diskABytes());
    std::string image = writeImage(diskABytes(), "a.d88");
    char hex[32];
    // At least six digits in capitals, padded with zeros, so a size of 4096 would read 0x001000.
    // The reader has to accept the prefix, the leading zeros and the capital letters.
    std::snprintf(hex, sizeof hex, "0x%06zX", diskABytes().size());
    std::string xml = logiqx(a);
    // This entry gives a size and a CRC32 alone, and these have to be enough for a match. The key
    // manufacturer supplies what the listing shows as the publisher.
    std::string text = "game (\n\tname \"Music Set\"\n\tyear 1985\n\tmanufacturer \"Test Soft\"\n\trom ( name a.d88 size " +
                       a.size + " crc " + a.crc + " )\n)\n";
    const std::string logiqxLine = "catalogue: Music Set & Co (Disk A) / music_a.d88: Music Set\n";
    const std::string textLine = "catalogue: Music Set / a.d88: Music Set (1985, Test Soft)\n";
    // Each case changes how the bytes are laid out and not what they say, so the expected line is
    // one of the two above. The big-endian case keeps a declaration that names no encoding, which
    // leaves the byte order mark as the sign of UTF-16. In the last case the replacement ends in
    // "rom", and the original block carries on from there as the third copy.
    struct Case {
        const char* what;
        std::string content;
        std::string lines;  // the image's catalogue lines
    } cases[] = {
        {"XML size in hex", replaced(xml, "size=\"" + a.size + "\"", std::string("size=\"") + hex + "\""), logiqxLine},
        {"ClrMamePro size in hex", replaced(text, "size " + a.size, std::string("size ") + hex), textLine},
        {"UTF-8 byte order mark before XML", "\xEF\xBB\xBF" + xml, logiqxLine},
        {"UTF-8 byte order mark before ClrMamePro", "\xEF\xBB\xBF" + text, textLine},
        {"UTF-16 XML, little-endian", utf16(replaced(xml, "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"), true),
         logiqxLine},
        {"UTF-16 XML, big-endian", utf16(xml, false), logiqxLine},
        {"ClrMamePro with CR LF line ends", replaced(text, "\n", "\r\n"), textLine},
        {"ClrMamePro with CR line ends", replaced(text, "\n", "\r"), textLine},
        {"ClrMamePro on one line", replaced(text, "\n", " "), textLine},
        {"the same entry three times: once", replaced(text, "\trom", "\trom ( name a.d88 size " + a.size + " crc " + a.crc +
                                                                   " ) rom ( name a.d88 size " + a.size + " crc " + a.crc + " ) rom"),
         textLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dat = writeText("published.dat", c.content);
        // The image holds one disk, so the entry is expected for the file and again, two spaces
        // in, for the disk. The three equal entries must not add further lines at either level.
        EXPECT_TRUE(sameBytes(toBytes(c.lines + "  " + c.lines), toBytes(linesWith({D88INFO_PATH, "--dat", dat, image}, "catalogue: "))));
    }
}

namespace {

// A ClrMamePro catalogue of that many sets of one rom each, and the bytes
// its entries hold as d88info keeps them: each rom's name, its size (8
// bytes) and checksums (4 and 20), each set's name and description.
struct Generated {
    // The catalogue's text is longer than entryBytes, because keywords, quotes and brackets are
    // not counted. The memory test sets its limit by the count, not by the length of the text.
    std::string text;
    long long entryBytes;
};
// nameBytes lengthens each rom's name, which makes a catalogue large in bytes with few entries.
// The padding goes straight into the string and does not pass through the 256-byte line buffer.
Generated generatedCatalogue(int sets, std::size_t nameBytes = 0) {
    Generated g{{}, 0};
    char line[256];
    std::string padding(nameBytes, 'n');
    for (int i = 0; i < sets; ++i) {
        std::string set = "set " + std::to_string(i), description = "The set numbered " + std::to_string(i);
        std::string rom = "disk " + std::to_string(i) + padding + ".d88";
        // The product wraps at 32 bits, and as the multiplier is odd, different values of i give
        // different CRCs. The SHA-1 is i in 8 digits followed by 32 zeros, which makes the 40
        // digits it needs. With no two entries alike, none can be dropped as a repeat.
        std::snprintf(line, sizeof line, " size %d crc %08x sha1 %08x%032d )\n)\n", 1000 + i, i * 2654435761u, i, 0);
        g.text += "game (\n\tname \"" + set + "\"\n\tdescription \"" + description + "\"\n\trom ( name \"" + rom + "\"" + line;
        // For set 0 this is 5 for "set 0", 18 for its description, 10 for "disk 0.d88" and 32 for
        // the binary fields, 65 in all.
        g.entryBytes += static_cast<long long>(set.size() + description.size() + rom.size() + 8 + 4 + 20);
    }
    return g;
}

}  // namespace

// A catalogue is read as a stream: what is not one is refused as soon as
// that shows, never waited on, and memory that runs out is a reason.
TEST_F(D88infoCatalogueTest, CataloguesThatCannotBeRead) {
    std::string image = writeImage(diskABytes(), "a.d88");
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does. A program that simply opened it would hang, so it has to see what kind of file it
    // is first.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A sparse file: nothing is written but its size.
    ASSERT_EQ(truncate(dir.file(writeText("huge.dat", "")).c_str(), (8LL << 30) + 1), 0);
    struct Case {
        const char* what;
        std::string file;
        std::string err;
    } cases[] = {
        {"a FIFO with no writer", "fifo", "d88info: fifo: not a regular file\n"},
        {"a device", "/dev/zero", "d88info: /dev/zero: not a regular file\n"},
        {"8 GiB of zero bytes: refused at its first 64 KiB", "huge.dat",
         "d88info: huge.dat: a value longer than 65536 bytes (line 1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The right message is not enough: reading /dev/zero has no end, and reading all of the
        // sparse file would take far longer. The time limit shows that the refusal came early.
        auto start = std::chrono::steady_clock::now();
        expectRun({D88INFO_PATH, "--dat", c.file, image}, 1, "", c.err);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Memory that runs out is a reason as any other, not an abort. (Not
    // under AddressSanitizer, which needs more memory than this.)
    writeText("large.dat", generatedCatalogue(800, 60000).text);
    // The catalogue holds 800 names of about 60000 bytes, some 48 million bytes, against a limit
    // of 24 MiB. Each name is below the 65536 bytes allowed for a value, so memory runs out before
    // any other rule is broken.
    RunOptions small;
    small.inChild = [] {
        // Both the soft and the hard limit are set. This is done through the inChild hook because
        // a hard limit lowered in the test's own process could not be raised again without
        // privilege, and would burden the tests that follow.
        struct rlimit limit = {24LL << 20, 24LL << 20};
        setrlimit(RLIMIT_DATA, &limit);
    };
    // The expected text is the system's message for ENOMEM, with status 1, as for other catalogues
    // that cannot be read. A process that was killed or aborted would give neither.
    expectRun({D88INFO_PATH, "--dat", "large.dat", image}, 1, "", "d88info: large.dat: Cannot allocate memory\n", small);
#endif
}

// What catalogues take in memory is at most twice their entries' bytes,
// and a fixed amount, in both formats; a file given again is held once.
TEST_F(D88infoCatalogueTest, CataloguesAreHeldWithinTwiceTheirEntries) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's memory is not the program's";
#endif
    std::string image = writeImage(diskABytes(), "a.d88");
    Generated text = generatedCatalogue(200000);
    // The same entries as a software list.
    std::string xml = "<?xml version=\"1.0\"?>\n<softwarelist name=\"generated\">\n";
    // Names, sizes and checksums repeat those of generatedCatalogue for the same i, so
    // text.entryBytes is the right count for this file too. The two must be changed together.
    for (int i = 0; i < 200000; ++i) {
        char rom[160];
        // The piece begins with the quote that closes the rom's name, as the name is put before it
        // below. The sizes run from 1000 to 200999.
        std::snprintf(rom, sizeof rom, "\" size=\"%d\" crc=\"%08x\" sha1=\"%08x%032d\"/>", 1000 + i, i * 2654435761u, i, 0);
        xml += "<software name=\"set " + std::to_string(i) + "\"><description>The set numbered " + std::to_string(i) +
               "</description><part><dataarea><rom name=\"disk " + std::to_string(i) + ".d88" + rom +
               "</dataarea></part></software>\n";
    }
    xml += "</softwarelist>\n";
    writeText("generated.dat", text.text);
    writeText("generated.xml", xml);
    // An allowance for what does not grow with the number of entries, such as read buffers and the
    // parser itself.
    const long long kFixedKib = 4096;
    // The same image without a catalogue gives the baseline. Taking its peak from that of each
    // later run leaves what the catalogues cost.
    ProgramRun none = run({D88INFO_PATH, image});
    ASSERT_EQ(none.status, 0);
    // The third case also spells the file as ./generated.dat, so a repeat must be recognised by
    // the file and not by the text of the argument. The fourth gives equal entries in two
    // different files. These are held separately, which is why its allowance is doubled.
    struct Case {
        const char* what;
        std::vector<std::string> dats;
        long long entryBytes;
    } cases[] = {
        {"ClrMamePro", {"generated.dat"}, text.entryBytes},
        {"software list", {"generated.xml"}, text.entryBytes},
        {"one file four times", {"generated.dat", "generated.dat", "./generated.dat", "generated.dat"}, text.entryBytes},
        {"both files", {"generated.dat", "generated.xml"}, 2 * text.entryBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {D88INFO_PATH};
        for (const std::string& dat : c.dats) argv.insert(argv.end(), {"--dat", dat});
        argv.push_back(image);
        ProgramRun r = run(argv);
        EXPECT_EQ(r.status, 0) << std::string(r.err.begin(), r.err.end());
        long long heldKib = r.peakKib - none.peakKib;
        // The 200000 entries come to 15666670 bytes, so one catalogue may add 30598 KiB for twice
        // its entries and 4096 KiB besides, 34694 KiB in all.
        EXPECT_LE(heldKib, 2 * c.entryBytes / 1024 + kFixedKib)
            << "held " << heldKib << " KiB for " << c.entryBytes / 1024 << " KiB of entries";
    }
}

// The catalogues given hold at most 1 GiB in all, the entries' fields at
// most 64 KiB each, and XML's markup 1 MiB a piece: past either, the
// catalogue is refused with why, at the line where it passed. (Read here
// with less room than 1 GiB, so that the fixtures stay small.)
TEST(CatalogueTest, ReadWithinItsBounds) {
    const std::string rom = "rom ( name r size 1 crc 12345678 )";
    // Each length is a little past the limit it tests: 70000 against 65536 bytes for a value,
    // 1100000 against 1048576 for a piece of markup.
    std::string longValue(70000, 'v'), longMarkup(1100000, 'm');
    struct Case {
        const char* what;
        std::string bytes;
        long long room;
        std::string reason;  // empty where it parses
        int line;
    } cases[] = {
        {"ClrMamePro within its room", "game ( name s\n" + rom + "\n" + rom + "\n)\n", 4096, "", 0},
        {"ClrMamePro past its room", "game ( name s\n" + rom + "\n" + rom + "\n)\n", 40,
         "too large: the catalogues given would take more than 1 GiB", 3},
        {"XML past its room", "<datafile>\n<game name=\"s\">\n<rom name=\"r\" size=\"1\" crc=\"12345678\"/>\n"
                              "<rom name=\"r\" size=\"1\" crc=\"12345678\"/>\n</game>\n</datafile>\n", 40,
         "too large: the catalogues given would take more than 1 GiB", 4},
        {"XML set's words past its room",
         "<datafile>\n<game name=\"s\">\n<rom name=\"r\" size=\"1\" crc=\"12345678\"/>\n<description>" + std::string(100, 'd') +
             "</description>\n</game>\n</datafile>\n", 80,
         "too large: the catalogues given would take more than 1 GiB", 5},
        {"ClrMamePro word past 64 KiB", "game ( name s\n description " + longValue + "\n)\n", 1 << 20,
         "a value longer than 65536 bytes", 2},
        {"ClrMamePro quoted string past 64 KiB", "game ( name \"" + longValue + "\" )\n", 1 << 20,
         "a value longer than 65536 bytes", 1},
        {"XML attribute past 64 KiB", "<datafile>\n<game name=\"" + longValue + "\"/>\n</datafile>\n", 1 << 20,
         "a value longer than 65536 bytes", 2},
        {"XML description past 64 KiB",
         "<datafile>\n<game name=\"s\">\n<description>\n" + longValue + "</description>\n</game>\n</datafile>\n", 1 << 20,
         "a value longer than 65536 bytes", 4},
        {"XML text that is not kept, 1 MiB and more", "<datafile>\n<header>" + longMarkup + "</header>\n</datafile>\n",
         1 << 20, "", 0},
        {"XML tag past 1 MiB", "<datafile>\n<game name=\"s\" x=\"" + longMarkup + "\"/>\n</datafile>\n", 1 << 20,
         "a tag or comment longer than 1048576 bytes", 2},
        {"XML comment past 1 MiB", "<datafile>\n<!-- " + longMarkup + " -->\n</datafile>\n", 1 << 20,
         "a tag or comment longer than 1048576 bytes", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d88info::Catalogue catalogue;
        std::string reason;
        int line = 0;
        // An empty reason stands for success, so one member gives both the result to expect and
        // the message. On success the line must stay at the 0 it starts with.
        EXPECT_EQ(d88info::parseCatalogue(c.bytes, &catalogue, &reason, &line, c.room), c.reason.empty()) << reason;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(line, c.line);
    }
}

// However a catalogue is laid out, reading it takes time in proportion to
// its length, and nesting is bounded in both formats.
TEST(CatalogueTest, ParsingIsBoundedWhateverTheLayout) {
    // The space at the end keeps the copies apart when they are joined. Each copy is a complete
    // set, so the long line is valid wherever the loop stops.
    std::string entry = "game ( name \"a set\" rom ( name \"a rom\" size 10 crc 12345678 ) ) ";
    std::string oneLine;
    while (oneLine.size() < (4u << 20)) oneLine += entry;
    std::string deepXml = "<datafile>\n";
    for (int i = 0; i < 100000; ++i) deepXml += "<x>";
    struct Case {
        const char* what;
        std::string bytes;
        bool parses;
        std::string reason;
        int line;
    } cases[] = {
        {"4 MiB on one line", oneLine, true, "", 0},
        {"4 MiB on one line, CR at its end", oneLine + "\r", true, "", 0},
        {"CR line ends count lines", "game (\r\tname x\r\r\trom ( name )\r)\r", false, "'name' has no value", 4},
        {"CR LF is one line end", "game (\r\n\tname x\r\n\trom ( name )\r\n)\r\n", false, "'name' has no value", 3},
        {"XML nested deep", deepXml, false, "elements nested more than 64 deep", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d88info::Catalogue catalogue;
        std::string reason;
        int line = 0;
        // The clock starts after the text is built, so the time is that of the parser alone.
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(d88info::parseCatalogue(c.bytes, &catalogue, &reason, &line), c.parses) << reason;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(line, c.line);
        EXPECT_LT(seconds, 5.0);
    }
}

// Each entry is found by its size and every checksum it gives, whichever
// it gives, among many of one size; a checksum or size not its own finds
// nothing.
TEST(CatalogueTest, EachEntryIsFoundByItsOwnChecksums) {
    // The flags say which checksums the entries of a row write into the catalogue. A lookup still
    // supplies all three, as it would for a real image.
    const struct {
        const char* label;
        bool crc, md5, sha1;
    } rows[] = {
        {"CRC32 alone", true, false, false},       {"MD5 alone", false, true, false},
        {"SHA-1 alone", false, false, true},       {"MD5 and SHA-1", false, true, true},
        {"CRC32 and SHA-1", true, false, true},    {"all three", true, true, true},
    };
    // The width is taken from digits and filled with zeros on the left. The longest used is 20,
    // well within the buffer.
    auto hex = [](unsigned n, int digits) {
        char text[48];
        std::snprintf(text, sizeof text, "%0*x", digits, n);
        return std::string(text);
    };
    // Entry i of row r: size 100, checksums made of i and r.
    auto digestOf = [&](int r, unsigned i) {
        d88info::Digest d{};
        // Multiplying by 7919 leaves room for r, which is below 6, so no two entries share a CRC.
        // Entry 1 of row 2 gets 7921, written 00001ef1.
        std::snprintf(d.crc32, sizeof d.crc32, "%s", hex(i * 7919u + static_cast<unsigned>(r), 8).c_str());
        std::snprintf(d.md5, sizeof d.md5, "%s", (hex(i, 16) + hex(static_cast<unsigned>(r), 16)).c_str());
        // The MD5 begins with i and the SHA-1 ends with it, so the SHA-1s of one row share their
        // first 20 digits. A lookup that trusted the leading digits would confuse 3000 entries.
        std::snprintf(d.sha1, sizeof d.sha1, "%s", (hex(static_cast<unsigned>(r), 20) + hex(i, 20)).c_str());
        return d;
    };
    std::string text;
    const unsigned kEach = 3000;
    for (int r = 0; r < 6; ++r) {
        for (unsigned i = 0; i < kEach; ++i) {
            d88info::Digest d = digestOf(r, i);
            // All 18000 entries have size 100, so the size cannot tell any of them apart and the
            // checksums must.
            text += "game ( name \"" + std::string(rows[r].label) + "\" rom ( name r" + std::to_string(i) + " size 100" +
                    (rows[r].crc ? std::string(" crc ") + d.crc32 : "") + (rows[r].md5 ? std::string(" md5 ") + d.md5 : "") +
                    (rows[r].sha1 ? std::string(" sha1 ") + d.sha1 : "") + " ) )\n";
        }
    }
    d88info::Catalogue catalogue;
    std::string reason;
    int line = 0;
    ASSERT_TRUE(d88info::parseCatalogue(text, &catalogue, &reason, &line)) << reason;
    // The count shows that no entry was lost or taken for a repeat of another before the lookups
    // begin.
    ASSERT_EQ(catalogue.entries->count(), 6 * kEach);
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(rows[r].label);
        // The first two, the middle one and the last of each row are tried, which reaches both
        // ends of the row without 18000 lookups.
        for (unsigned i : {0u, 1u, kEach / 2, kEach - 1}) {
            d88info::Digest d = digestOf(r, i);
            // Exactly one result means two things: the entry matched on the checksums it has, and
            // those it lacks neither ruled it out nor let others in.
            std::vector<std::uint32_t> found = catalogue.entries->find(100, d);
            ASSERT_EQ(found.size(), 1u) << "entry " << i;
            d88info::CatalogueEntry e = catalogue.entries->entry(found[0]);
            EXPECT_EQ(e.set, rows[r].label);
            EXPECT_EQ(e.rom, "r" + std::to_string(i));
            // A checksum the catalogue did not give is read back as empty, not filled in from the
            // digest that found the entry.
            EXPECT_EQ(e.crc32, rows[r].crc ? d.crc32 : "");
            EXPECT_EQ(e.md5, rows[r].md5 ? d.md5 : "");
            EXPECT_EQ(e.sha1, rows[r].sha1 ? d.sha1 : "");
            EXPECT_TRUE(catalogue.entries->find(101, d).empty()) << "another size";
            for (char* sum : {d.crc32, d.md5, d.sha1}) {
                d88info::Digest other = d;
                // The distance of sum from the start of d is applied to the copy, so the same
                // checksum is changed there while d stays whole for the next round.
                char* changed = other.crc32 + (sum - d.crc32);
                // The first digit changes to another valid one in any case. As the generated
                // values begin with 0, the result is a 1 in a place none of them reaches, so it
                // cannot be another entry's checksum.
                changed[0] = changed[0] == '0' ? '1' : '0';
                bool given = (sum == d.crc32 && rows[r].crc) || (sum == d.md5 && rows[r].md5) || (sum == d.sha1 && rows[r].sha1);
                // A changed checksum rules the entry out if the entry gives it, and makes no
                // difference otherwise. In the row with CRC32 alone, a changed CRC finds nothing,
                // while a changed MD5 still finds the entry.
                EXPECT_EQ(catalogue.entries->find(100, other).size(), given ? 0u : 1u) << "entry " << i;
            }
        }
    }
}

// Every software list Debian's mame-data installs loads, and matches none
// of the fixtures.
TEST_F(D88infoCatalogueTest, EveryInstalledSoftwareListLoads) {
    const std::string folder = "/usr/share/games/mame/hash";
    std::vector<std::string> lists;
    // Passing an error code makes is_directory return false for a folder that cannot be examined,
    // where the other overload would throw.
    std::error_code absent;
    if (!std::filesystem::is_directory(folder, absent)) GTEST_SKIP() << folder << " is not installed (package mame-data)";
    // The length is tested first because size() - 4 would wrap around for a shorter name. A file
    // called just ".xml" is passed over as well.
    for (const std::string& name : listDirectory(folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) lists.push_back(folder + "/" + name);
    if (lists.empty()) GTEST_SKIP() << folder << " holds no software list (package mame-data)";
    // All at once: one run reads them all, and names any it cannot.
    std::vector<std::string> argv = {D88INFO_PATH, "--check"};
    for (const std::string& list : lists) argv.insert(argv.end(), {"--dat", list});
    // The images come after all the --dat options, and the expected output follows their order.
    argv.push_back(writeImage(diskABytes(), "a.d88"));
    argv.push_back(writeImage(bothDisks(), "ab.d88"));
    ProgramRun r = run(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.empty()) << std::string(r.err.begin(), r.err.end());
    // The whole output is compared, so a match in any list, or any other warning on these two
    // images, fails the test. A list that could not be read would instead leave its name on
    // standard error.
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()),
              "a.d88: unknown_dump: no entry for the file or any of its disks\n"
              "ab.d88: unknown_dump: no entry for the file or any of its disks\n");
}
