// Helpers shared by the tests: scratch directories and byte comparisons
// that show where two byte strings part.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "image_builder.h"

namespace d88test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes the image to the path. When D88X_KEEP_IMAGES names a directory,
// it is also kept there under a name from its bytes, so that the programs
// built for another system can be held against the tests' images.
bool writeImageFile(const std::string& path, const Bytes& bytes);

// The file's bytes; none when it cannot be read.
Bytes readFile(const std::string& path);
Bytes toBytes(const std::string& text);

// Passes when the two are equal; otherwise fails with the offset of the
// first difference and a short hex dump of want and got around it.
::testing::AssertionResult sameBytes(const Bytes& want, const Bytes& got);

}  // namespace d88test
