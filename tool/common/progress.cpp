/*
 * Draws a one-line progress report on standard error from a single file-wide state. progressBegin
 * resets that state and decides whether anything is shown; progressImage and progressBytes then
 * record where the run is and call show, which drops reports that come too early or too soon.
 * progressClear is also registered to run before other text, so the line is wiped first and drawn
 * again by a later report.
 */
#include "progress.h"

#include <chrono>
#include <cstdio>

#include "console.h"
#include "platform.h"
#include "text_encoding.h"

namespace d88io {

namespace {

using Clock = std::chrono::steady_clock;

struct State {
    bool on = false;  // standard error is a terminal and a run has begun
    bool shown = false;
    // Kept as a pointer, so the caller's string must outlive the run.
    const char* program = "";
    int images = 0, index = 0;
    std::string name;
    long long size = 0, done = 0;
    Clock::time_point began, last;
};
State state;

// The name as a terminal may take it: controls, and characters that would
// turn the line around, as their bytes' escapes.
std::string shown(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        std::size_t hidden = hiddenCharacterAt(name, i).length;
        std::size_t count = byte < 0x20 || byte == 0x7F ? 1 : hidden;
        if (count == 0) {
            out += name[i];
            continue;
        }
        for (std::size_t k = 0; k < count; ++k) {
            char escaped[5];
            out.append(escaped, static_cast<std::size_t>(escapeByte(static_cast<unsigned char>(name[i + k]), escaped)));
        }
        // The loop's own ++i steps over the last escaped byte.
        i += count - 1;
    }
    return out;
}

std::string mebibytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", bytes / (1024 * 1024));
    std::string digits = text, grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For 1234567 the commas go in before i = 1 and i = 4, where 6 and 3 digits remain:
        // 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

void show() {
    Clock::time_point now = Clock::now();
    // The 200 ms gap holds only while a line is shown; after a clear, the next report draws at
    // once.
    if (now - state.began < std::chrono::seconds(1) || (state.shown && now - state.last < std::chrono::milliseconds(200))) return;
    state.last = now;
    std::string line = std::string(state.program) + ": image " + std::to_string(state.index + 1) + " of " +
                       std::to_string(state.images) + ", " + mebibytes(state.done) + " of " + mebibytes(state.size) +
                       " MiB: " + shown(state.name);
    // Kept to one line of a narrow terminal: a wrapped line could not be overwritten.
    if (line.size() > 79) line = line.substr(0, 76) + "...";
    // The erase to the line's end removes what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    state.shown = true;
}

}  // namespace

void progressBegin(const char* program, int images) {
    state = State{};
    state.on = isTerminal(stderr);
    state.program = program;
    state.images = images;
    state.began = Clock::now();
    if (state.on) callBeforeEachText(progressClear);
}

void progressImage(int index, const std::string& name) {
    if (!state.on) return;
    state.index = index;
    state.name = name;
    // Otherwise the new name would appear with the last image's byte counts.
    state.size = 0;
    state.done = 0;
    show();
}

void progressBytes(long long done, long long size) {
    if (!state.on) return;
    state.done = done;
    state.size = size;
    show();
}

void progressClear() {
    if (!state.shown) return;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    state.shown = false;
}

}  // namespace d88io
