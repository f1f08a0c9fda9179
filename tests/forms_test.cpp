// The forms' table as a library user meets it: every row's writer, pulled
// piece by piece, gives the file d88conv writes with --to that name, and a
// file of parts is its head and parts laid end to end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <d88/d88_disk.h>
#include <d88/disk_image.h>
#include <d88/forms.h>

#include "image_builder.h"
#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

// A regular 2D disk of 40 cylinders, one record read with a data CRC
// error, cut off by the end of the file: every form writes it and notes
// something.
Bytes testImage() {
    Disk disk;
    disk.name = "FORMS";
    for (int t = 0; t < 80; ++t) disk.tracks[t] = fullTrack(t / 2, t % 2, 1, 16, 1);
    disk.tracks[3][2].status = 0xB0;
    Bytes bytes = disk.build();
    bytes.resize(bytes.size() - 100);
    return bytes;
}

Bytes pulled(d88::FormWriter& writer) {
    Bytes out;
    std::uint8_t piece[1000];  // not a size any writer rounds to
    for (int got; (got = writer.read(piece, sizeof piece)) > 0;) out.insert(out.end(), piece, piece + got);
    return out;
}

TEST(FormsTest, EveryRowWritesWhatD88convWrites) {
    TempDir work;
    ASSERT_TRUE(writeImageFile(work.file("forms.d88"), testImage()));
    auto image = std::make_unique<d88::DiskImage>();
    ASSERT_TRUE(image->open(work.file("forms.d88").c_str()));
    for (const d88::Form& form : d88::kForms) {
        SCOPED_TRACE(form.name);
        ASSERT_EQ(d88::formNamed(form.name), &form);
        ProgramRun run = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", form.name, "forms.d88"}, work.path());
        EXPECT_EQ(run.status, 0);
        std::string name = std::string("forms") + (form.ownExtensions != nullptr ? "-0" : "") + form.extension;
        Bytes want = readFile(work.file(name));
        ASSERT_FALSE(want.empty());

        ASSERT_TRUE(image->selectDisk(0));
        d88::D88Disk disk(*image);
        std::unique_ptr<d88::FormWriter> writer = form.writer();
        d88::TrackRefusal refusal{};
        ASSERT_TRUE(writer->start(d88::FormInput{image.get(), &disk, d88::HfeOptions{}, nullptr}, &refusal));
        EXPECT_TRUE(sameBytes(want, pulled(*writer)));
        // What d88conv said after the file's line is the writer's notes.
        std::string said;
        for (const std::string& note : writer->notes()) said += "d88conv: disk 0: " + note + "\n";
        EXPECT_TRUE(sameBytes(toBytes(said), run.err));
        EXPECT_FALSE(writer->notes().empty());
        if (writer->parts() == 0) continue;
        Bytes whole(static_cast<std::size_t>(writer->fileBytes()));
        int head = writer->head(whole.data(), static_cast<int>(whole.size()));
        ASSERT_GT(head, 0);
        for (int p = 0; p < writer->parts(); ++p)
            ASSERT_TRUE(writer->part(disk, p, whole.data() + head + static_cast<std::size_t>(p) * writer->partBytes()));
        EXPECT_TRUE(sameBytes(want, whole)) << "head and parts";
    }
}

// A repair that changes nothing writes the disk's own span.
TEST(FormsTest, ARepairedWriterWithNoPlanIsTheSpan) {
    TempDir work;
    Disk disk;
    for (int t = 0; t < 4; ++t) disk.tracks[t] = fullTrack(t / 2, t % 2, 1, 16, 1);
    Bytes bytes = disk.build();
    ASSERT_TRUE(writeImageFile(work.file("clean.d88"), bytes));
    auto image = std::make_unique<d88::DiskImage>();
    ASSERT_TRUE(image->open(work.file("clean.d88").c_str()));
    ASSERT_TRUE(image->selectDisk(0));
    d88::D88Disk current(*image);
    const d88::Form* d88Form = d88::formNamed("d88");
    ASSERT_NE(d88Form, nullptr);
    ASSERT_NE(d88Form->repairedWriter, nullptr);
    std::unique_ptr<d88::FormWriter> writer = d88Form->repairedWriter();
    d88::TrackRefusal refusal{};
    ASSERT_TRUE(writer->start(d88::FormInput{image.get(), &current, d88::HfeOptions{}, nullptr}, &refusal));
    EXPECT_TRUE(sameBytes(bytes, pulled(*writer)));
    EXPECT_TRUE(writer->notes().empty());
}

}  // namespace
