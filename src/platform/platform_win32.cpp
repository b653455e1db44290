// The Win32 backend: each function is the Windows call the core was written
// against, with the arguments the installer uses.
#include <windows.h>
#include <winternl.h>

#include "name_case.h"
#include "platform_faults.h"

static_assert(sizeof(WideChar) == 2, "UTF-16 under Windows");
static_assert(sizeof(FileTime) == sizeof(FILETIME), "same layout as FILETIME");

static bool Faulted(PlatformOperation operation) {
    uint32_t code;
    if (!PlatformFaultDue(operation, &code)) return false;
    SetLastError(code);
    return true;
}

FileHandle FileOpenRead(const WideChar* path) {
    if (Faulted(FAULT_OPEN_READ)) return NO_FILE;
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHandle FileCreateAlways(const WideChar* path) {
    if (Faulted(FAULT_CREATE)) return NO_FILE;
    return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHandle FileCreateNew(const WideChar* path) {
    if (Faulted(FAULT_CREATE)) return NO_FILE;
    // Reading its attributes is what tells the file's identity from its
    // handle (FileIdentityOf); writing alone does not grant it.
    return CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (Faulted(FAULT_READ)) return false;
    DWORD got = 0;
    if (!ReadFile(file, buffer, count, &got, nullptr)) return false;
    *done = got;
    return true;
}

bool FileReadAt(FileHandle file, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (Faulted(FAULT_READ)) return false;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file, buffer, count, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF;
    *done = got;
    return true;
}

bool FileWrite(FileHandle file, const void* data, uint32_t count, uint32_t* done) {
    *done = 0;
    if (Faulted(FAULT_WRITE)) return false;
    count = WriteCountAfterFaults(count);
    DWORD went = 0;
    if (!WriteFile(file, data, count, &went, nullptr)) return false;
    *done = went;
    return true;
}

bool FileSeek(FileHandle file, int32_t offset) {
    if (Faulted(FAULT_SEEK)) return false;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

bool FileTruncate(FileHandle file, uint32_t size) {
    if (Faulted(FAULT_SEEK)) return false;
    return SetFilePointer(file, static_cast<LONG>(size), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           SetEndOfFile(file);
}

uint32_t FileSize32(FileHandle file) {
    if (Faulted(FAULT_SIZE)) return INVALID_FILE_SIZE;
    return GetFileSize(file, nullptr);
}

bool FileSetTimes(FileHandle file, const FileTime* time) {
    if (Faulted(FAULT_SET_TIMES)) return false;
    const FILETIME* t = reinterpret_cast<const FILETIME*>(time);
    return SetFileTime(file, t, t, t) != 0;
}

bool FileClose(FileHandle file) {
    // An injected failure still releases the handle, as a real one does.
    if (!CloseHandle(file)) return false;
    return !Faulted(FAULT_CLOSE);
}

FileHandle FileOpenExclusive(const WideChar* path) {
    if (Faulted(FAULT_OPEN_READ)) return NO_FILE;
    return CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool FileFlush(FileHandle file) {
    if (Faulted(FAULT_FLUSH)) return false;
    return FlushFileBuffers(file) != 0;
}

bool VolumeFlush(const WideChar* path) {
    if (Faulted(FAULT_FLUSH)) return false;
    // "\\.\X:" for a path on drive X; a share's volume cannot be opened so.
    if (!path[0] || path[1] != L':') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    WCHAR volume[] = L"\\\\.\\X:";
    volume[4] = path[0];
    HANDLE handle = CreateFileW(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool flushed = FlushFileBuffers(handle) != 0;
    DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return flushed;
}

bool FileOrFolderExists(const WideChar* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

namespace {

enum : DWORD {
    kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
    kLongest = 1100,
    kFileOnly = GENERIC_WRITE,  // never asked of a name: marks an open that a folder must fail
    kKeep = GENERIC_READ,       // never asked either: marks an open that no one may rename or delete under
    DELETE_FILE_ONLY = DELETE | kFileOnly,
};

// The path the system resolves a handle to ("\\?\C:\..."); 0 when it will not say.
DWORD FinalPath(HANDLE handle, WideChar* path) {
    DWORD length = GetFinalPathNameByHandleW(handle, path, kLongest, 0);
    return length < kLongest ? length : 0;
}

// A file's name itself, never what a link there leads to, to rename, delete
// or change: the setup may work in a folder that another account can
// write. Windows opens a link itself with FILE_FLAG_OPEN_REPARSE_POINT;
// Wine opens what a Unix link points to whatever the flag, so the handle is
// kept only when it resolves to the name in its folder.
// A folder is opened only for a rename or its attributes, never to delete:
// DeleteFileAt deletes files.
// The folder whose resolved path was asked last, and that path: a commit
// opens thousands of names in one folder, and asking for the folder's path
// each time costs an open and a round trip. Only a shortcut: a handle whose
// path does not match it is judged again by the folder's path as it is now.
SRWLOCK gFolderLock = SRWLOCK_INIT;
WideChar gFolder[kLongest], gFolderPath[kLongest];
DWORD gFolderPathLength;

// The path the folder resolves to, with a separator at its end; 0 when the
// system will not say. fresh: asked again, whatever is remembered.
DWORD FolderPath(const WideChar* folder, WideChar* path, bool fresh) {
    AcquireSRWLockExclusive(&gFolderLock);
    bool known = !fresh && gFolderPathLength > 0 && wcscmp(folder, gFolder) == 0;
    DWORD length = gFolderPathLength;
    if (!known) {
        HANDLE parent = CreateFileW(folder, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        length = parent == INVALID_HANDLE_VALUE ? 0 : FinalPath(parent, gFolderPath);
        if (parent != INVALID_HANDLE_VALUE) CloseHandle(parent);
        if (length > 0 && gFolderPath[length - 1] != '\\' && length < kLongest - 1) gFolderPath[length++] = '\\';
        gFolderPathLength = length < kLongest - 1 ? length : 0;
        wcscpy(gFolder, folder);
    }
    for (DWORD i = 0; i < gFolderPathLength; ++i) path[i] = gFolderPath[i];
    length = gFolderPathLength;
    ReleaseSRWLockExclusive(&gFolderLock);
    return length;
}

HANDLE OpenName(const WideChar* path, DWORD access) {
    DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (access & kFileOnly ? 0 : FILE_FLAG_BACKUP_SEMANTICS);
    HANDLE handle = CreateFileW(path, access & ~(kFileOnly | kKeep), access & kKeep ? kShareAll & ~FILE_SHARE_DELETE : kShareAll,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    WideChar folder[kLongest], expected[kLongest], found[kLongest];
    int length = 0, name = 0;
    for (; path[length] && length < static_cast<int>(kLongest) - 1; ++length) {
        folder[length] = path[length];
        if (path[length] == '\\' || path[length] == '/') name = length + 1;
    }
    folder[name > 3 ? name - 1 : name] = 0;
    // The handle's whole path, the folder's part too: a link that leads to
    // the same name in another folder whose path is as long is not the name.
    bool same = FinalPath(handle, found) > 0;
    for (int fresh = 0; same && fresh < 2; ++fresh) {
        DWORD at = FolderPath(folder, expected, fresh);
        if (IsNameInResolvedFolder(found, expected, static_cast<int>(at), path + name)) return handle;
    }
    CloseHandle(handle);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

bool SetNameInformation(const WideChar* path, DWORD access, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                        DWORD size) {
    HANDLE handle = OpenName(path, access);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool done = SetFileInformationByHandle(handle, kind, information, size) != 0;
    DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return done;
}

}  // namespace

FileHandle FileOpenAppend(const WideChar* path) {
    if (Faulted(FAULT_CREATE)) return NO_FILE;
    // Writing and appending are rights on the file's data: enough for the
    // writes, the flush and the cut back of a failed write.
    HANDLE file = OpenName(path, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | kFileOnly | kKeep);
    if (file == INVALID_HANDLE_VALUE) return NO_FILE;
    BY_HANDLE_FILE_INFORMATION information;
    DWORD error = ERROR_ACCESS_DENIED;
    if (GetFileInformationByHandle(file, &information) &&
        !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        information.nNumberOfLinks == 1) {
        if (SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER) return file;
        error = GetLastError();
    }
    CloseHandle(file);
    SetLastError(error);
    return NO_FILE;
}

bool DeleteFileAt(const WideChar* path) {
    if (Faulted(FAULT_DELETE)) return false;
    FILE_DISPOSITION_INFO gone = {TRUE};
    return SetNameInformation(path, DELETE_FILE_ONLY, FileDispositionInfo, &gone, sizeof gone);
}

bool FileMove(const WideChar* from, const WideChar* to) {
    if (Faulted(FAULT_MOVE)) return false;
    // The new name as the system's own path: "\\??\C:\..." or "\\??\UNC\server\...".
    struct {
        FILE_RENAME_INFO head;
        WideChar rest[kLongest + 8];
    } rename = {};
    WideChar* name = rename.head.FileName;
    const WideChar* prefix = to[0] == '\\' && to[1] == '\\' ? L"\\??\\UNC" : L"\\??\\";
    int at = 0;
    for (; *prefix; ++prefix) name[at++] = *prefix;
    for (int i = to[0] == '\\' && to[1] == '\\' ? 1 : 0; to[i] && at < static_cast<int>(kLongest); ++i) name[at++] = to[i];
    rename.head.FileNameLength = static_cast<DWORD>(at) * sizeof(WideChar);
    return SetNameInformation(from, DELETE, FileRenameInfo, &rename, sizeof rename);
}

uint32_t FileAttributes(const WideChar* path) {
    if (Faulted(FAULT_ATTRIBUTES)) return NO_FILE_ATTRIBUTES;
    return GetFileAttributesW(path);
}

namespace {

bool SetAttributesOfName(const WideChar* path, uint32_t attributes) {
    FILE_BASIC_INFO basic = {};  // times of 0: left as they are
    basic.FileAttributes = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                         FILE_ATTRIBUTE_ARCHIVE);
    if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetNameInformation(path, FILE_WRITE_ATTRIBUTES, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

bool FileSetAttributes(const WideChar* path, uint32_t attributes) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    return SetAttributesOfName(path, attributes);
}

bool FileIdentityOf(FileHandle file, FileIdentity* identity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return false;
    *identity = FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return true;
}

bool FileNumberOf(FileHandle file, FileIdentity* identity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    IO_STATUS_BLOCK io;
    LARGE_INTEGER number;
    // The number alone is the file system's own query: kernel32 has none
    // that leaves out the volume.
    NTSTATUS status = NtQueryInformationFile(file, &io, &number, sizeof number,
                                             static_cast<FILE_INFORMATION_CLASS>(6));  // FileInternalInformation
    if (status < 0) {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    identity->high = static_cast<uint32_t>(number.HighPart);
    identity->low = number.LowPart;
    return true;
}

namespace {

bool IdentityAt(const WideChar* path, FileIdentity* identity, bool (*of)(FileHandle, FileIdentity*)) {
    HANDLE handle = OpenName(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool known = of(handle, identity);
    DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return known;
}

}  // namespace

bool FileIdentityAt(const WideChar* path, FileIdentity* identity) { return IdentityAt(path, identity, FileIdentityOf); }

bool FileNumberAt(const WideChar* path, FileIdentity* identity) { return IdentityAt(path, identity, FileNumberOf); }

bool FileStoredName(const WideChar* path, WideChar* name, int capacity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    int i = 0;
    for (; i < capacity - 1 && found.cFileName[i]; ++i) name[i] = found.cFileName[i];
    if (capacity > 0) name[i] = 0;
    return true;
}

bool FolderList(const WideChar* folder, void (*found)(void*, const WideChar*, uint32_t), void* self) {
    if (Faulted(FAULT_FOLDER)) return false;
    WCHAR pattern[MAX_PATH * 4];
    int length = 0;
    while (folder[length] && length < MAX_PATH * 4 - 3) {
        pattern[length] = folder[length];
        ++length;
    }
    if (length > 0 && pattern[length - 1] != L'\\') pattern[length++] = L'\\';
    pattern[length++] = L'*';
    pattern[length] = 0;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const WCHAR* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        found(self, name, data.dwFileAttributes);
    } while (FindNextFileW(search, &data));
    DWORD error = GetLastError();
    FindClose(search);
    SetLastError(error);
    return error == ERROR_NO_MORE_FILES;
}

bool FolderCreate(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return false;
    return CreateDirectoryW(path, nullptr) != 0;
}

bool FolderRemove(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return false;
    return RemoveDirectoryW(path) != 0;
}

FileHandle FolderHold(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return NO_FILE;
    // Opened as itself: a junction there is the junction, and no folder.
    // Listing is a right on the folder's data, which is what takes part in
    // the system's share check: a handle with attribute rights alone
    // denies delete sharing to no one. Never delete rights: a program whose
    // current folder this is holds it without delete sharing.
    HANDLE handle = OpenName(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE | kKeep);
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE) return NO_FILE;
    if (GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
            FILE_ATTRIBUTE_DIRECTORY)
        return handle;
    CloseHandle(handle);
    SetLastError(ERROR_DIRECTORY);
    return NO_FILE;
}

bool FreeSpace(const WideChar* path, uint64_t* bytes, uint32_t* cluster) {
    *bytes = 0;
    if (Faulted(FAULT_FREE_SPACE)) return false;
    ULARGE_INTEGER free = {};
    if (!GetDiskFreeSpaceExW(path, &free, nullptr, nullptr)) return false;
    *bytes = free.QuadPart;
    if (!cluster) return true;
    // The old call takes a root only; a volume it cannot tell of gets the
    // usual unit of today's volumes.
    *cluster = 4096;
    wchar_t root[MAX_PATH];
    DWORD sectors = 0, sectorBytes = 0, freeClusters = 0, clusters = 0;
    if (GetVolumePathNameW(path, root, MAX_PATH) &&
        GetDiskFreeSpaceW(root, &sectors, &sectorBytes, &freeClusters, &clusters) && sectors && sectorBytes)
        *cluster = sectors * sectorBytes;
    return true;
}

bool FileReplace(const WideChar* from, const WideChar* to) {
    if (Faulted(FAULT_REPLACE)) return false;
    DWORD attributes = GetFileAttributesW(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetAttributesOfName(to, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD error = GetLastError();
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetAttributesOfName(to, attributes);
    SetLastError(error);
    return false;
}

uint32_t LastErrorCode() { return GetLastError(); }
void SetLastErrorCode(uint32_t code) { SetLastError(code); }

void* MemAlloc(size_t size) { return size ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr; }
void MemFree(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

bool LocalNoonToFileTime(int year, int month, int day, FileTime* result) {
    SYSTEMTIME noon = {};
    noon.wYear = static_cast<WORD>(year);
    noon.wMonth = static_cast<WORD>(month);
    noon.wDay = static_cast<WORD>(day);
    noon.wHour = 12;
    if (year < 1601 || year > 30827) return false;
    FILETIME local;
    if (!SystemTimeToFileTime(&noon, &local)) return false;
    return LocalFileTimeToFileTime(&local, reinterpret_cast<FILETIME*>(result)) != 0;
}

uint16_t SystemDefaultLangId() { return GetSystemDefaultLangID(); }

namespace {

struct ThreadStartup {
    void (*proc)(void*);
    void* argument;
};

DWORD WINAPI ThreadMain(void* parameter) {
    ThreadStartup startup = *static_cast<ThreadStartup*>(parameter);
    MemFree(parameter);
    startup.proc(startup.argument);
    return 0;
}

}  // namespace

ThreadHandle ThreadStart(void (*proc)(void*), void* argument) {
    ThreadStartup* startup = static_cast<ThreadStartup*>(MemAlloc(sizeof(ThreadStartup)));
    if (!startup) return nullptr;
    *startup = ThreadStartup{proc, argument};
    HANDLE thread = CreateThread(nullptr, 0, ThreadMain, startup, 0, nullptr);
    if (!thread) MemFree(startup);
    return thread;
}

void ThreadJoin(ThreadHandle thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

struct PlatformMonitor {
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
};

Monitor MonitorCreate() {
    Monitor monitor = static_cast<Monitor>(MemAlloc(sizeof(PlatformMonitor)));
    if (!monitor) return nullptr;
    InitializeSRWLock(&monitor->lock);
    InitializeConditionVariable(&monitor->changed);
    return monitor;
}

void MonitorDestroy(Monitor monitor) { MemFree(monitor); }
void MonitorEnter(Monitor monitor) { AcquireSRWLockExclusive(&monitor->lock); }
void MonitorLeave(Monitor monitor) { ReleaseSRWLockExclusive(&monitor->lock); }
void MonitorWait(Monitor monitor) { SleepConditionVariableSRW(&monitor->changed, &monitor->lock, INFINITE, 0); }
void MonitorWakeAll(Monitor monitor) { WakeAllConditionVariable(&monitor->changed); }

uint64_t AvailablePhysicalMemory() {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}
