// The small platform layer under the portable core.
//
// The payload reader, the archive pass, the bounded text functions and the
// string lookup need only what is declared here: files, the last error as a
// Windows error code, and a local calendar date turned into a UTC file time
// (narrow text is Windows-1252 everywhere: platform/cp1252.h). Two backends
// fill it:
//   platform_win32.cpp  the real thing, for setup.exe and mksetup.exe;
//   platform_posix.cpp  Linux, for mksetup, unit tests, fuzzing and benchmarks.
// Both behave alike where the core can see it: same error codes, same
// file-time scale.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Wide text is UTF-16 in both builds: wchar_t under Windows, char16_t elsewhere.
#ifdef _WIN32
typedef wchar_t WideChar;
#define WIDE(text) L##text
#else
typedef char16_t WideChar;
#define WIDE(text) u##text
#endif

// A zero-initialised global that must not take file space: mingw's compiler
// puts such globals into a data section of their own when each gets a
// section (-fdata-sections), which costs the stub a whole file block.
#ifdef _WIN32
#define ZERO_INITIALISED __attribute__((section(".bss")))
#else
#define ZERO_INITIALISED
#endif

// Windows error codes that the core produces or tests for.
enum : int32_t {
    ERROR_CODE_FILE_NOT_FOUND = 2,
    ERROR_CODE_PATH_NOT_FOUND = 3,
    ERROR_CODE_ACCESS_DENIED = 5,
    ERROR_CODE_NOT_ENOUGH_MEMORY = 8,
    ERROR_CODE_SHARING_VIOLATION = 32,
    ERROR_CODE_HANDLE_DISK_FULL = 39,
    ERROR_CODE_NOT_SUPPORTED = 50,
    ERROR_CODE_FILE_EXISTS = 80,
    ERROR_CODE_DISK_FULL = 112,
    ERROR_CODE_FOLDER_NOT_EMPTY = 145,
    ERROR_CODE_FILENAME_EXCED_RANGE = 206,
    ERROR_CODE_ALREADY_EXISTS = 183,
    ERROR_CODE_DIRECTORY = 267,
};

// An open file. Under Windows a HANDLE; under POSIX a descriptor.
typedef void* FileHandle;
#define NO_FILE ((FileHandle)(intptr_t)-1)

// 100-nanosecond intervals since 1601-01-01 UTC, as Windows counts them.
// A value of 0 means "no time": setting it leaves the file's times unchanged.
struct FileTime {
    uint32_t low;
    uint32_t high;
};

// Opens an existing file for reading, others may read too. NO_FILE on failure.
FileHandle FileOpenRead(const WideChar* path);
// Creates or truncates a file for writing, others may read. NO_FILE on failure.
FileHandle FileCreateAlways(const WideChar* path);
// Opens an existing file for writing at its end, others may read (a
// journal that gets one more record): the name itself, a plain file with
// no other name. A link at the name, a folder, or a file that has other
// names too (a hard link planted at the name) is refused, ERROR_ACCESS_DENIED,
// and nothing is written through it. NO_FILE on failure.
FileHandle FileOpenAppend(const WideChar* path);
// Creates a file that does not exist yet, for writing, others may read.
// NO_FILE on failure; ERROR_FILE_EXISTS (80) when something has the name.
FileHandle FileCreateNew(const WideChar* path);
// Reads up to count bytes; *done is what came. False on failure (then *done = 0).
bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done);
// The same from the given offset, whatever the handle's position, so that
// several readers in turn can share one handle. The position afterwards is
// the backend's (Windows moves it, POSIX does not): mixing the two calls on
// one handle takes a FileSeek.
bool FileReadAt(FileHandle file, uint64_t offset, void* buffer, uint32_t count, uint32_t* done);
// Writes count bytes; *done is what went. False on failure.
bool FileWrite(FileHandle file, const void* data, uint32_t count, uint32_t* done);
// Moves the position to offset from the start of the file.
bool FileSeek(FileHandle file, int32_t offset);
// Ends the file at size bytes (cutting off what lies beyond) and moves the
// position there. Counted with FileSeek among the faults.
bool FileTruncate(FileHandle file, uint32_t size);
// The low 32 bits of the size; 0xFFFFFFFF when the size cannot be had.
uint32_t FileSize32(FileHandle file);
// Sets creation, last-access and last-write time (POSIX has no creation time).
bool FileSetTimes(FileHandle file, const FileTime* time);
// Closes the handle whatever happens; false when the system reported an error
// (for a file being written, data may then not have reached the disk).
bool FileClose(FileHandle file);

// Opens an existing file for reading with no sharing at all: it fails with
// ERROR_SHARING_VIOLATION (32) while another program has the file open, so
// it tells a file in use from one that is merely protected. POSIX has no
// such lock and opens it for reading.
FileHandle FileOpenExclusive(const WideChar* path);
// Writes what the system holds of the file to the disk.
bool FileFlush(FileHandle file);
// Writes what the system holds of every file on the volume of path to the
// disk, in one call (Windows: an administrator's flush of the volume).
// False when the volume cannot be flushed so, and each file must be.
bool VolumeFlush(const WideChar* path);

// Whether a file or folder exists at the path.
bool FileOrFolderExists(const WideChar* path);
// Deletes a file; false when it cannot.
bool DeleteFileAt(const WideChar* path);
// Moves the file at from over the one at to, replacing it whole, also when
// it is read-only (the attribute is cleared first); false when it cannot,
// with both left as they were.
bool FileReplace(const WideChar* from, const WideChar* to);
// Renames a file or folder within its volume; fails, changing nothing, when
// something has the new name already (ERROR_ALREADY_EXISTS, 183).
bool FileMove(const WideChar* from, const WideChar* to);

// Attributes, as Windows numbers them.
enum : uint32_t {
    FILE_ATTRIBUTES_READ_ONLY = 0x1,
    FILE_ATTRIBUTES_HIDDEN = 0x2,
    FILE_ATTRIBUTES_FOLDER = 0x10,
    FILE_ATTRIBUTES_NORMAL = 0x80,
    NO_FILE_ATTRIBUTES = 0xFFFFFFFF,  // nothing at the path, or it cannot be had
};
uint32_t FileAttributes(const WideChar* path);
// Sets read-only and hidden (the other bits are the system's); POSIX keeps
// only read-only.
bool FileSetAttributes(const WideChar* path, uint32_t attributes);
// The file's name as the file system keeps it ("ReadMe.TXT" for a path
// ending in "readme.txt"), at most capacity - 1 characters.
bool FileStoredName(const WideChar* path, WideChar* name, int capacity);
// What tells one file from every other on the system while it lives,
// whatever names it has or takes: the volume and the file's number on it
// (POSIX: device and inode). A link is the link, never what it points to.
struct FileIdentity {
    uint32_t volume;
    uint32_t high, low;
};
bool FileIdentityAt(const WideChar* path, FileIdentity* identity);
// The same of an open file: the one the handle was made for, whatever has
// its name by now.
bool FileIdentityOf(FileHandle file, FileIdentity* identity);
// The same two where the volume is known already (identity->volume, kept):
// that of another file in the same folder, since a folder's files are on
// its volume. Only the file's number is asked for; under Wine the volume is
// a question to a driver that costs more than writing a small file.
bool FileNumberAt(const WideChar* path, FileIdentity* identity);
bool FileNumberOf(FileHandle file, FileIdentity* identity);

// Calls found(self, name, attributes) for every file and folder in a
// folder ("." and ".." left out), in no particular order. False, with the
// system's code, when the folder cannot be read.
bool FolderList(const WideChar* folder, void (*found)(void* self, const WideChar* name, uint32_t attributes),
                void* self);
// Creates one folder; its parent must exist. ERROR_ALREADY_EXISTS when
// something has the name.
bool FolderCreate(const WideChar* path);
// Removes an empty folder (ERROR_FOLDER_NOT_EMPTY, 145, when it is not).
bool FolderRemove(const WideChar* path);
// Opens a folder, itself and no link, to keep it at its name: while the
// handle is open (closed with FileClose) no one can rename or remove it, so
// what is moved into it stays in it (Windows keeps its parents too, as a
// folder with an open handle inside cannot be renamed; Wine does not). NO_FILE for a link, a file or nothing
// at the name. POSIX cannot keep a folder so: there it is only checked.
FileHandle FolderHold(const WideChar* path);
// The bytes free to the caller on the volume that holds path, an existing
// file or folder, and (when cluster is not null) the bytes of its allocation
// unit, which every file takes a whole number of.
bool FreeSpace(const WideChar* path, uint64_t* bytes, uint32_t* cluster = nullptr);

// The calling thread's last error, as a Windows error code.
uint32_t LastErrorCode();
void SetLastErrorCode(uint32_t code);
// The last error, or fallback when a failed call left none.
inline int32_t LastErrorOr(int32_t fallback) {
    uint32_t code = LastErrorCode();
    return code != 0 ? static_cast<int32_t>(code) : fallback;
}

// Heap memory for the core; MemAlloc(0) is null.
void* MemAlloc(size_t size);
void MemFree(void* block);

// The system's default language as a Windows language id (0x0407 German,
// 0x0410 Italian, ...). Off Windows it follows LC_ALL, LC_MESSAGES or LANG.
uint16_t SystemDefaultLangId();

// 12:00 local time on a calendar date, as a UTC file time. False when the date
// is no calendar date (or lies outside what the system can represent).
bool LocalNoonToFileTime(int year, int month, int day, FileTime* result);

// A thread running proc(argument). ThreadJoin waits for its end and releases
// it; every started thread is joined exactly once.
typedef void* ThreadHandle;
ThreadHandle ThreadStart(void (*proc)(void* argument), void* argument);  // null on failure
void ThreadJoin(ThreadHandle thread);
void SleepMilliseconds(uint32_t milliseconds);

// A lock with a condition to wait for, as two threads that hand blocks to
// each other need. Null from MonitorCreate when the system has none to give.
typedef struct PlatformMonitor* Monitor;
Monitor MonitorCreate();
void MonitorDestroy(Monitor monitor);
void MonitorEnter(Monitor monitor);
void MonitorLeave(Monitor monitor);
// Leaves the monitor, waits until woken, enters it again; wake-ups may be
// spurious, so the caller checks its condition in a loop.
void MonitorWait(Monitor monitor);
void MonitorWakeAll(Monitor monitor);

// The physical memory free now, in bytes (0 when it cannot be had).
uint64_t AvailablePhysicalMemory();
// Milliseconds from an arbitrary start, never going back.
uint64_t MonotonicMilliseconds();

// Fault injection for tests: the nth call (counted from 1) of an operation
// fails with the given Windows code, once. Only in builds with
// PLATFORM_FAULT_INJECTION; elsewhere these do nothing. A failed close still
// releases its handle, as a real one does.
enum PlatformOperation {
    FAULT_OPEN_READ,  // FileOpenRead and FileOpenExclusive
    FAULT_CREATE,      // FileCreateAlways, FileCreateNew and FileOpenAppend
    FAULT_READ,
    FAULT_WRITE,
    FAULT_SEEK,
    FAULT_SIZE,
    FAULT_SET_TIMES,
    FAULT_CLOSE,
    FAULT_REPLACE,
    FAULT_FLUSH,
    FAULT_DELETE,
    FAULT_MOVE,
    FAULT_ATTRIBUTES,  // FileAttributes, FileSetAttributes, FileStoredName
    FAULT_FOLDER,      // FolderCreate, FolderRemove and FolderList
    FAULT_FREE_SPACE,
    // Not a failure: the nth write writes half its bytes (rounded down) and
    // reports success with that count, as a write to a full disk does. Not
    // counted among "any operation".
    FAULT_SHORT_WRITE,
    FAULT_KIND_COUNT
};
void PlatformFailNth(PlatformOperation operation, uint32_t nth, uint32_t errorCode);
// The nth call of any of the operations above fails, once.
void PlatformFailNthOfAny(uint32_t nth, uint32_t errorCode);
// A kill: every operation after the nth of any kind fails without doing
// anything (ERROR_PROCESS_ABORTED), as if the process had died there. Taken
// back by PlatformClearFaults.
void PlatformKillAfter(uint32_t nth);
// How many operations have been called since the faults were last cleared;
// of one kind, as long as no fault of any kind was set.
uint32_t PlatformOperationCount();
uint32_t PlatformOperationCountOf(PlatformOperation operation);
void PlatformClearFaults();
