#include "platform.h"

#include "win32_text.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace d88io {

namespace {

// The arguments in UTF-8 live here, after their wildcards are expanded:
// room for far more names than any folder a user points at holds.
constexpr int kArgumentBytes = 1 << 22;
constexpr int kArguments = 1 << 16;
char argumentBytes[kArgumentBytes];
char* argumentList[kArguments + 1];

// A standard stream on a console: written in bytes, or as characters with
// the start of a character that a write left unfinished.
struct Console {
    bool console;
    bool characters;
    HANDLE handle;
    char pending[4];
    int pendingLength;
};
Console consoles[2];  // standard output, standard error

Console* consoleOf(std::FILE* stream) {
    Console* console = stream == stdout ? &consoles[0] : stream == stderr ? &consoles[1] : nullptr;
    return console != nullptr && console->console ? console : nullptr;
}

bool writeBytes(HANDLE handle, const char* bytes, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        DWORD now = 0;
        DWORD piece = static_cast<DWORD>(length - done < (1u << 30) ? length - done : (1u << 30));
        if (!WriteFile(handle, bytes + done, piece, &now, nullptr) || now == 0) return false;
        done += now;
    }
    return true;
}

// How many bytes the UTF-8 character led by this byte takes (1 for a
// byte that leads none, which the conversion replaces).
int sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The number of bytes at the end that start a character not yet whole.
std::size_t unfinishedTail(const char* bytes, std::size_t length) {
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        unsigned char byte = static_cast<unsigned char>(bytes[length - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        return sequenceLength(byte) > static_cast<int>(back) ? back : 0;
    }
    return 0;
}

bool writeWide(HANDLE handle, const char* bytes, std::size_t length) {
    wchar_t wide[1024];
    for (std::size_t done = 0; done < length;) {
        // Pieces small enough for the buffer, cut between characters.
        std::size_t piece = length - done < 512 ? length - done : 512;
        if (done + piece < length) piece -= unfinishedTail(bytes + done, piece);
        if (piece == 0) piece = 1;
        int units = MultiByteToWideChar(CP_UTF8, 0, bytes + done, static_cast<int>(piece), wide, 1024);
        for (int written = 0; written < units;) {
            DWORD now = 0;
            if (!WriteConsoleW(handle, wide + written, static_cast<DWORD>(units - written), &now, nullptr) || now == 0)
                return false;
            written += static_cast<int>(now);
        }
        done += piece;
    }
    return true;
}

}  // namespace

bool prepareStandardStreams() {
    std::FILE* streams[2] = {stdout, stderr};
    for (int i = 0; i < 2; ++i) {
        HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(streams[i])));
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) consoles[i] = Console{true, false, handle, {}, 0};
    }
    for (int fd = 0; fd <= 2; ++fd) {
        // A stream with nothing behind it (-1, or -2 where no console was
        // given) fails its writes, as a closed descriptor does.
        intptr_t handle = _get_osfhandle(fd);
        if (handle == -1 || handle == -2) continue;
        if (_setmode(fd, _O_BINARY) == -1) return false;
    }
    return true;
}

namespace {

struct Arguments {
    int count = 0;
    int used = 0;  // bytes of argumentBytes
};

// The argument, in UTF-8, after the others; false when there is no room.
bool addArgument(const wchar_t* wide, Arguments* a) {
    if (a->count >= kArguments) return false;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, argumentBytes + a->used, kArgumentBytes - a->used, nullptr, nullptr);
    if (bytes <= 0) return false;
    argumentList[a->count++] = argumentBytes + a->used;
    a->used += bytes;
    return true;
}

// Where the last component of a path starts.
const wchar_t* lastComponent(const wchar_t* path) {
    const wchar_t* last = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') last = p + 1;
    return last;
}

bool hasWildcard(const wchar_t* path) {
    for (const wchar_t* p = lastComponent(path); *p != L'\0'; ++p)
        if (*p == L'*' || *p == L'?') return true;
    return false;
}

// The name matches the pattern of * and ?, without regard to case, as
// Windows names are. (The system's own search also matches the short 8.3
// names, so that "*.d88" would find "a.d88x".)
bool matches(const wchar_t* pattern, const wchar_t* name) {
    // Greedy, going back only to the last star: time in proportion to the two lengths' product at most.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != L'\0') {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != L'\0' && (*pattern == L'?' || towlower(*pattern) == towlower(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == L'\0';
}

// The argument's matches, sorted, each with the folder as typed; the
// argument as typed when nothing matches, as the C runtime of programs
// that expand their wildcards does.
bool addExpanded(const wchar_t* argument, Arguments* a) {
    if (!hasWildcard(argument)) return addArgument(argument, a);
    const wchar_t* pattern = lastComponent(argument);
    std::size_t folder = static_cast<std::size_t>(pattern - argument);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(argument, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    int first = a->count;
    if (search != INVALID_HANDLE_VALUE) {
        static wchar_t path[d88win::kWidePathSize];
        bool room = true;
        do {
            const wchar_t* name = found.cFileName;
            if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0 || !matches(pattern, name)) continue;
            if (folder + std::wcslen(name) + 1 > d88win::kWidePathSize) continue;
            std::wmemcpy(path, argument, folder);
            std::wcscpy(path + folder, name);
            room = addArgument(path, a);
        } while (room && FindNextFileW(search, &found));
        FindClose(search);
        if (!room) return false;
    }
    if (a->count == first) return addArgument(argument, a);
    std::sort(argumentList + first, argumentList + a->count,
              [](const char* x, const char* y) { return std::strcmp(x, y) < 0; });
    return true;
}

}  // namespace

bool argumentsInUtf8(int* argc, char*** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        errno = ENOMEM;
        return false;
    }
    // Windows leaves wildcards to the program: the program's own name is
    // taken as it is, the others expanded.
    Arguments a;
    bool fits = count == 0 || addArgument(wide[0], &a);
    for (int i = 1; fits && i < count; ++i) fits = addExpanded(wide[i], &a);
    LocalFree(wide);
    if (!fits) {
        errno = E2BIG;
        return false;
    }
    argumentList[a.count] = nullptr;
    *argc = a.count;
    *argv = argumentList;
    return true;
}

std::FILE* openForReading(const char* path) {
    wchar_t wide[d88win::kWidePathSize];
    if (!d88win::toWide(path, wide, d88win::kWidePathSize)) return nullptr;
    return _wfopen(wide, L"rb");
}

bool backslashSeparatesFolders() { return true; }

bool namesIgnoreCase() { return true; }

bool nameIsBarred(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return true;
    if (name.find_first_of(std::string("<>:\"|?*/\\\0", 10)) != std::string::npos) return true;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (stem == device) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '0' &&
           stem[3] <= '9';
}

const char* textForStream(std::FILE* stream, const char* utf8, char* buffer, std::size_t size) {
    Console* console = consoleOf(stream);
    if (console == nullptr || console->characters || size == 0) return utf8;
    static wchar_t wide[d88win::kWidePathSize];
    if (!d88win::toWide(utf8, wide, d88win::kWidePathSize)) return utf8;
    int room = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size - 1);
    int bytes = WideCharToMultiByte(GetConsoleOutputCP(), 0, wide, -1, buffer, room, nullptr, nullptr);
    if (bytes <= 0) return utf8;
    buffer[bytes] = '\0';
    return buffer;
}

int writeFailureReason(int reason) {
    // The C library calls a pipe whose reader is gone an invalid argument.
    DWORD error = GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return EPIPE;
    HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    return reason == EINVAL && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_PIPE ? EPIPE : reason;
}

bool isConsole(std::FILE* stream) { return consoleOf(stream) != nullptr; }

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void showUtf8OnConsoles() {
    for (Console& console : consoles) console.characters = console.console;
}

bool isUtf8Console(std::FILE* stream) {
    Console* console = consoleOf(stream);
    return console != nullptr && console->characters;
}

bool writeToConsole(std::FILE* stream, const char* bytes, std::size_t length) {
    Console* console = consoleOf(stream);
    if (console == nullptr) return false;
    // Whatever the stream holds goes first.
    std::fflush(stream);
    if (!console->characters) return writeBytes(console->handle, bytes, length);
    // Finish the character the last write began, when the bytes go on with it.
    if (console->pendingLength > 0) {
        int need = sequenceLength(static_cast<unsigned char>(console->pending[0]));
        while (console->pendingLength < need && length > 0 && (static_cast<unsigned char>(*bytes) & 0xC0) == 0x80) {
            console->pending[console->pendingLength++] = *bytes++;
            --length;
        }
        if (console->pendingLength < need && length == 0) return true;
        int whole = console->pendingLength;
        console->pendingLength = 0;
        if (!writeWide(console->handle, console->pending, static_cast<std::size_t>(whole))) return false;
    }
    std::size_t tail = unfinishedTail(bytes, length);
    if (!writeWide(console->handle, bytes, length - tail)) return false;
    for (std::size_t i = 0; i < tail; ++i) console->pending[console->pendingLength++] = bytes[length - tail + i];
    return true;
}

int processorsForThreads() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

}  // namespace d88io
