// The POSIX backend's files: the same contract as the Win32 ones, so that the
// core runs natively with the behaviour it has under Windows. Paths arrive as
// UTF-16 and go to the system as UTF-8, with backslashes turned into slashes;
// errors are reported as Windows error codes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/utf8.h"
#include "platform_faults.h"

namespace {

// The handle carries the descriptor itself in its pointer value, and Handle reverses the cast
// exactly, so a descriptor survives the round trip unchanged.
int Descriptor(FileHandle file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)); }
FileHandle Handle(int descriptor) { return reinterpret_cast<FileHandle>(static_cast<intptr_t>(descriptor)); }

// Turns the zero-terminated UTF-16 path into the byte path the system calls take, code point by
// code point, so that surrogate pairs become a single UTF-8 sequence.
std::string SystemPath(const WideChar* path) {
    std::string out;
    size_t length = 0;
    while (path[length]) ++length;
    for (size_t at = 0; at < length;) {
        uint32_t c = NextCodePoint(path, length, &at);
        char bytes[4];
        // Only the separator changes, before encoding: L"dir\\a.txt" becomes "dir/a.txt", and all
        // other characters keep their code points.
        if (c == '\\') c = '/';
        out.append(bytes, static_cast<size_t>(EncodeUtf8(c, bytes)));
    }
    return out;
}

// Reports whether the folder holding the last part exists: "a/b/c" tests "a/b", "/x" tests "/",
// and a bare name with no slash counts as having a parent.
bool ParentExists(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return true;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info;
    return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The Windows code that the matching Windows call would have left.
uint32_t WindowsCode(int error, const std::string& path) {
    switch (error) {
        // A missing name gives one code when its folder is there and another when the folder
        // itself is missing, which is why the mapping needs the path as well as errno.
        case ENOENT: return ParentExists(path) ? 2 : 3;
        case ENOTDIR: return 3;
        case EACCES: case EPERM: case EISDIR: case ETXTBSY: return 5;
        case EMFILE: case ENFILE: return 4;
        case ENOMEM: return 8;
        case EROFS: return 19;
        case EIO: return 1117;
        case ENOSPC: case EDQUOT: return 112;
        case EFBIG: return 223;
        case ENAMETOOLONG: return 206;
        case EEXIST: return 80;
        case EBADF: return 6;
        case EINVAL: return 87;
        default: return 31;
    }
}

// The path defaults to empty for calls on an open descriptor; with an empty path, ParentExists
// finds no slash and returns true.
void SetErrorFromErrno(const std::string& path = std::string()) { SetLastErrorCode(WindowsCode(errno, path)); }

// When PlatformFaultDue says an injected failure is due for this operation, its code becomes the
// thread's error and the caller returns failure before touching the system.
bool Faulted(PlatformOperation operation) {
    uint32_t code;
    if (!PlatformFaultDue(operation, &code)) return false;
    SetLastErrorCode(code);
    return true;
}

// Shared by every opener: O_CLOEXEC keeps the descriptor from passing to programs started later,
// and 0666, reduced by the umask, applies only when the flags include O_CREAT.
FileHandle Open(const WideChar* path, int flags) {
    std::string name = SystemPath(path);
    int descriptor = open(name.c_str(), flags | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        SetErrorFromErrno(name);
        return NO_FILE;
    }
    return Handle(descriptor);
}

}  // namespace

FileHandle FileOpenRead(const WideChar* path) {
    if (Faulted(FAULT_OPEN_READ)) return NO_FILE;
    FileHandle file = Open(path, O_RDONLY);
    if (file == NO_FILE) return NO_FILE;
    struct stat info;
    // A POSIX read-only open succeeds on a folder, so the descriptor is examined and refused with
    // access denied, as the Windows open would refuse it.
    if (fstat(Descriptor(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        close(Descriptor(file));
        SetLastErrorCode(ERROR_CODE_ACCESS_DENIED);
        return NO_FILE;
    }
    return file;
}

FileHandle FileCreateAlways(const WideChar* path) {
    if (Faulted(FAULT_CREATE)) return NO_FILE;
    return Open(path, O_WRONLY | O_CREAT | O_TRUNC);
}

// Fails with access denied when the last part is a symbolic link (ELOOP) or a pipe with no reader
// (ENXIO); any other open failure keeps the code mapped from errno.
FileHandle FileOpenAppend(const WideChar* path) {
    if (Faulted(FAULT_CREATE)) return NO_FILE;
    // Not blocking: a pipe planted at the name would wait for a reader.
    FileHandle file = Open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK);
    if (file == NO_FILE) {
        if (errno == ELOOP || errno == ENXIO) SetLastErrorCode(ERROR_CODE_ACCESS_DENIED);
        return NO_FILE;
    }
    struct stat info;
    // Only a regular file with a single name is appended to; a device or a hard-linked file is
    // closed again and refused. Nonblocking mode has no effect on a regular file's writes.
    if (fstat(Descriptor(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) return file;
    close(Descriptor(file));
    SetLastErrorCode(ERROR_CODE_ACCESS_DENIED);
    return NO_FILE;
}

// O_EXCL makes the open fail with EEXIST when the name is taken, and WindowsCode maps that to its
// already-exists code.
FileHandle FileCreateNew(const WideChar* path) {
    if (Faulted(FAULT_CREATE)) return NO_FILE;
    return Open(path, O_WRONLY | O_CREAT | O_EXCL);
}

namespace {

// Reads until count bytes or the end, at the file's position or, given an
// offset, from there with pread, which leaves the position alone.
bool ReadFully(FileHandle file, const uint64_t* offset, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    // The fault check comes after *done is zeroed, so an injected failure also reports no bytes.
    if (Faulted(FAULT_READ)) return false;
    char* at = static_cast<char*>(buffer);
    while (*done < count) {
        // With an offset, each retry reads at offset plus the bytes already read, since pread
        // leaves the file position alone.
        ssize_t got = offset ? pread(Descriptor(file), at + *done, count - *done, static_cast<off_t>(*offset + *done))
                             : read(Descriptor(file), at + *done, count - *done);
        // A read interrupted by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetErrorFromErrno();
            *done = 0;
            return false;
        }
        // End of file stops the loop with success and a short count: asking for 100 bytes with 60
        // left reads 60, then 0, and returns true with *done at 60.
        if (got == 0) break;
        *done += static_cast<uint32_t>(got);
    }
    return true;
}

}  // namespace

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    return ReadFully(file, nullptr, buffer, count, done);
}

bool FileReadAt(FileHandle file, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
    return ReadFully(file, &offset, buffer, count, done);
}

bool FileWrite(FileHandle file, const void* data, uint32_t count, uint32_t* done) {
    *done = 0;
    if (Faulted(FAULT_WRITE)) return false;
    // WriteCountAfterFaults sees the requested count before the loop, and only the count it
    // returns is written.
    count = WriteCountAfterFaults(count);
    const char* at = static_cast<const char*>(data);
    while (*done < count) {
        ssize_t went = write(Descriptor(file), at + *done, count - *done);
        if (went < 0 && errno == EINTR) continue;
        // On failure *done keeps the bytes already written, unlike a failed read, which resets it
        // to zero.
        if (went <= 0) {
            // A write that moves no bytes would loop forever, so it is reported as a full disk.
            if (went == 0) errno = ENOSPC;
            SetErrorFromErrno();
            return false;
        }
        *done += static_cast<uint32_t>(went);
    }
    return true;
}

// Positions are always absolute from the start of the file; a negative offset is refused before
// lseek is reached.
bool FileSeek(FileHandle file, int32_t offset) {
    if (Faulted(FAULT_SEEK)) return false;
    if (offset < 0) {
        SetLastErrorCode(131);  // ERROR_NEGATIVE_SEEK
        return false;
    }
    if (lseek(Descriptor(file), offset, SEEK_SET) < 0) {
        SetErrorFromErrno();
        return false;
    }
    return true;
}

bool FileTruncate(FileHandle file, uint32_t size) {
    if (Faulted(FAULT_SEEK)) return false;
    // After resizing, the position moves to the new end, so truncating to 10 leaves the next write
    // at byte 10; a larger size extends the file with zeros.
    if (ftruncate(Descriptor(file), static_cast<off_t>(size)) != 0 || lseek(Descriptor(file), size, SEEK_SET) < 0) {
        SetErrorFromErrno();
        return false;
    }
    return true;
}

uint32_t FileSize32(FileHandle file) {
    if (Faulted(FAULT_SIZE)) return 0xFFFFFFFFu;
    struct stat info;
    if (fstat(Descriptor(file), &info) != 0) {
        SetErrorFromErrno();
        return 0xFFFFFFFFu;
    }
    // Returns the low 32 bits of the size; 0xFFFFFFFF is the failure value.
    return static_cast<uint32_t>(static_cast<uint64_t>(info.st_size));
}

bool FileSetTimes(FileHandle file, const FileTime* time) {
    if (Faulted(FAULT_SET_TIMES)) return false;
    // Ticks count 100 ns steps since 1601; zero means leave both times as they are (UTIME_OMIT).
    uint64_t ticks = (static_cast<uint64_t>(time->high) << 32) | time->low;
    struct timespec times[2];
    if (ticks == 0) {
        times[0].tv_sec = times[1].tv_sec = 0;
        times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    } else {
        const int64_t kUnixEpochSeconds = 11644473600LL;
        // 11644473600 seconds separate 1601 from 1970, so the tick count 116444736000000000 gives
        // second 0 and nanosecond 0. Access and modification times are set alike.
        int64_t seconds = static_cast<int64_t>(ticks / 10000000) - kUnixEpochSeconds;
        times[0].tv_sec = static_cast<time_t>(seconds);
        times[0].tv_nsec = static_cast<long>(ticks % 10000000) * 100;
        times[1] = times[0];
    }
    if (futimens(Descriptor(file), times) != 0) {
        SetErrorFromErrno();
        return false;
    }
    return true;
}

// The handle is released whether this returns true or false.
bool FileClose(FileHandle file) {
    // POSIX releases the descriptor even when close reports an error; an
    // injected failure does the same.
    if (close(Descriptor(file)) != 0) {
        SetErrorFromErrno();
        return false;
    }
    return !Faulted(FAULT_CLOSE);
}

// No fault check and no error code; stat follows links, so a link whose target is gone reports
// false.
bool FileOrFolderExists(const WideChar* path) {
    struct stat info;
    return stat(SystemPath(path).c_str(), &info) == 0;
}

namespace {

// A file without write bits stands for one with the read-only attribute.
bool IsReadOnly(const std::string& path, mode_t* mode) {
    struct stat info;
    // Only regular files can count as read-only; *mode is filled for every regular file, so that
    // 0444 returns true and 0644 returns false with 0644 stored.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *mode = info.st_mode;
    return (info.st_mode & 0222) == 0;
}

// Sets the thread's error and returns false, which gives the ok || FailWithErrno() pattern used
// below.
bool FailWithErrno(const std::string& path = std::string()) {
    SetErrorFromErrno(path);
    return false;
}

}  // namespace

// Shares FileOpenRead's fault slot and opens read-only, but, unlike FileOpenRead, does not refuse
// a folder.
FileHandle FileOpenExclusive(const WideChar* path) {
    if (Faulted(FAULT_OPEN_READ)) return NO_FILE;
    return Open(path, O_RDONLY);
}

bool FileFlush(FileHandle file) {
    if (Faulted(FAULT_FLUSH)) return false;
    return fsync(Descriptor(file)) == 0 || FailWithErrno();
}

// Opens the path only to get a descriptor on its file system; syncfs then flushes that whole file
// system.
bool VolumeFlush(const WideChar* path) {
    if (Faulted(FAULT_FLUSH)) return false;
    std::string name = SystemPath(path);
    int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return FailWithErrno(name);
    bool flushed = syncfs(descriptor) == 0;
    // The error is mapped before close, so close cannot change the errno that is read.
    if (!flushed) SetErrorFromErrno(name);
    close(descriptor);
    return flushed;
}

bool DeleteFileAt(const WideChar* path) {
    if (Faulted(FAULT_DELETE)) return false;
    std::string name = SystemPath(path);
    // Windows does not delete a read-only file; neither does this.
    mode_t mode = 0;
    if (IsReadOnly(name, &mode)) {
        SetLastErrorCode(ERROR_CODE_ACCESS_DENIED);
        return false;
    }
    // A folder is not unlinked; the resulting EISDIR or EPERM maps to access denied.
    return unlink(name.c_str()) == 0 || FailWithErrno(name);
}

bool FileMove(const WideChar* from, const WideChar* to) {
    if (Faulted(FAULT_MOVE)) return false;
    std::string source = SystemPath(from), target = SystemPath(to);
    struct stat info;
    // lstat catches any name at the target, a broken link included, because rename would silently
    // replace it.
    if (lstat(target.c_str(), &info) == 0) {
        SetLastErrorCode(ERROR_CODE_ALREADY_EXISTS);
        return false;
    }
    return rename(source.c_str(), target.c_str()) == 0 || FailWithErrno(source);
}

uint32_t FileAttributes(const WideChar* path) {
    if (Faulted(FAULT_ATTRIBUTES)) return NO_FILE_ATTRIBUTES;
    std::string name = SystemPath(path);
    struct stat info;
    if (stat(name.c_str(), &info) != 0) {
        SetErrorFromErrno(name);
        return NO_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTES_FOLDER;
    // A folder reports only the folder attribute; any write bit, owner, group or other, makes a
    // file normal.
    return (info.st_mode & 0222) == 0 ? FILE_ATTRIBUTES_READ_ONLY : FILE_ATTRIBUTES_NORMAL;
}

namespace {
FileIdentity IdentityOf(const struct stat& info) {
    uint64_t number = static_cast<uint64_t>(info.st_ino);
    // The device is cut to 32 bits and the 64-bit inode split in two: inode 0x100000002 gives high
    // 1 and low 2.
    return FileIdentity{static_cast<uint32_t>(info.st_dev), static_cast<uint32_t>(number >> 32),
                        static_cast<uint32_t>(number)};
}
}  // namespace

bool FileIdentityAt(const WideChar* path, FileIdentity* identity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    std::string name = SystemPath(path);
    struct stat info;
    // lstat gives a link its own identity rather than its target's; FileIdentityOf instead
    // describes whatever the descriptor was opened on.
    if (lstat(name.c_str(), &info) != 0) {
        SetErrorFromErrno(name);
        return false;
    }
    *identity = IdentityOf(info);
    return true;
}

bool FileIdentityOf(FileHandle file, FileIdentity* identity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    struct stat info;
    if (fstat(Descriptor(file), &info) != 0) {
        SetErrorFromErrno();
        return false;
    }
    *identity = IdentityOf(info);
    return true;
}

bool FileSetAttributes(const WideChar* path, uint32_t attributes) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    std::string name = SystemPath(path);
    struct stat info;
    if (lstat(name.c_str(), &info) != 0) return FailWithErrno(name);
    // A link's own mode means nothing, and chmod would change what it leads to.
    if (S_ISLNK(info.st_mode)) return true;
    // The 07777 mask keeps the set-id and sticky bits as well as the permissions, so chmod keeps
    // them.
    mode_t mode = info.st_mode & 07777;
    // Read-only clears all three write bits, and clearing it adds only the owner's: 0664 becomes
    // 0444, and 0444 becomes 0644.
    mode = (attributes & FILE_ATTRIBUTES_READ_ONLY) ? (mode & ~0222) : (mode | 0200);
    return chmod(name.c_str(), mode) == 0 || FailWithErrno(name);
}

bool FileStoredName(const WideChar* path, WideChar* name, int capacity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    std::string system = SystemPath(path);
    struct stat info;
    if (stat(system.c_str(), &info) != 0) return FailWithErrno(system);
    // POSIX names are kept as written: the path's own last part is the name.
    int start = 0, length = 0;
    // The name starts after the last separator of either kind, taken from the caller's UTF-16 path
    // rather than the system one.
    for (int i = 0; path[i]; ++i)
        if (path[i] == '\\' || path[i] == '/') start = i + 1;
    // Copies at most capacity - 1 units and terminates: "a\\B.txt" with capacity 4 gives "B.t";
    // capacity 0 writes nothing.
    for (; path[start + length] && length < capacity - 1; ++length) name[length] = path[start + length];
    if (capacity > 0) name[length] = 0;
    return true;
}

bool FolderList(const WideChar* folder, void (*found)(void*, const WideChar*, uint32_t), void* self) {
    if (Faulted(FAULT_FOLDER)) return false;
    std::string name = SystemPath(folder);
    DIR* listing = opendir(name.c_str());
    if (!listing) return FailWithErrno(name);
    while (dirent* entry = readdir(listing)) {
        const char* item = entry->d_name;
        // Skips only the "." and ".." entries; the rest reach the callback in readdir's order.
        if (item[0] == '.' && (item[1] == 0 || (item[1] == '.' && item[2] == 0))) continue;
        std::string path = name + "/" + item;
        struct stat info;
        // stat follows links, so a link to a folder is listed as a folder and a broken link is not
        // listed at all.
        if (stat(path.c_str(), &info) != 0) continue;
        uint32_t attributes = S_ISDIR(info.st_mode)       ? uint32_t{FILE_ATTRIBUTES_FOLDER}
                              : (info.st_mode & 0222) == 0 ? uint32_t{FILE_ATTRIBUTES_READ_ONLY}
                                                           : uint32_t{FILE_ATTRIBUTES_NORMAL};
        std::basic_string<WideChar> wide;
        size_t length = strlen(item);
        for (size_t at = 0; at < length;) {
            uint32_t c = DecodeUtf8(item, length, &at);
            // Code points above 0xFFFF become surrogate pairs: U+1F600 minus 0x10000 is 0xF600,
            // giving 0xD83D then 0xDE00.
            if (c > 0xFFFF) {
                c -= 0x10000;
                wide += static_cast<WideChar>(0xD800 + (c >> 10));
                wide += static_cast<WideChar>(0xDC00 + (c & 0x3FF));
            } else {
                wide += static_cast<WideChar>(c);
            }
        }
        found(self, wide.c_str(), attributes);
    }
    closedir(listing);
    return true;
}

bool FolderCreate(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return false;
    std::string name = SystemPath(path);
    // 0777 is reduced by the umask. EEXIST follows for any existing name, file or folder.
    if (mkdir(name.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) {
        SetLastErrorCode(ERROR_CODE_ALREADY_EXISTS);
        return false;
    }
    return FailWithErrno(name);
}

FileHandle FolderHold(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return NO_FILE;
    // O_DIRECTORY with O_NOFOLLOW opens only a real folder; a link or a file yields the directory
    // error code. The held descriptor is released with FileClose.
    FileHandle held = Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (held == NO_FILE && (errno == ELOOP || errno == ENOTDIR)) SetLastErrorCode(ERROR_CODE_DIRECTORY);
    return held;
}

bool FolderRemove(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return false;
    std::string name = SystemPath(path);
    if (rmdir(name.c_str()) == 0) return true;
    // POSIX lets rmdir report a non-empty folder with either ENOTEMPTY or EEXIST, so both map to
    // one code.
    if (errno == ENOTEMPTY || errno == EEXIST) {
        SetLastErrorCode(ERROR_CODE_FOLDER_NOT_EMPTY);
        return false;
    }
    if (errno == ENOTDIR) {
        SetLastErrorCode(ERROR_CODE_DIRECTORY);
        return false;
    }
    return FailWithErrno(name);
}

bool FreeSpace(const WideChar* path, uint64_t* bytes, uint32_t* cluster) {
    *bytes = 0;
    if (Faulted(FAULT_FREE_SPACE)) return false;
    std::string name = SystemPath(path);
    struct statvfs info;
    if (statvfs(name.c_str(), &info) != 0) return FailWithErrno(name);
    *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    // The cluster output is optional, and 4096 stands in when the file system reports a fragment
    // size of zero.
    if (cluster) *cluster = static_cast<uint32_t>(info.f_frsize ? info.f_frsize : 4096);
    return true;
}

bool FileReplace(const WideChar* from, const WideChar* to) {
    if (Faulted(FAULT_REPLACE)) return false;
    std::string source = SystemPath(from), target = SystemPath(to);
    mode_t mode = 0;
    bool readOnly = IsReadOnly(target, &mode);
    // Adding the owner's write bit lets the replace go ahead; the second test below confirms that
    // the chmod took.
    if (readOnly) chmod(target.c_str(), mode | 0200);
    // Windows refuses to replace a read-only file, where a POSIX rename does
    // not care: refused here too, so that a replace that left the attribute
    // in place fails natively as it would on Windows.
    mode_t still = 0;
    if (IsReadOnly(target, &still)) {
        SetLastErrorCode(ERROR_CODE_ACCESS_DENIED);
        return false;
    }
    // A missing target is not read-only, so the rename simply moves the source into place.
    if (rename(source.c_str(), target.c_str()) == 0) return true;
    SetErrorFromErrno(target);
    // The read-only mode is restored only when the rename fails, leaving the target as it was
    // found.
    if (readOnly) chmod(target.c_str(), mode);
    return false;
}
