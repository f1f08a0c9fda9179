#include "xml_reader.h"

#include "win32_text.h"

#include <objbase.h>
#include <xmllite.h>

#include <cstdio>
#include <vector>

namespace d88info {

namespace {

// XmlLite comes with Windows, but mingw-w64 has no import library for it.
using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// The length of -1 makes both calls count the closing null: "ab" measures 3 and gives a string of
// 2. A failed conversion (0) and an empty text (1) both give an empty string.
std::string utf8Of(const WCHAR* wide) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string out(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], length, nullptr, nullptr);
    return out;
}

// The document's source as XmlLite reads it. It lives on the stack of the
// parse, so its count of references is kept only for form. Bytes read
// with no node between them are markup XmlLite holds whole: past
// kMaxMarkupBytes of them, reading stops.
class SourceStream : public ISequentialStream {
public:
    explicit SourceStream(ByteSource& source) : source_(source) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(ISequentialStream)) {
            *out = static_cast<ISequentialStream*>(this);
            // By COM's rule the pointer handed out carries a reference of its own.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE Read(void* bytes, ULONG capacity, ULONG* got) override {
        // Tested before the read, so the count may pass the limit by one read. The failure
        // surfaces from the reader's Read, and tooLong_ lets parseXml give the right reason for
        // it.
        if (sinceNode_ > kMaxMarkupBytes) {
            tooLong_ = true;
            return E_FAIL;
        }
        std::size_t n = source_.read(static_cast<char*>(bytes), capacity);
        sinceNode_ += n;
        if (got != nullptr) *got = static_cast<ULONG>(n);
        return n < capacity ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    void nodeRead() { sinceNode_ = 0; }
    bool tooLong() const { return tooLong_; }

private:
    ByteSource& source_;
    ULONG references_ = 1;
    // Bytes asked for since the last node; those XmlLite had already read ahead when the node came
    // are no longer counted.
    std::size_t sinceNode_ = 0;
    bool tooLong_ = false;
};

int lineOf(IXmlReader* reader) {
    UINT at = 0;
    reader->GetLineNumber(&at);
    return static_cast<int>(at);
}

// Gives false in every case, so that a caller can return it directly. Words past 63 characters are
// cut; E_FAIL would read "XmlLite cannot start (error 0x80004005)".
bool fail(std::string* reason, const char* what, HRESULT result) {
    char words[64];
    std::snprintf(words, sizeof words, "%s (error 0x%08lx)", what, static_cast<unsigned long>(result));
    *reason = words;
    return false;
}

}  // namespace

bool parseXml(ByteSource& source, XmlHandler& handler, std::string* reason, int* line) {
    *line = 0;
    HMODULE library = LoadLibraryW(L"xmllite.dll");
    auto create = library != nullptr ? reinterpret_cast<CreateXmlReaderFunction>(
                                           reinterpret_cast<void*>(GetProcAddress(library, "CreateXmlReader")))
                                     : nullptr;
    // Covers both a library that does not load and one without the function.
    if (create == nullptr) {
        *reason = "XmlLite is not on this system";
        return false;
    }
    IXmlReader* reader = nullptr;
    HRESULT result = create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), nullptr);
    if (FAILED(result)) return fail(reason, "XmlLite cannot start", result);
    SourceStream stream(source);
    // Datafiles and software lists name a DTD, which is not fetched.
    reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
    reader->SetInput(&stream);

    // Owns the UTF-8 strings that the entries of attributes point into, so it must stay unchanged
    // until the handler's start returns.
    std::vector<std::string> texts;
    std::vector<XmlAttribute> attributes;
    bool stopped = false;
    XmlNodeType type;
    // S_OK brings a node, S_FALSE the end, and anything else is a failure. Testing stopped first
    // keeps the reader from moving on after a refusal.
    while (!stopped && (result = reader->Read(&type)) == S_OK) {
        stream.nodeRead();
        if (type == XmlNodeType_Text || type == XmlNodeType_CDATA || type == XmlNodeType_Whitespace) {
            const WCHAR* value = nullptr;
            reader->GetValue(&value, nullptr);
            std::string text = utf8Of(value);
            stopped = !handler.text(text.data(), static_cast<int>(text.size()), lineOf(reader));
            continue;
        }
        // Comments, declarations and the DTD reach no handler, but they have already reset the
        // stream's count above.
        if (type != XmlNodeType_Element && type != XmlNodeType_EndElement) continue;
        const WCHAR* wide = nullptr;
        reader->GetQualifiedName(&wide, nullptr);
        std::string name = utf8Of(wide);
        if (type == XmlNodeType_EndElement) {
            stopped = !handler.end(name.c_str(), lineOf(reader));
            continue;
        }
        // Asked while the reader still stands on the element, before the walk below moves it to
        // the attributes.
        bool empty = reader->IsEmptyElement();
        int at = lineOf(reader);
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
        // Pointers are taken only once texts is complete, since a push that makes it grow moves
        // the strings. Two attributes make four texts, paired at i = 0 and 2.
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2) attributes.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        stopped = !handler.start(name.c_str(), attributes.data(), static_cast<int>(attributes.size()), at);
        // XmlLite reports no end node for an element like <a/>, so its end is given here, with the
        // line of its start.
        if (!stopped && empty) stopped = !handler.end(name.c_str(), at);
    }
    bool ok = !stopped && result == S_FALSE;  // S_FALSE: the end of the document
    if (!ok && !stopped) {
        *line = lineOf(reader);
        if (stream.tooLong()) *reason = kMarkupTooLong;
        else fail(reason, "not well-formed XML", result);
    }
    // The reader holds a pointer to stream, so it is released while stream still exists, and after
    // lineOf has asked it for the line.
    reader->Release();
    return ok;
}

}  // namespace d88info
