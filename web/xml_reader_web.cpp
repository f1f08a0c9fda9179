// d88info's XML parser in the page: the page's library (sax from npm),
// which the worker sets up as self.d88webXml before the module runs. It
// is given the document a piece at a time, and gives the elements and text
// of each as one run of fields, each ended by a zero byte (XML holds none):
//   S NAME LINE COUNT (ATTRIBUTE VALUE)...   an element starts
//   E NAME LINE                               it ends
//   T TEXT LINE                               character data
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "xml_reader.h"

namespace {

// The fields' length, or -1 where the document is not well-formed XML.
EM_JS(int, xmlParse, (const char* bytes, unsigned long length, int last), {
    return self.d88webXml.parse(HEAPU8.subarray(bytes, bytes + length), last !== 0);
});
EM_JS(void, xmlReset, (), { self.d88webXml.reset(); });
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

bool parseXml(ByteSource& source, XmlHandler& handler, std::string* reason, int* line) {
    *line = 0;
    std::vector<char> piece(1 << 20), fields;
    std::vector<XmlAttribute> attributes;
    for (bool last = false; !last;) {
        std::size_t got = source.read(piece.data(), piece.size());
        last = got == 0;
        int length = xmlParse(piece.data(), static_cast<unsigned long>(got), last ? 1 : 0);
        if (length < 0) {
            char words[256] = {};
            *line = xmlFailure(words, sizeof words);
            *reason = words;
            return false;
        }
        fields.resize(static_cast<std::size_t>(length));
        if (length > 0) xmlTake(fields.data());
        Fields walk{fields.data(), fields.data() + fields.size()};
        for (const char* kind = walk.next(); kind != nullptr; kind = walk.next()) {
            const char* name = walk.next();
            const char* at = walk.next();
            if (at == nullptr) break;
            bool more = true;
            if (kind[0] == 'E') {
                more = handler.end(name, static_cast<int>(std::strtol(at, nullptr, 10)));
            } else if (kind[0] == 'T') {
                more = handler.text(name, static_cast<int>(std::strlen(name)), static_cast<int>(std::strtol(at, nullptr, 10)));
            } else {
                const char* count = walk.next();
                if (count == nullptr) break;
                attributes.clear();
                for (long i = std::strtol(count, nullptr, 10); i > 0; --i) {
                    const char* attribute = walk.next();
                    const char* value = walk.next();
                    if (value == nullptr) break;
                    attributes.push_back({attribute, value});
                }
                more = handler.start(name, attributes.data(), static_cast<int>(attributes.size()),
                                     static_cast<int>(std::strtol(at, nullptr, 10)));
            }
            // The handler has said why it stopped.
            if (!more) {
                if (!last) xmlReset();
                return false;
            }
        }
    }
    return true;
}

}  // namespace d88info
