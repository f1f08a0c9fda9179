// d88info's digests in the page: the CRC32, MD5 and SHA-1 of the page's own
// library (hash-wasm from npm), which the worker sets up as
// self.d88webDigests before the module runs.
#include <emscripten.h>

#include "digester.h"

namespace {

EM_JS(int, digestBegin, (), { return self.d88webDigests.begin(); });
EM_JS(void, digestAdd, (int handle, const unsigned char* bytes, unsigned long length), {
    self.d88webDigests.add(handle, HEAPU8.subarray(bytes, bytes + length));
});
EM_JS(void, digestFinish, (int handle, char* crc32, char* md5, char* sha1), {
    const digest = self.d88webDigests.finish(handle);
    stringToUTF8(digest.crc32, crc32, 9);
    stringToUTF8(digest.md5, md5, 33);
    stringToUTF8(digest.sha1, sha1, 41);
});

}  // namespace

namespace d88info {

struct Digester::State {
    int handle;
};

Digester::Digester() : state_(new State{digestBegin()}) {}

Digester::~Digester() { delete state_; }

void Digester::add(const std::uint8_t* bytes, std::size_t length) {
    if (length > 0) digestAdd(state_->handle, bytes, static_cast<unsigned long>(length));
}

Digest Digester::finish() {
    Digest digest;
    digestFinish(state_->handle, digest.crc32, digest.md5, digest.sha1);
    return digest;
}

}  // namespace d88info
