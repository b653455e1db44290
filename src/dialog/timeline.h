// What the dialog hears of the passes, with the time it heard it: for the
// benchmark's timeline build of the stub (SETUP_TIMELINE), which writes the
// marks to the file that the environment variable SETUP_TIMELINE names
// when the dialog ends. Every other build has nothing of it.
#pragma once

#include <stdint.h>

#ifdef SETUP_TIMELINE
void TimelineMark(const char* what, uint32_t value = 0);
void TimelineWrite();
#else
inline void TimelineMark(const char*, uint32_t = 0) {}
inline void TimelineWrite() {}
#endif
