// The build's XML parser behind one small interface: expat on Linux,
// XmlLite on Windows, the page's own in the browser (web/xml_reader_web.cpp).
#pragma once

#include <string>

namespace d88info {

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
    virtual void end(const char* name) = 0;
    // Character data inside the element open now, UTF-8, in one or more pieces.
    virtual void text(const char* data, int length) = 0;
};

// Parses the document whole. False with the parser's reason and line when
// it is not well-formed XML, or when the handler stopped it (then reason
// is left as the handler set it, and line is 0).
[[nodiscard]] bool parseXml(const std::string& bytes, XmlHandler& handler, std::string* reason, int* line);

}  // namespace d88info
