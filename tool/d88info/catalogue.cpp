#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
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

bool takeSize(const std::string& value, long long* size) {
    if (value.empty() || value.size() > 18) return false;
    long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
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

// Logiqx datafiles and software lists, element by element.
class XmlCatalogue : public XmlHandler {
public:
    XmlCatalogue(Catalogue* catalogue, std::string* reason, int* line)
        : catalogue_(catalogue), reason_(reason), line_(line) {}

    bool start(const char* name, const XmlAttribute* attributes, int count, int line) override {
        ++depth_;
        if (depth_ == 1) {
            softwareList_ = std::strcmp(name, "softwarelist") == 0 || std::strcmp(name, "softwarelists") == 0;
            if (softwareList_ || std::strcmp(name, "datafile") == 0) return true;
            return stop("not a catalogue: the document is <" + std::string(name) + ">, not <datafile> or <softwarelist>",
                        line);
        }
        const char* setElement = softwareList_ ? "software" : nullptr;
        bool isSet = setElement != nullptr ? std::strcmp(name, setElement) == 0
                                           : std::strcmp(name, "game") == 0 || std::strcmp(name, "machine") == 0;
        if (isSet) {
            set_.clear();
            for (int i = 0; i < count; ++i)
                if (std::strcmp(attributes[i].name, "name") == 0) set_ = attributes[i].value;
            return true;
        }
        if (std::strcmp(name, "rom") != 0) return true;
        CatalogueEntry entry{set_, "", "", 0, "", "", ""};
        bool sized = false;
        std::string why;
        for (int i = 0; i < count; ++i)
            if (!takeField(attributes[i].name, attributes[i].value, &entry, &sized, &why)) return stop(why, line);
        keep(catalogue_, std::move(entry), sized);
        return true;
    }
    void end(const char*) override { --depth_; }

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
    std::string set_;
};

// ClrMamePro's text: words, "quoted strings" (which may hold spaces and
// parentheses, and end at the next quote) and ( ) around blocks, which nest.
struct Token {
    enum Kind { kWord, kOpen, kClose, kEnd } kind;
    std::string text;
    int line;
};

class Tokenizer {
public:
    explicit Tokenizer(const std::string& bytes) : bytes_(bytes) {}

    // False with the reason when a quoted string is not closed.
    bool next(Token* token, std::string* reason) {
        while (at_ < bytes_.size() && std::isspace(static_cast<unsigned char>(bytes_[at_]))) {
            if (bytes_[at_] == '\n') ++line_;
            ++at_;
        }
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
        if (c == '"') {
            std::size_t close = bytes_.find('"', at_ + 1);
            std::size_t lineEnd = bytes_.find('\n', at_ + 1);
            if (close == std::string::npos || close > lineEnd) {
                *reason = "a quoted string is not closed";
                return false;
            }
            token->text = bytes_.substr(at_ + 1, close - at_ - 1);
            at_ = close + 1;
            return true;
        }
        std::size_t from = at_;
        while (at_ < bytes_.size() && !std::isspace(static_cast<unsigned char>(bytes_[at_])) && bytes_[at_] != '(' &&
               bytes_[at_] != ')' && bytes_[at_] != '"')
            ++at_;
        token->text = bytes_.substr(from, at_ - from);
        return true;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
    int line_ = 1;
};

// Deeper blocks than any catalogue has are refused, not followed down.
constexpr int kMaxNesting = 64;

class TextCatalogue {
public:
    TextCatalogue(const std::string& bytes, Catalogue* catalogue, std::string* reason, int* line)
        : tokens_(bytes), catalogue_(catalogue), reason_(reason), line_(line) {}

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
        CatalogueEntry entry{set_, "", "", 0, "", "", ""};
        bool sized = false;
        if (level == 1) set_.clear();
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
            if (level == 1 && key.text == "name") set_ = value.text;
            std::string why;
            if (level == 2 && !takeField(key.text, value.text, &entry, &sized, &why)) return stop(why, value.line);
        }
        if (level == 2) {
            entry.set = set_;
            keep(catalogue_, std::move(entry), sized);
        }
        return true;
    }

    Tokenizer tokens_;
    Catalogue* catalogue_;
    std::string* reason_;
    int* line_;
    std::string set_;
};

}  // namespace

bool isBadDump(const std::string& status) { return status == "baddump" || status == "nodump"; }

bool parseCatalogue(const std::string& bytes, Catalogue* catalogue, std::string* reason, int* line) {
    *line = 0;
    std::size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    if (at < bytes.size() && bytes[at] == '<') {
        XmlCatalogue handler(catalogue, reason, line);
        int xmlLine = 0;
        if (parseXml(bytes, handler, reason, &xmlLine)) return true;
        if (xmlLine != 0) *line = xmlLine;
        return false;
    }
    return TextCatalogue(bytes, catalogue, reason, line).parse();
}

bool loadCatalogue(const std::string& file, Catalogue* catalogue, std::string* reason, int* line) {
    catalogue->file = file;
    catalogue->entries.clear();
    *line = 0;
    errno = 0;
    std::FILE* stream = d88x::openForReading(file.c_str());
    if (stream == nullptr) {
        *reason = d88x::reasonText(errno != 0 ? errno : EIO);
        return false;
    }
    std::string bytes;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) bytes.append(chunk, got);
    bool failed = std::ferror(stream) != 0;
    int why = errno;
    std::fclose(stream);
    if (failed) {
        *reason = d88x::reasonText(why != 0 ? why : EIO);
        return false;
    }
    return parseCatalogue(bytes, catalogue, reason, line);
}

void CatalogueIndex::add(Catalogue catalogue) {
    catalogue.position = static_cast<int>(catalogues_.size());
    catalogues_.push_back(std::make_unique<Catalogue>(std::move(catalogue)));
    const Catalogue* dat = catalogues_.back().get();
    for (const CatalogueEntry& entry : dat->entries) bySize_.emplace(entry.size, CatalogueMatch{dat, &entry});
}

std::vector<CatalogueMatch> CatalogueIndex::find(long long size, const Digest& digest) const {
    std::vector<CatalogueMatch> found;
    auto range = bySize_.equal_range(size);
    for (auto it = range.first; it != range.second; ++it) {
        const CatalogueEntry& e = *it->second.entry;
        if ((e.crc32.empty() || e.crc32 == digest.crc32) && (e.md5.empty() || e.md5 == digest.md5) &&
            (e.sha1.empty() || e.sha1 == digest.sha1))
            found.push_back(it->second);
    }
    // In the catalogues' order, each in its own order, whatever the index's.
    std::sort(found.begin(), found.end(), [](const CatalogueMatch& a, const CatalogueMatch& b) {
        return a.dat != b.dat ? a.dat->position < b.dat->position : a.entry < b.entry;
    });
    return found;
}

}  // namespace d88info
