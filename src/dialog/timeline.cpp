#include "dialog/timeline.h"

#ifdef SETUP_TIMELINE
#include <windows.h>

#include "platform/platform.h"

namespace {

struct Mark {
    LARGE_INTEGER at;
    const char* what;
    uint32_t value;
};
Mark gMarks[8192];
LONG gCount;

}  // namespace

void TimelineMark(const char* what, uint32_t value) {
    LONG i = InterlockedIncrement(&gCount) - 1;
    if (i >= static_cast<LONG>(sizeof gMarks / sizeof gMarks[0])) return;
    QueryPerformanceCounter(&gMarks[i].at);
    gMarks[i].what = what;
    gMarks[i].value = value;
}

// One line a mark: milliseconds since the first, what, its value.
void TimelineWrite() {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"SETUP_TIMELINE", path, MAX_PATH) || gCount == 0) return;
    // Made new, never over what has the name: the setup may run elevated,
    // and the folder may be one that other accounts write (a link there
    // would lead the marks over another file).
    FileHandle file = FileCreateNew(path);
    if (file == NO_FILE) return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    LONG count = gCount < static_cast<LONG>(sizeof gMarks / sizeof gMarks[0]) ? gCount : sizeof gMarks / sizeof gMarks[0];
    for (LONG i = 0; i < count; ++i) {
        char line[128];
        LONGLONG micro = (gMarks[i].at.QuadPart - gMarks[0].at.QuadPart) * 1000000 / frequency.QuadPart;
        int length = wsprintfA(line, "%lu.%03lu %s %lu\n", static_cast<unsigned long>(micro / 1000),
                               static_cast<unsigned long>(micro % 1000), gMarks[i].what,
                               static_cast<unsigned long>(gMarks[i].value));
        uint32_t written;
        FileWrite(file, line, static_cast<uint32_t>(length), &written);
    }
    FileClose(file);
    gCount = 0;
}
#endif
