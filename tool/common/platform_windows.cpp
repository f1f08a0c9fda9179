#include "platform.h"

#include "win32_text.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdint>

namespace d88x {

namespace {

// The arguments in UTF-8 live here: the command line holds at most 32,767
// UTF-16 units, each at most 3 bytes in UTF-8, and at most one argument
// for every two units.
constexpr int kCommandLineUnits = 32768;
char argumentBytes[3 * kCommandLineUnits + kCommandLineUnits / 2 + 1];
char* argumentList[kCommandLineUnits / 2 + 2];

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

bool argumentsInUtf8(int* argc, char*** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return false;
    int used = 0;
    bool fits = count >= 0 && count < static_cast<int>(sizeof argumentList / sizeof argumentList[0]);
    for (int i = 0; fits && i < count; ++i) {
        int room = static_cast<int>(sizeof argumentBytes) - used;
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argumentBytes + used, room, nullptr, nullptr);
        fits = bytes > 0;
        argumentList[i] = argumentBytes + used;
        used += bytes;
    }
    LocalFree(wide);
    if (!fits) return false;
    argumentList[count] = nullptr;
    *argc = count;
    *argv = argumentList;
    return true;
}

std::FILE* openForReading(const char* path) {
    wchar_t wide[d88win::kWidePathSize];
    if (!d88win::toWide(path, wide, d88win::kWidePathSize)) return nullptr;
    return _wfopen(wide, L"rb");
}

bool backslashSeparatesFolders() { return true; }

bool isConsole(std::FILE* stream) { return consoleOf(stream) != nullptr; }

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

}  // namespace d88x
