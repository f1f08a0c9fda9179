#include "catalogue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "console.h"
#include <d88/image_file.h>
#include "platform.h"

namespace d88info {

namespace {

constexpr const char* kValueTooLong = "a value longer than 65536 bytes";

// The checksum's bytes when it has twice that many hex digits; false otherwise.
bool takeHex(const std::string& value, std::uint8_t* out, std::size_t bytes) {
    return value.size() == 2 * bytes && bytesOfHex(value.c_str(), bytes, out);
}

// A size in decimal, or in hex after "0x" as some software lists write it.
bool takeSize(const std::string& value, long long* size) {
    bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    std::size_t from = hex ? 2 : 0;
    if (value.size() == from || value.size() - from > (hex ? 15u : 18u)) return false;
    long long n = 0;
    for (std::size_t i = from; i < value.size(); ++i) {
        int digit = hex ? hexDigit(value[i]) : value[i] >= '0' && value[i] <= '9' ? value[i] - '0' : -1;
        if (digit < 0) return false;
        n = n * (hex ? 16 : 10) + digit;
    }
    *size = n;
    return true;
}

// One field of a rom, as both formats name them; false with the reason
// when its value is not of its kind. Other fields are passed over.
bool takeField(const std::string& key, const std::string& value, RomFields* rom, bool* sized, std::string* reason) {
    bool ok = true;
    if (key == "name") {
        rom->name = value;
    } else if (key == "size") {
        ok = *sized = takeSize(value, &rom->size);
    } else if (key == "status" || key == "flags") {
        rom->status = value;
    } else {
        const struct {
            const char* key;
            unsigned flag;
            std::uint8_t* bytes;
            std::size_t length;
        } sums[] = {{"crc", kCrc32, rom->crc32, 4}, {"md5", kMd5, rom->md5, 16}, {"sha1", kSha1, rom->sha1, 20}};
        for (const auto& sum : sums) {
            if (key != sum.key) continue;
            ok = takeHex(value, sum.bytes, sum.length);
            if (ok) rom->sums |= sum.flag;
        }
    }
    if (!ok) *reason = key + " '" + value + "' is not " + (key == "size" ? "a size in bytes" : "a checksum in hex");
    return ok;
}

// A rom that can be matched (a size and at least one checksum) is kept;
// false with the reason where the store has no room for it.
bool keep(EntryStore* store, const RomFields& rom, bool sized, std::string* reason) {
    if (!sized || rom.sums == 0 || store->add(rom)) return true;
    *reason = kCataloguesTooLarge;
    return false;
}

// The field of a set's words that a key or an element names, or nullptr;
// the formats name the same things differently (a software list's
// publisher is a datafile's manufacturer).
std::string* wordOf(SetFields* set, const char* key) {
    if (std::strcmp(key, "description") == 0) return &set->description;
    if (std::strcmp(key, "year") == 0) return &set->year;
    if (std::strcmp(key, "publisher") == 0 || std::strcmp(key, "manufacturer") == 0) return &set->publisher;
    return nullptr;
}

// Deeper nesting than any catalogue has is refused, not followed down.
constexpr int kMaxNesting = 64;

// Logiqx datafiles and software lists, element by element.
class XmlCatalogue : public XmlHandler {
public:
    XmlCatalogue(EntryStore* store, std::string* reason, int* line) : store_(store), reason_(reason), line_(line) {}

    bool start(const char* name, const XmlAttribute* attributes, int count, int line) override {
        ++depth_;
        text_ = nullptr;
        if (depth_ > kMaxNesting)
            return stop("elements nested more than " + std::to_string(kMaxNesting) + " deep", line);
        for (int i = 0; i < count; ++i)
            if (std::strlen(attributes[i].value) > kMaxFieldBytes) return stop(kValueTooLong, line);
        if (depth_ == 1) {
            softwareList_ = std::strcmp(name, "softwarelist") == 0 || std::strcmp(name, "softwarelists") == 0;
            if (softwareList_ || std::strcmp(name, "datafile") == 0) return true;
            return stop("not a catalogue: the document is <" + std::string(name) + ">, not <datafile> or <softwarelist>",
                        line);
        }
        bool isSet = softwareList_ ? std::strcmp(name, "software") == 0
                                   : std::strcmp(name, "game") == 0 || std::strcmp(name, "machine") == 0;
        if (isSet) {
            set_ = SetFields{};
            setDepth_ = depth_;
            store_->beginSet();
            for (int i = 0; i < count; ++i)
                if (std::strcmp(attributes[i].name, "name") == 0) set_.name = attributes[i].value;
            return true;
        }
        if (depth_ == setDepth_ + 1) {
            text_ = wordOf(&set_, name);
            if (text_ != nullptr) text_->clear();
        }
        if (std::strcmp(name, "rom") != 0) return true;
        rom_ = RomFields{};
        bool sized = false;
        std::string why;
        for (int i = 0; i < count; ++i)
            if (!takeField(attributes[i].name, attributes[i].value, &rom_, &sized, &why)) return stop(why, line);
        return keep(store_, rom_, sized, &why) || stop(why, line);
    }
    bool text(const char* data, int length, int line) override {
        if (text_ == nullptr) return true;
        if (text_->size() + static_cast<std::size_t>(length) > kMaxFieldBytes) return stop(kValueTooLong, line);
        text_->append(data, static_cast<std::size_t>(length));
        return true;
    }
    bool end(const char*, int line) override {
        text_ = nullptr;
        --depth_;
        if (depth_ + 1 != setDepth_) return true;
        setDepth_ = -1;
        // A set's words come at its end, and take room too.
        return store_->endSet(set_) || stop(kCataloguesTooLarge, line);
    }

private:
    bool stop(const std::string& why, int line) {
        *reason_ = why;
        *line_ = line;
        return false;
    }

    EntryStore* store_;
    std::string* reason_;
    int* line_;
    int depth_ = 0;
    bool softwareList_ = false;
    SetFields set_;
    RomFields rom_;
    int setDepth_ = -1;            // of the set element open now, -1 when none
    std::string* text_ = nullptr;  // the set's word whose element is open
};

// White space as the formats mean it: ASCII's alone, whatever the locale
// (d88info takes LC_CTYPE from the environment, where 0xA0 may be a space).
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The catalogue's bytes as it is read: one at a time for the text format,
// in pieces for XML.
class Reader : public ByteSource {
public:
    explicit Reader(ByteSource& source) : source_(source), buffer_(new char[kBuffer]) {}

    int peek() { return at_ < end_ || fill() ? static_cast<unsigned char>(buffer_[at_]) : -1; }
    int get() { return at_ < end_ || fill() ? static_cast<unsigned char>(buffer_[at_++]) : -1; }
    // The first bytes, as far as the first piece goes.
    const char* held(std::size_t* length) {
        if (at_ == end_) fill();
        *length = end_ - at_;
        return buffer_.get() + at_;
    }
    void pass(std::size_t bytes) { at_ += bytes; }
    // What is not taken yet, then the rest of the source.
    std::size_t read(char* bytes, std::size_t capacity) override {
        if (at_ == end_) return source_.read(bytes, capacity);
        std::size_t piece = std::min(capacity, end_ - at_);
        std::memcpy(bytes, buffer_.get() + at_, piece);
        at_ += piece;
        return piece;
    }

private:
    static constexpr std::size_t kBuffer = 1 << 16;
    bool fill() {
        at_ = 0;
        end_ = source_.read(buffer_.get(), kBuffer);
        return end_ > 0;
    }
    ByteSource& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t at_ = 0, end_ = 0;
};

// ClrMamePro's text: words, "quoted strings" (which may hold spaces,
// parentheses and \" for a quote, and end at the next other quote on their
// line) and ( ) around blocks, which nest. Lines end in LF, CR LF or CR
// alone.
struct Token {
    enum Kind { kWord, kOpen, kClose, kEnd } kind;
    std::string text;
    int line;
};

class Tokenizer {
public:
    explicit Tokenizer(Reader& bytes) : bytes_(bytes) {}

    // False with the reason when a quoted string is not closed, or a word is too long.
    bool next(Token* token, std::string* reason) {
        while (isBlank(bytes_.peek())) passSpace();
        token->line = line_;
        token->text.clear();
        int c = bytes_.peek();
        if (c < 0) {
            token->kind = Token::kEnd;
            return true;
        }
        if (c == '(' || c == ')') {
            token->kind = c == '(' ? Token::kOpen : Token::kClose;
            bytes_.get();
            return true;
        }
        token->kind = Token::kWord;
        if (c == '"') {
            // \" is a quote inside the string; any other backslash is itself.
            bytes_.get();
            while ((c = bytes_.peek()) >= 0 && c != '"' && c != '\n' && c != '\r') {
                bytes_.get();
                if (c == '\\' && bytes_.peek() == '"') c = bytes_.get();
                if (!add(token, c, reason)) return false;
            }
            if (c != '"') {
                *reason = "a quoted string is not closed";
                return false;
            }
            bytes_.get();
            return true;
        }
        while ((c = bytes_.peek()) >= 0 && !isBlank(c) && c != '(' && c != ')' && c != '"') {
            bytes_.get();
            if (!add(token, c, reason)) return false;
        }
        return true;
    }

private:
    static bool add(Token* token, int c, std::string* reason) {
        if (token->text.size() == kMaxFieldBytes) {
            *reason = kValueTooLong;
            return false;
        }
        token->text += static_cast<char>(c);
        return true;
    }
    // One white space byte; CR LF is one line end.
    void passSpace() {
        int c = bytes_.get();
        if (c == '\n' || (c == '\r' && bytes_.peek() != '\n')) ++line_;
    }

    Reader& bytes_;
    int line_ = 1;
};

class TextCatalogue {
public:
    TextCatalogue(Reader& bytes, EntryStore* store, std::string* reason, int* line)
        : tokens_(bytes), store_(store), reason_(reason), line_(line) {}

    // The file: blocks "NAME ( ... )" one after another.
    bool parse() {
        bool any = false;
        for (;;) {
            Token name;
            if (!read(&name)) return false;
            if (name.kind == Token::kEnd) break;
            Token open;
            if (name.kind != Token::kWord || !read(&open) || open.kind != Token::kOpen)
                return stop(any ? "a block of the catalogue is not NAME ( ... )"
                                : "not a catalogue: no <datafile>, <softwarelist> or ClrMamePro block",
                            name.line);
            bool isSet = name.text == "game" || name.text == "machine" || name.text == "resource" || name.text == "set";
            if (!block(name.line, isSet ? 1 : 0, 1)) return false;
            any = true;
        }
        if (!any) return stop("not a catalogue: no <datafile>, <softwarelist> or ClrMamePro block", 1);
        return true;
    }

private:
    bool read(Token* token) { return tokens_.next(token, reason_) || (*line_ = token->line, false); }

    bool stop(const std::string& why, int line) {
        *reason_ = why;
        *line_ = line;
        return false;
    }

    // The inside of a block opened at line, up to its ")": pairs of a key
    // and a word or a block. level 1 is a set (its name is the set's),
    // level 2 a rom within one; other blocks are passed over. depth counts
    // the blocks it is in.
    bool block(int opened, int level, int depth) {
        if (depth > kMaxNesting) return stop("blocks nested more than " + std::to_string(kMaxNesting) + " deep", opened);
        RomFields rom;
        bool sized = false;
        if (level == 1) {
            set_ = SetFields{};
            store_->beginSet();
        }
        for (;;) {
            Token key;
            if (!read(&key)) return false;
            if (key.kind == Token::kClose) break;
            if (key.kind == Token::kEnd) return stop("the block opened at line " + std::to_string(opened) + " is not closed", key.line);
            if (key.kind != Token::kWord) return stop("a key is missing before (", key.line);
            Token value;
            if (!read(&value)) return false;
            if (value.kind == Token::kOpen) {
                if (!block(value.line, level == 1 && key.text == "rom" ? 2 : 0, depth + 1)) return false;
                continue;
            }
            if (value.kind != Token::kWord) {
                if (value.kind == Token::kEnd)
                    return stop("the block opened at line " + std::to_string(opened) + " is not closed", value.line);
                return stop("'" + key.text + "' has no value", value.line);
            }
            if (level == 1) {
                std::string* field = key.text == "name" ? &set_.name : wordOf(&set_, key.text.c_str());
                if (field != nullptr) *field = value.text;
            }
            std::string why;
            if (level == 2 && !takeField(key.text, value.text, &rom, &sized, &why)) return stop(why, value.line);
        }
        std::string why;
        if (level == 2 && !keep(store_, rom, sized, &why)) return stop(why, opened);
        if (level == 1 && !store_->endSet(set_)) return stop(kCataloguesTooLarge, opened);
        return true;
    }

    Tokenizer tokens_;
    EntryStore* store_;
    std::string* reason_;
    int* line_;
    SetFields set_;
};

// Bytes at hand, as a source.
class StringSource : public ByteSource {
public:
    explicit StringSource(const std::string& bytes) : bytes_(bytes) {}
    std::size_t read(char* bytes, std::size_t capacity) override {
        std::size_t piece = std::min(capacity, bytes_.size() - at_);
        std::memcpy(bytes, bytes_.data() + at_, piece);
        at_ += piece;
        return piece;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

// An open file, as a source; a read error ends it, and is kept.
class FileSource : public ByteSource {
public:
    explicit FileSource(std::FILE* stream) : stream_(stream) {}
    std::size_t read(char* bytes, std::size_t capacity) override {
        std::size_t got = std::fread(bytes, 1, capacity, stream_);
        if (got == 0 && std::ferror(stream_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
        return got;
    }
    int error() const { return error_; }

private:
    std::FILE* stream_;
    int error_ = 0;
};

bool parseInto(Reader& bytes, EntryStore* store, std::string* reason, int* line) {
    // UTF-16 is XML's alone (a byte order mark, or "<" as a 16-bit unit);
    // expat and XmlLite read it, and a UTF-8 mark, themselves. The format
    // is told from the first piece read.
    std::size_t length = 0;
    const char* first = bytes.held(&length);
    auto startsWith = [first, length](const char* prefix, std::size_t n) { return length >= n && std::memcmp(first, prefix, n) == 0; };
    bool utf16 = startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2) || startsWith("<\0", 2) || startsWith("\0<", 2);
    std::size_t text = startsWith("\xEF\xBB\xBF", 3) ? 3 : 0;
    std::size_t at = text;
    while (at < length && isBlank(first[at])) ++at;
    if (utf16 || (at < length && first[at] == '<')) {
        XmlCatalogue handler(store, reason, line);
        int xmlLine = 0;
        if (parseXml(bytes, handler, reason, &xmlLine)) return true;
        if (xmlLine != 0) *line = xmlLine;
        return false;
    }
    bytes.pass(text);
    return TextCatalogue(bytes, store, reason, line).parse();
}

}  // namespace

bool parseCatalogue(ByteSource& source, Catalogue* catalogue, long long room, std::string* reason, int* line) {
    *line = 0;
    catalogue->entries = nullptr;
    // Memory, not the catalogue, is what runs out on a large one: said so,
    // as any other reason.
    try {
        auto store = std::make_shared<EntryStore>(room);
        Reader bytes(source);
        if (!parseInto(bytes, store.get(), reason, line)) return false;
        store->finish();
        catalogue->entries = std::move(store);
        return true;
    } catch (const std::bad_alloc&) {
        *reason = d88io::reasonText(ENOMEM);
        *line = 0;
        return false;
    }
}

bool parseCatalogue(const std::string& bytes, Catalogue* catalogue, std::string* reason, int* line, long long room) {
    StringSource source(bytes);
    return parseCatalogue(source, catalogue, room, reason, line);
}

std::string entryName(const CatalogueEntry& entry) { return entry.set + " / " + entry.rom; }

std::string entryDescription(const CatalogueEntry& entry) {
    std::string when = entry.year + (!entry.year.empty() && !entry.publisher.empty() ? ", " : "") + entry.publisher;
    if (when.empty() && (entry.description.empty() || entry.description == entry.set)) return "";
    return (entry.description.empty() ? entry.set : entry.description) + (when.empty() ? "" : " (" + when + ")");
}

bool isBadDump(const std::string& status) { return status == "baddump" || status == "nodump"; }

bool CatalogueIndex::load(const std::string& file, std::string* reason, int* line) {
    *line = 0;
    d88::FileStamp stamp{};
    int why = 0;
    std::FILE* stream = d88::openRegularFile(file.c_str(), &stamp, &why);
    if (stream == nullptr) {
        *reason = d88io::reasonText(why != 0 ? why : EIO);
        return false;
    }
    // A file given again (by any name) is not read again.
    d88io::FileId id{};
    bool known = d88io::fileIdOf(file.c_str(), &id);
    std::shared_ptr<const EntryStore> entries;
    for (const Loaded& f : files_)
        if (known && f.id.device == id.device && f.id.file == id.file) entries = f.entries;
    Catalogue catalogue{file, count(), entries};
    bool ok = true;
    if (!entries) {
        FileSource source(stream);
        ok = parseCatalogue(source, &catalogue, kMaxCatalogueBytes - held_, reason, line);
        if (source.error() != 0) {
            ok = false;
            *reason = d88io::reasonText(source.error());
            *line = 0;
        }
    }
    std::fclose(stream);
    if (!ok) return false;
    try {
        catalogues_.push_back(std::make_unique<Catalogue>(std::move(catalogue)));
        if (!entries) {
            files_.push_back({known ? id : d88io::FileId{~0ull, ~0ull}, catalogues_.back()->entries});
            held_ += catalogues_.back()->entries->bytesHeld();
        }
    } catch (const std::bad_alloc&) {
        *reason = d88io::reasonText(ENOMEM);
        return false;
    }
    return true;
}

void CatalogueIndex::dropLast() {
    std::shared_ptr<const EntryStore> entries = catalogues_.back()->entries;
    catalogues_.pop_back();
    if (!files_.empty() && files_.back().entries == entries && entries.use_count() == 2) {
        held_ -= entries->bytesHeld();
        files_.pop_back();
    }
}

std::vector<CatalogueMatch> CatalogueIndex::find(long long size, const Digest& digest) const {
    std::vector<CatalogueMatch> once;
    for (const std::unique_ptr<Catalogue>& dat : catalogues_) {
        // An entry listed again, word for word, is said once.
        std::unordered_set<std::string> seen;
        for (std::uint32_t record : dat->entries->find(size, digest)) {
            CatalogueEntry e = dat->entries->entry(record);
            std::string words = e.set + '\0' + e.rom + '\0' + e.status + '\0' + e.description + '\0' + e.year + '\0' + e.publisher;
            if (seen.insert(std::move(words)).second) once.push_back({dat.get(), std::move(e)});
        }
    }
    return once;
}

}  // namespace d88info
