#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "console.h"
#include <d88/image_file.h>
#include "platform.h"
#include "xml_reader.h"

namespace d88info {

namespace {

// The checksum as lower-case hex when it has that many hex digits; false otherwise.
bool takeHex(const std::string& value, std::size_t digits, std::string* out) {
    if (value.size() != digits) return false;
    out->clear();
    for (char c : value) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        out->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return true;
}

// A size in decimal, or in hex after "0x" as some software lists write it.
bool takeSize(const std::string& value, long long* size) {
    bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    std::size_t from = hex ? 2 : 0;
    if (value.size() == from || value.size() - from > (hex ? 15u : 18u)) return false;
    long long n = 0;
    for (std::size_t i = from; i < value.size(); ++i) {
        char c = value[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && std::isxdigit(static_cast<unsigned char>(c)) && digit < 0)
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (digit < 0) return false;
        n = n * (hex ? 16 : 10) + digit;
    }
    *size = n;
    return true;
}

// One field of a rom, as both formats name them; false with the reason
// when its value is not of its kind. Other fields are passed over.
bool takeField(const std::string& key, const std::string& value, CatalogueEntry* entry, bool* sized, std::string* reason) {
    bool ok = true;
    if (key == "name") entry->rom = value;
    else if (key == "size") ok = takeSize(value, &entry->size) && (*sized = true);
    else if (key == "crc") ok = takeHex(value, 8, &entry->crc32);
    else if (key == "md5") ok = takeHex(value, 32, &entry->md5);
    else if (key == "sha1") ok = takeHex(value, 40, &entry->sha1);
    else if (key == "status" || key == "flags") entry->status = value;
    if (!ok) *reason = key + " '" + value + "' is not " + (key == "size" ? "a size in bytes" : "a checksum in hex");
    return ok;
}

// A rom that can be matched: a size and at least one checksum.
void keep(Catalogue* catalogue, CatalogueEntry entry, bool sized) {
    if (!sized || (entry.crc32.empty() && entry.md5.empty() && entry.sha1.empty())) return;
    if (entry.status.empty()) entry.status = "good";
    catalogue->entries.push_back(std::move(entry));
}

// What a set says of itself, for the roms it holds; the formats name the
// same things differently (a software list's publisher is a datafile's
// manufacturer).
struct SetWords {
    std::string name, description, year, publisher;

    // The field a key or an element names, or nullptr.
    std::string* field(const char* key) {
        if (std::strcmp(key, "description") == 0) return &description;
        if (std::strcmp(key, "year") == 0) return &year;
        if (std::strcmp(key, "publisher") == 0 || std::strcmp(key, "manufacturer") == 0) return &publisher;
        return nullptr;
    }
    // Given to the roms kept since the set began, which may come before its words.
    void giveTo(Catalogue* catalogue, std::size_t from) const {
        for (std::size_t i = from; i < catalogue->entries.size(); ++i) {
            CatalogueEntry& entry = catalogue->entries[i];
            entry.set = name;
            entry.description = description;
            entry.year = year;
            entry.publisher = publisher;
        }
    }
};

// Deeper nesting than any catalogue has is refused, not followed down.
constexpr int kMaxNesting = 64;

// Logiqx datafiles and software lists, element by element.
class XmlCatalogue : public XmlHandler {
public:
    XmlCatalogue(Catalogue* catalogue, std::string* reason, int* line)
        : catalogue_(catalogue), reason_(reason), line_(line) {}

    bool start(const char* name, const XmlAttribute* attributes, int count, int line) override {
        ++depth_;
        text_ = nullptr;
        if (depth_ > kMaxNesting)
            return stop("elements nested more than " + std::to_string(kMaxNesting) + " deep", line);
        if (depth_ == 1) {
            softwareList_ = std::strcmp(name, "softwarelist") == 0 || std::strcmp(name, "softwarelists") == 0;
            if (softwareList_ || std::strcmp(name, "datafile") == 0) return true;
            return stop("not a catalogue: the document is <" + std::string(name) + ">, not <datafile> or <softwarelist>",
                        line);
        }
        bool isSet = softwareList_ ? std::strcmp(name, "software") == 0
                                   : std::strcmp(name, "game") == 0 || std::strcmp(name, "machine") == 0;
        if (isSet) {
            set_ = SetWords{};
            setDepth_ = depth_;
            setFirst_ = catalogue_->entries.size();
            for (int i = 0; i < count; ++i)
                if (std::strcmp(attributes[i].name, "name") == 0) set_.name = attributes[i].value;
            return true;
        }
        if (depth_ == setDepth_ + 1) {
            text_ = set_.field(name);
            if (text_ != nullptr) text_->clear();
        }
        if (std::strcmp(name, "rom") != 0) return true;
        CatalogueEntry entry{};
        bool sized = false;
        std::string why;
        for (int i = 0; i < count; ++i)
            if (!takeField(attributes[i].name, attributes[i].value, &entry, &sized, &why)) return stop(why, line);
        keep(catalogue_, std::move(entry), sized);
        return true;
    }
    void text(const char* data, int length) override {
        if (text_ != nullptr) text_->append(data, static_cast<std::size_t>(length));
    }
    void end(const char*) override {
        text_ = nullptr;
        if (depth_ == setDepth_) {
            set_.giveTo(catalogue_, setFirst_);
            setDepth_ = -1;
        }
        --depth_;
    }

private:
    bool stop(const std::string& why, int line) {
        *reason_ = why;
        *line_ = line;
        return false;
    }

    Catalogue* catalogue_;
    std::string* reason_;
    int* line_;
    int depth_ = 0;
    bool softwareList_ = false;
    SetWords set_;
    int setDepth_ = -1;     // of the set element open now, -1 when none
    std::size_t setFirst_ = 0;  // its first entry
    std::string* text_ = nullptr;  // the set's word whose element is open
};

// White space as the formats mean it: ASCII's alone, whatever the locale
// (d88info takes LC_CTYPE from the environment, where 0xA0 may be a space).
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// ClrMamePro's text: words, "quoted strings" (which may hold spaces,
// parentheses and \" for a quote, and end at the next other quote on their
// line) and ( ) around
// blocks, which nest. Lines end in LF, CR LF or CR alone.
struct Token {
    enum Kind { kWord, kOpen, kClose, kEnd } kind;
    std::string text;
    int line;
};

class Tokenizer {
public:
    Tokenizer(const std::string& bytes, std::size_t from) : bytes_(bytes), at_(from) {}

    // False with the reason when a quoted string is not closed.
    bool next(Token* token, std::string* reason) {
        while (at_ < bytes_.size() && isBlank(bytes_[at_])) passSpace();
        token->line = line_;
        token->text.clear();
        if (at_ >= bytes_.size()) {
            token->kind = Token::kEnd;
            return true;
        }
        char c = bytes_[at_];
        if (c == '(' || c == ')') {
            token->kind = c == '(' ? Token::kOpen : Token::kClose;
            ++at_;
            return true;
        }
        token->kind = Token::kWord;
        // Each byte is looked at once, whatever the lines' lengths.
        std::size_t from = at_;
        if (c == '"') {
            // \" is a quote inside the string; any other backslash is itself.
            std::size_t close = from + 1;
            while (close < bytes_.size() && bytes_[close] != '"' && bytes_[close] != '\n' && bytes_[close] != '\r') {
                bool escaped = bytes_[close] == '\\' && close + 1 < bytes_.size() && bytes_[close + 1] == '"';
                if (escaped) ++close;
                token->text += bytes_[close++];
            }
            if (close >= bytes_.size() || bytes_[close] != '"') {
                *reason = "a quoted string is not closed";
                return false;
            }
            at_ = close + 1;
            return true;
        }
        while (at_ < bytes_.size() && !isBlank(bytes_[at_]) && bytes_[at_] != '(' &&
               bytes_[at_] != ')' && bytes_[at_] != '"')
            ++at_;
        token->text.assign(bytes_, from, at_ - from);
        return true;
    }

private:
    // One white space byte; CR LF is one line end.
    void passSpace() {
        char c = bytes_[at_++];
        if (c == '\n' || (c == '\r' && (at_ >= bytes_.size() || bytes_[at_] != '\n'))) ++line_;
    }

    const std::string& bytes_;
    std::size_t at_;
    int line_ = 1;
};

class TextCatalogue {
public:
    TextCatalogue(const std::string& bytes, std::size_t from, Catalogue* catalogue, std::string* reason, int* line)
        : tokens_(bytes, from), catalogue_(catalogue), reason_(reason), line_(line) {}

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
        CatalogueEntry entry{};
        bool sized = false;
        std::size_t first = catalogue_->entries.size();
        if (level == 1) set_ = SetWords{};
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
                std::string* field = key.text == "name" ? &set_.name : set_.field(key.text.c_str());
                if (field != nullptr) *field = value.text;
            }
            std::string why;
            if (level == 2 && !takeField(key.text, value.text, &entry, &sized, &why)) return stop(why, value.line);
        }
        if (level == 2) keep(catalogue_, std::move(entry), sized);
        if (level == 1) set_.giveTo(catalogue_, first);
        return true;
    }

    Tokenizer tokens_;
    Catalogue* catalogue_;
    std::string* reason_;
    int* line_;
    SetWords set_;
};

}  // namespace

std::string entryName(const CatalogueEntry& entry) { return entry.set + " / " + entry.rom; }

std::string entryDescription(const CatalogueEntry& entry) {
    std::string when = entry.year + (!entry.year.empty() && !entry.publisher.empty() ? ", " : "") + entry.publisher;
    if (when.empty() && (entry.description.empty() || entry.description == entry.set)) return "";
    return (entry.description.empty() ? entry.set : entry.description) + (when.empty() ? "" : " (" + when + ")");
}

bool isBadDump(const std::string& status) { return status == "baddump" || status == "nodump"; }

bool parseCatalogue(const std::string& bytes, Catalogue* catalogue, std::string* reason, int* line) {
    *line = 0;
    // UTF-16 is XML's alone (a byte order mark, or "<" as a 16-bit unit);
    // expat and XmlLite read it, and a UTF-8 mark, themselves.
    auto startsWith = [&bytes](const char* prefix, std::size_t length) { return bytes.compare(0, length, prefix, length) == 0; };
    bool utf16 = startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2) || startsWith("<\0", 2) || startsWith("\0<", 2);
    std::size_t at = startsWith("\xEF\xBB\xBF", 3) ? 3 : 0;
    std::size_t text = at;
    while (at < bytes.size() && isBlank(bytes[at])) ++at;
    if (utf16 || (at < bytes.size() && bytes[at] == '<')) {
        XmlCatalogue handler(catalogue, reason, line);
        int xmlLine = 0;
        if (parseXml(bytes, handler, reason, &xmlLine)) return true;
        if (xmlLine != 0) *line = xmlLine;
        return false;
    }
    return TextCatalogue(bytes, text, catalogue, reason, line).parse();
}

namespace {

// The catalogue's bytes, whole; false with the reason.
bool readCatalogue(const std::string& file, std::string* bytes, std::string* reason) {
    d88::FileStamp stamp{};
    int why = 0;
    std::FILE* stream = d88::openRegularFile(file.c_str(), &stamp, &why);
    if (stream == nullptr) {
        *reason = d88io::reasonText(why != 0 ? why : EIO);
        return false;
    }
    auto fail = [stream, reason](const char* words) {
        std::fclose(stream);
        *reason = words;
        return false;
    };
    if (stamp.size > kMaxCatalogueBytes) return fail("too large: a catalogue is read whole, up to 1 GiB");
    bytes->reserve(static_cast<std::size_t>(stamp.size));
    // Up to one byte past the limit, in case the file grew since it was looked at.
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        if (static_cast<long long>(bytes->size() + got) > kMaxCatalogueBytes)
            return fail("too large: a catalogue is read whole, up to 1 GiB");
        bytes->append(chunk, got);
    }
    if (std::ferror(stream) != 0) {
        why = errno;
        return fail(d88io::reasonText(why != 0 ? why : EIO));
    }
    std::fclose(stream);
    return true;
}

}  // namespace

bool loadCatalogue(const std::string& file, Catalogue* catalogue, std::string* reason, int* line) {
    catalogue->file = file;
    catalogue->entries.clear();
    *line = 0;
    // Memory, not the catalogue, is what runs out on a large one: said so,
    // as any other reason.
    try {
        std::string bytes;
        return readCatalogue(file, &bytes, reason) && parseCatalogue(bytes, catalogue, reason, line);
    } catch (const std::bad_alloc&) {
        catalogue->entries = {};
        *reason = d88io::reasonText(ENOMEM);
        *line = 0;
        return false;
    }
}

std::size_t CatalogueIndex::KeyHash::operator()(const Key& key) const {
    return std::hash<std::string>()(key.sum) ^ std::hash<long long>()(key.size);
}

bool CatalogueIndex::add(Catalogue catalogue) {
    try {
        catalogue.position = static_cast<int>(catalogues_.size());
        catalogues_.push_back(std::make_unique<Catalogue>(std::move(catalogue)));
        const Catalogue* dat = catalogues_.back().get();
        index_.reserve(index_.size() + dat->entries.size());
        for (const CatalogueEntry& entry : dat->entries) {
            Key key{entry.size, !entry.crc32.empty() ? "c" + entry.crc32 : !entry.sha1.empty() ? "s" + entry.sha1 : "m" + entry.md5};
            index_.emplace(std::move(key), CatalogueMatch{dat, &entry});
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::vector<CatalogueMatch> CatalogueIndex::find(long long size, const Digest& digest) const {
    std::vector<CatalogueMatch> found;
    for (std::string sum : {"c" + std::string(digest.crc32), "s" + std::string(digest.sha1), "m" + std::string(digest.md5)}) {
        auto range = index_.equal_range(Key{size, std::move(sum)});
        for (auto it = range.first; it != range.second; ++it) {
            const CatalogueEntry& e = *it->second.entry;
            if ((e.crc32.empty() || e.crc32 == digest.crc32) && (e.md5.empty() || e.md5 == digest.md5) &&
                (e.sha1.empty() || e.sha1 == digest.sha1))
                found.push_back(it->second);
        }
    }
    // In the catalogues' order, each in its own order, whatever the index's.
    std::sort(found.begin(), found.end(), [](const CatalogueMatch& a, const CatalogueMatch& b) {
        return a.dat != b.dat ? a.dat->position < b.dat->position : a.entry < b.entry;
    });
    // An entry listed again, word for word, is said once.
    std::vector<CatalogueMatch> once;
    std::unordered_set<std::string> seen;
    for (const CatalogueMatch& m : found) {
        const CatalogueEntry& e = *m.entry;
        std::string words = std::to_string(m.dat->position) + '\0' + e.set + '\0' + e.rom + '\0' + e.status + '\0' +
                            e.description + '\0' + e.year + '\0' + e.publisher;
        if (seen.insert(std::move(words)).second) once.push_back(m);
    }
    return once;
}

}  // namespace d88info
