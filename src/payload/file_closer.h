// Finished output files flushed to the disk and closed on a thread of their
// own. Where the system cannot flush a whole volume at once, every file an
// install writes must reach the disk before the commit; a flush waits for
// the disk, and done on the pass's thread those waits add up (under Wine
// about 0.8 ms a file). Handed over here they overlap the pass.
//
// Hand-over: the pass's thread hands over a file (CloseLater) and no longer
// touches it; the closer's thread flushes and closes the files in the order
// they came. Only the pass's thread calls the other functions.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct FileCloser;

// Null when there is no memory or no thread to have.
FileCloser* StartFileCloser();
// Takes the open file over; waits while many are queued. path: its name,
// for a failure's message.
void CloseLater(FileCloser* closer, FileHandle file, const WideChar* path);
// From now on `file` (the journal that speaks for the files) is flushed
// before any file handed over after it was last flushed: once for many
// files while the closer lags. NO_FILE: none.
void FlushFirst(FileCloser* closer, FileHandle file);
// Waits until every file handed over has been dealt with.
void DrainCloser(FileCloser* closer);
// The same, before the file at path is written again: a failure to flush
// its earlier version no longer counts, and that version is closed.
void ForgetFile(FileCloser* closer, const WideChar* path);
// The same, and then: 0 when every file is flushed and closed; else the
// Windows code of a flush that failed, its file's path in failedPath. That
// file stays open and is flushed again by the next call (a Retry).
int32_t FinishClosing(FileCloser* closer, WideChar* failedPath, int capacity);
// Drains and closes whatever is left, flushed or not (a rollback), and
// flushes no other file first any more.
void DiscardClosing(FileCloser* closer);
// Discards and ends the thread; null is left alone.
void StopFileCloser(FileCloser* closer);
