#include "xml_reader.h"

#include <expat.h>

#include <vector>

namespace d88info {

namespace {

struct Parse {
    XML_Parser parser;
    XmlHandler* handler;
    std::vector<XmlAttribute> attributes;
    bool stopped;
    // Where the last event ended: expat holds the bytes after it whole
    // until the markup they begin is complete.
    long long eventEnd;
};

void stop(Parse* p) {
    p->stopped = true;
    // XML_FALSE makes the stop final, so XML_ParseBuffer returns an error; the flag tells it from
    // malformed input. Expat may still deliver the end of an empty element after this.
    XML_StopParser(p->parser, XML_FALSE);
}

int lineOf(Parse* p) { return static_cast<int>(XML_GetCurrentLineNumber(p->parser)); }

void noteEvent(Parse* p) {
    p->eventEnd = static_cast<long long>(XML_GetCurrentByteIndex(p->parser)) + XML_GetCurrentByteCount(p->parser);
}

extern "C" void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Parse* p = static_cast<Parse*>(data);
    noteEvent(p);
    p->attributes.clear();
    // Expat gives names and values in turn up to a null, and the pointers last only for this call.
    for (int i = 0; attributes[i] != nullptr; i += 2) p->attributes.push_back({attributes[i], attributes[i + 1]});
    if (!p->handler->start(name, p->attributes.data(), static_cast<int>(p->attributes.size()), lineOf(p))) stop(p);
}

extern "C" void onEnd(void* data, const XML_Char* name) {
    Parse* p = static_cast<Parse*>(data);
    noteEvent(p);
    if (!p->handler->end(name, lineOf(p))) stop(p);
}

extern "C" void onText(void* data, const XML_Char* text, int length) {
    Parse* p = static_cast<Parse*>(data);
    noteEvent(p);
    if (!p->handler->text(text, length, lineOf(p))) stop(p);
}

// Comments, declarations and the rest, which only move the mark.
extern "C" void onOther(void* data, const XML_Char*, int) { noteEvent(static_cast<Parse*>(data)); }

}  // namespace

bool parseXml(ByteSource& source, XmlHandler& handler, std::string* reason, int* line) {
    *line = 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        *reason = "out of memory";
        return false;
    }
    Parse p{parser, &handler, {}, false, 0};
    XML_SetUserData(parser, &p);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // The Expand form keeps internal entities expanded into text; the plain default handler would
    // turn that off.
    XML_SetDefaultHandlerExpand(parser, onOther);
    const int kPiece = 1 << 16;
    bool ok = true, tooLong = false;
    for (long long fed = 0; ok;) {
        void* buffer = XML_GetBuffer(parser, kPiece);
        if (buffer == nullptr) {
            ok = false;
            break;
        }
        int got = static_cast<int>(source.read(static_cast<char*>(buffer), kPiece));
        // An empty read marks the end, which lets expat report elements left open.
        ok = XML_ParseBuffer(parser, got, got == 0 ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
        fed += got;
        // With 65536 bytes fed and the last event ending at 65000, 536 are pending.
        if (ok && fed - p.eventEnd > static_cast<long long>(kMaxMarkupBytes)) ok = false, tooLong = true;
        if (got == 0) break;
    }
    if (!ok && !p.stopped) {
        *reason = tooLong ? kMarkupTooLong : XML_ErrorString(XML_GetErrorCode(parser));
        *line = static_cast<int>(XML_GetCurrentLineNumber(parser));
    }
    if (p.stopped) *line = 0;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace d88info
