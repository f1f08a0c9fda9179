#include "tracks.h"

#include <cstdarg>
#include <cstdio>

namespace d88 {

bool refuse(TrackRefusal* r, int track, TrackPlace place, const char* format, ...) {
    r->track = track;
    r->c = place.cylinder;
    r->h = place.side;
    va_list args;
    va_start(args, format);
    std::vsnprintf(r->words, sizeof r->words, format, args);
    va_end(args);
    return false;
}

}  // namespace d88
