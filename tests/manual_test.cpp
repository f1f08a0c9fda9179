// The manual pages as groff sets them: no warning of any kind, and every
// line within 80 columns, examples and JSON layouts included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

const char* const kGroff = "/usr/bin/groff";

// Characters, not bytes: the pages hold bullets and hyphens of UTF-8.
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(ManualTest, EveryPageSetsCleanlyWithin80Columns) {
    if (access(kGroff, X_OK) != 0) GTEST_SKIP() << "no groff here";
    for (const char* name : {"d88x", "d88info", "d88conv", "d88fs"}) {
        SCOPED_TRACE(name);
        std::string page = std::string(D88X_MANUALS) + "/" + name + ".1";
        ProgramRun warned = runProgram(kGroff, {kGroff, "-man", "-Tutf8", "-ww", "-z", page}, ".");
        EXPECT_EQ(warned.status, 0);
        EXPECT_EQ(std::string(warned.err.begin(), warned.err.end()), "");
        ProgramRun set = runProgram(kGroff, {kGroff, "-man", "-Tutf8", "-rLL=80n", "-P-cbou", page}, ".");
        ASSERT_EQ(set.status, 0);
        std::string text(set.out.begin(), set.out.end());
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            EXPECT_LE(columns(line), 80u) << line;
            at = end + 1;
        }
    }
}

}  // namespace
