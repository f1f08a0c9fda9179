/*
 * Feeds the document to expat piece by piece and passes its callbacks on to the XmlHandler. A
 * Parse on parseXml's stack is the callbacks' user data, and carries a handler's refusal back out.
 */
#include "xml_reader.h"

#include <expat.h>

#include <vector>

namespace d88info {

namespace {

struct Parse {
    XML_Parser parser;
    XmlHandler* handler;
    // Refilled for each element, so the handler may use the array only during its start call.
    std::vector<XmlAttribute> attributes;
    bool stopped;
};

extern "C" void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Parse* p = static_cast<Parse*>(data);
    p->attributes.clear();
    // Expat lists names and values by turns up to a null: two attributes fill entries 0 to 3, and
    // entry 4 ends the loop.
    for (int i = 0; attributes[i] != nullptr; i += 2) p->attributes.push_back({attributes[i], attributes[i + 1]});
    int line = static_cast<int>(XML_GetCurrentLineNumber(p->parser));
    if (!p->handler->start(name, p->attributes.data(), static_cast<int>(p->attributes.size()), line)) {
        p->stopped = true;
        XML_StopParser(p->parser, XML_FALSE);
    }
}

extern "C" void onEnd(void* data, const XML_Char* name) { static_cast<Parse*>(data)->handler->end(name); }

extern "C" void onText(void* data, const XML_Char* text, int length) {
    static_cast<Parse*>(data)->handler->text(text, length);
}

}  // namespace

bool parseXml(const std::string& bytes, XmlHandler& handler, std::string* reason, int* line) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        *reason = "out of memory";
        *line = 0;
        return false;
    }
    Parse p{parser, &handler, {}, false};
    XML_SetUserData(parser, &p);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // A catalogue is read in pieces that expat's int lengths take.
    bool ok = true;
    const std::size_t kPiece = 1 << 24;
    for (std::size_t done = 0; ok;) {
        std::size_t piece = bytes.size() - done < kPiece ? bytes.size() - done : kPiece;
        // 40 MiB goes as 16, 16 and 8, the 8 marked last. Empty input still makes one final call,
        // which expat refuses for having no element.
        bool last = done + piece == bytes.size();
        ok = XML_Parse(parser, bytes.data() + done, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
        done += piece;
        if (last) break;
    }
    // A stop by the handler also makes XML_Parse fail, and its reason must not be overwritten.
    if (!ok && !p.stopped) {
        *reason = XML_ErrorString(XML_GetErrorCode(parser));
        *line = static_cast<int>(XML_GetCurrentLineNumber(parser));
    }
    if (p.stopped) *line = 0;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace d88info
