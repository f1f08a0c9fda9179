// The build's XML parser behind one small interface: expat on Linux,
// XmlLite on Windows, the page's own in the browser (web/xml_reader_web.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace d88info {

// Where a document's bytes come from, a piece at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to capacity bytes; 0 at the end (or on a read error, which the
    // source's owner looks at afterwards).
    virtual std::size_t read(char* bytes, std::size_t capacity) = 0;
};

struct XmlAttribute {
    const char* name;   // UTF-8, without a namespace prefix's meaning
    const char* value;  // UTF-8, entities resolved
};

// Told each element as the parser meets it.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    // False stops the parse: the handler has said why (its own reason, at line).
    virtual bool start(const char* name, const XmlAttribute* attributes, int count, int line) = 0;
    // False stops the parse as start's false does.
    virtual bool end(const char* name, int line) = 0;
    // Character data inside the element open now, UTF-8, in one or more
    // pieces; false stops the parse as start's false does.
    virtual bool text(const char* data, int length, int line) = 0;
};

// No piece of markup (a tag with its attributes, a comment, a
// declaration) longer than this is read: the parser would hold it whole.
constexpr std::size_t kMaxMarkupBytes = 1 << 20;
// Said where a piece of markup is longer.
constexpr const char* kMarkupTooLong = "a tag or comment longer than 1048576 bytes";

// Parses the document as it is read. False with the parser's reason and
// line when it is not well-formed XML or holds markup longer than
// kMaxMarkupBytes, or when the handler stopped it (then reason is left as
// the handler set it, and line is 0).
[[nodiscard]] bool parseXml(ByteSource& source, XmlHandler& handler, std::string* reason, int* line);

}  // namespace d88info
