/*
 * Pulls nodes from XmlLite one at a time and turns them into the XmlHandler's start, text and end
 * calls. The DLL is loaded at run time, and its UTF-16 strings become UTF-8 before the handler
 * sees them.
 */
#include "xml_reader.h"

#include "win32_text.h"

#include <objbase.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdio>
#include <vector>

namespace d88info {

namespace {

// XmlLite comes with Windows, but mingw-w64 has no import library for it.
using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

std::string utf8Of(const WCHAR* wide) {
    // The length counts the closing NUL: U+00E9 gives 3, for a string of 2 bytes. 0 is a failure
    // and 1 an empty text, and both return an empty string.
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string out(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], length, nullptr, nullptr);
    return out;
}

bool fail(std::string* reason, const char* what, HRESULT result) {
    char words[64];
    std::snprintf(words, sizeof words, "%s (error 0x%08lx)", what, static_cast<unsigned long>(result));
    *reason = words;
    return false;
}

}  // namespace

bool parseXml(const std::string& bytes, XmlHandler& handler, std::string* reason, int* line) {
    *line = 0;
    HMODULE library = LoadLibraryW(L"xmllite.dll");
    auto create = library != nullptr ? reinterpret_cast<CreateXmlReaderFunction>(
                                           reinterpret_cast<void*>(GetProcAddress(library, "CreateXmlReader")))
                                     : nullptr;
    if (create == nullptr) {
        *reason = "XmlLite is not on this system";
        return false;
    }
    IXmlReader* reader = nullptr;
    HRESULT result = create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), nullptr);
    if (FAILED(result)) return fail(reason, "XmlLite cannot start", result);
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    if (stream == nullptr) {
        reader->Release();
        *reason = "out of memory";
        return false;
    }
    // Datafiles and software lists name a DTD, which is not fetched.
    reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
    reader->SetInput(stream);

    // Owns the text that attributes points into, so both stay untouched until start has returned.
    std::vector<std::string> texts;
    std::vector<XmlAttribute> attributes;
    bool stopped = false;
    XmlNodeType type;
    // S_OK means a node was read. After a stop Read is not called again, so result is still S_OK
    // then.
    while (!stopped && (result = reader->Read(&type)) == S_OK) {
        // Whitespace between elements is passed on as text too; comments, processing instructions
        // and the DTD node are dropped below.
        if (type == XmlNodeType_Text || type == XmlNodeType_CDATA || type == XmlNodeType_Whitespace) {
            const WCHAR* value = nullptr;
            reader->GetValue(&value, nullptr);
            std::string text = utf8Of(value);
            handler.text(text.data(), static_cast<int>(text.size()));
            continue;
        }
        if (type != XmlNodeType_Element && type != XmlNodeType_EndElement) continue;
        const WCHAR* wide = nullptr;
        reader->GetQualifiedName(&wide, nullptr);
        std::string name = utf8Of(wide);
        if (type == XmlNodeType_EndElement) {
            handler.end(name.c_str());
            continue;
        }
        // Asked while the reader is on the element, before the attribute walk moves it.
        bool empty = reader->IsEmptyElement();
        UINT at = 0;
        reader->GetLineNumber(&at);
        texts.clear();
        for (HRESULT more = reader->MoveToFirstAttribute(); more == S_OK; more = reader->MoveToNextAttribute()) {
            const WCHAR* value = nullptr;
            reader->GetQualifiedName(&wide, nullptr);
            reader->GetValue(&value, nullptr);
            texts.push_back(utf8Of(wide));
            texts.push_back(utf8Of(value));
        }
        reader->MoveToElement();
        attributes.clear();
        // Pointers are taken only once texts is full, since a growing vector moves its strings and
        // short ones keep their characters inside. Names are at even places, values at odd ones.
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2) attributes.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        stopped = !handler.start(name.c_str(), attributes.data(), static_cast<int>(attributes.size()), static_cast<int>(at));
        // XmlLite gives no end node for an element written as <a/>, so its end is told here to
        // keep starts and ends paired.
        if (!stopped && empty) handler.end(name.c_str());
    }
    bool ok = !stopped && result == S_FALSE;  // S_FALSE: the end of the document
    // A stopped parse skips this, keeping the handler's reason and the line at 0.
    if (!ok && !stopped) {
        UINT at = 0;
        reader->GetLineNumber(&at);
        *line = static_cast<int>(at);
        fail(reason, "not well-formed XML", result);
    }
    reader->Release();
    stream->Release();
    return ok;
}

}  // namespace d88info
