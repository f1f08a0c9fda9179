// d88info's XML parser in the page: the page's library (sax from npm),
// which the worker sets up as self.d88webXml before the module runs. It
// gives the document's elements and text as one run of fields, each ended
// by a zero byte (XML holds none):
//   S NAME LINE COUNT (ATTRIBUTE VALUE)...   an element starts
//   E NAME                                    it ends
//   T TEXT                                    character data
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "xml_reader.h"

namespace {

// The fields' length, or -1 where the document is not well-formed XML.
EM_JS(int, xmlParse, (const char* bytes, unsigned long length), {
    return self.d88webXml.parse(HEAPU8.subarray(bytes, bytes + length));
});
EM_JS(void, xmlTake, (char* out), { HEAPU8.set(self.d88webXml.take(), out); });
EM_JS(int, xmlFailure, (char* reason, int capacity), {
    const failure = self.d88webXml.failure();
    stringToUTF8(failure.reason, reason, capacity);
    return failure.line;
});

// The fields one by one; nullptr past the last.
struct Fields {
    const char* at;
    const char* end;
    const char* next() {
        if (at >= end) return nullptr;
        const char* field = at;
        const void* zero = std::memchr(at, '\0', static_cast<std::size_t>(end - at));
        if (zero == nullptr) return at = end, nullptr;
        at = static_cast<const char*>(zero) + 1;
        return field;
    }
};

}  // namespace

namespace d88info {

bool parseXml(const std::string& bytes, XmlHandler& handler, std::string* reason, int* line) {
    *line = 0;
    int length = xmlParse(bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (length < 0) {
        char words[256] = {};
        *line = xmlFailure(words, sizeof words);
        *reason = words;
        return false;
    }
    std::vector<char> fields(static_cast<std::size_t>(length));
    if (length > 0) xmlTake(fields.data());
    Fields walk{fields.data(), fields.data() + fields.size()};
    std::vector<XmlAttribute> attributes;
    for (const char* kind = walk.next(); kind != nullptr; kind = walk.next()) {
        const char* name = walk.next();
        if (name == nullptr) break;
        if (kind[0] == 'E') {
            handler.end(name);
        } else if (kind[0] == 'T') {
            handler.text(name, static_cast<int>(std::strlen(name)));
        } else {
            const char* at = walk.next();
            const char* count = walk.next();
            if (count == nullptr) break;
            attributes.clear();
            for (long i = std::strtol(count, nullptr, 10); i > 0; --i) {
                const char* attribute = walk.next();
                const char* value = walk.next();
                if (value == nullptr) break;
                attributes.push_back({attribute, value});
            }
            int startLine = static_cast<int>(std::strtol(at, nullptr, 10));
            // The handler has said why it stopped.
            if (!handler.start(name, attributes.data(), static_cast<int>(attributes.size()), startLine)) return false;
        }
    }
    return true;
}

}  // namespace d88info
