// What the d88info tests share: images with the damage and layouts real
// disks show, and a fixture that runs the built d88info on them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image_builder.h"
#include "run_program.h"
#include "test_support.h"

namespace d88test {

// "ゲーム１ ｹﾞｰﾑ" in Shift_JIS: kanji, a full-width digit, half-width kana.
const std::string kShiftJisName = "\x83Q\x81[\x83\x80\x82P \xb9\xde\xb0\xd1";
// "ディスク.d88" in UTF-8.
const std::string kUtf8Path = "\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf.d88";

Bytes realWorldDisks();
Bytes oddDisks();

// Every line of a text listing fits 80 columns.
::testing::AssertionResult linesFit(const Bytes& text);

class D88infoTest : public ::testing::Test {
protected:
    // The image under a relative name, so that the listings do not hold the scratch path.
    std::string writeImage(const Bytes& bytes, const std::string& name = "image.d88") {
        EXPECT_TRUE(writeImageFile(dir.file(name), bytes));
        return name;
    }
    ProgramRun run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
        return runProgram(D88INFO_PATH, argv, dir.path(), options);
    }
    void expectRun(const std::vector<std::string>& argv, int status, const std::string& out, const std::string& err,
                   const RunOptions& options = {}) {
        ProgramRun got = run(argv, options);
        EXPECT_EQ(got.status, status);
        EXPECT_TRUE(sameBytes(toBytes(out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(err), got.err)) << "standard error";
        // Check lines are one a warning, whole, as a path's line is; JSON is one line an image.
        if (std::find(argv.begin(), argv.end(), "--check") == argv.end() &&
            std::find(argv.begin(), argv.end(), "--json") == argv.end()) {
            EXPECT_TRUE(linesFit(got.out));
        }
    }
    TempDir dir;
};

}  // namespace d88test
