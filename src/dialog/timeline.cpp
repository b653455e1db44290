#include "dialog/timeline.h"

#ifdef SETUP_TIMELINE
#include <windows.h>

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
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    LONG count = gCount < static_cast<LONG>(sizeof gMarks / sizeof gMarks[0]) ? gCount : sizeof gMarks / sizeof gMarks[0];
    for (LONG i = 0; i < count; ++i) {
        char line[128];
        LONGLONG micro = (gMarks[i].at.QuadPart - gMarks[0].at.QuadPart) * 1000000 / frequency.QuadPart;
        int length = wsprintfA(line, "%lu.%03lu %s %lu\n", static_cast<unsigned long>(micro / 1000),
                               static_cast<unsigned long>(micro % 1000), gMarks[i].what,
                               static_cast<unsigned long>(gMarks[i].value));
        DWORD written;
        WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    }
    CloseHandle(file);
    gCount = 0;
}
#endif
