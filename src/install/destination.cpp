#include "install/destination.h"

#include "core/installer_state.h"
#include "support/bounded_text.h"
#include "install/shortcuts.h"
#include "platform/name_case.h"
#include "support/destination_path.h"
#include "support/files_messages.h"
#include "support/trust_rule.h"

namespace {

const wchar_t kRememberKey[] = L"Software\\Norvalent";

// Reads a REG_SZ value into buffer. A value that does not fit, or that is
// not terminated within the buffer, counts as missing.
bool ReadStringValue(HKEY root, const wchar_t* key, const wchar_t* name, wchar_t* buffer, int capacity) {
    buffer[0] = 0;
    HKEY handle;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(capacity) * sizeof(wchar_t);
    LONG status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(handle);
    DWORD units = bytes / sizeof(wchar_t);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        buffer[0] = 0;
        return false;
    }
    if (units < static_cast<DWORD>(capacity)) {
        buffer[units] = 0;
    } else if (buffer[capacity - 1] != 0) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

void ProductCodeName(const char* productCode, wchar_t* name) { ToWide(productCode, name, PRODUCT_CODE_CAPACITY); }

void ProgramsFolder(wchar_t* buffer, int capacity) {
    ReadStringValue(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir", buffer,
                    capacity);
    if (buffer[0]) return;
    DWORD length = GetEnvironmentVariableW(L"ProgramFiles", buffer, static_cast<DWORD>(capacity));
    if (length == 0 || length >= static_cast<DWORD>(capacity)) buffer[0] = 0;  // too long counts as missing
    if (buffer[0]) return;
    wchar_t windows[PATH_CAPACITY];
    UINT got = GetWindowsDirectoryW(windows, PATH_CAPACITY);
    if (got == 0 || got >= PATH_CAPACITY) windows[0] = 0;
    SetBounded(windows, buffer, capacity);
    StripLastComponent(buffer);
    AppendSeparator(buffer, capacity);
    int root = WideLength(buffer);
    AppendBounded(L"Programme", buffer, capacity);
    if (PathExists(buffer) != 0) {
        buffer[root] = 0;
        AppendBounded(L"Program Files", buffer, capacity);
    }
}

}  // namespace

bool GetRememberedDestination(const char* productCode, wchar_t* buffer, int capacity) {
    buffer[0] = 0;
    wchar_t code[PRODUCT_CODE_CAPACITY];
    ProductCodeName(productCode, code);
    // A value that is no full path was not written by a setup of ours, or is
    // from before they made it one: it would install relative to wherever the
    // setup happens to run.
    if (code[0] && ReadStringValue(HKEY_CURRENT_USER, kRememberKey, code, buffer, capacity) && IsFullPathForm(buffer))
        return true;
    buffer[0] = 0;
    return false;
}

void GetProgramsDestination(const char* productName, wchar_t* buffer, int capacity) {
    buffer[0] = 0;
    ProgramsFolder(buffer, capacity);
    if (!buffer[0]) return;
    AppendSeparator(buffer, capacity);
    wchar_t name[PRODUCT_NAME_CAPACITY];
    ProductFileName(productName, name, PRODUCT_NAME_CAPACITY);
    AppendBounded(name, buffer, capacity);
}

namespace {

// The folder's long form where it exists, without separators at its end.
void LongFolderForm(const wchar_t* folder, wchar_t* path) {
    DWORD length = GetLongPathNameW(folder, path, PATH_CAPACITY);
    if (length == 0 || length >= PATH_CAPACITY) SetBounded(folder, path, PATH_CAPACITY);
    int end = WideLength(path);
    while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) path[--end] = 0;
}

bool SameFolderName(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldNameCase(static_cast<char16_t>(*a)) != FoldNameCase(static_cast<char16_t>(*b))) return false;
    return *a == *b;
}

// An existing folder as the file system knows it, whatever the path that
// reaches it (another drive letter for the same place, a share of it, a
// link): its volume and its number there. False when it cannot be opened.
struct FolderIdentity {
    DWORD volume, high, low;
};

bool IdentifyFolder(const wchar_t* path, FolderIdentity* identity) {
    HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool known = GetFileInformationByHandle(folder, &information) != 0;
    CloseHandle(folder);
    if (known)
        *identity = FolderIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                                   information.nFileIndexLow};
    return known;
}

// "C:", "\\server\share", "\\?\C:" or "\\?\UNC\server\share", once trimmed; or
// a folder where a volume is mounted: a drive's root in all but its name.
bool IsDriveRoot(const wchar_t* path) {
    wchar_t volume[PATH_CAPACITY];
    if (GetVolumePathNameW(path, volume, PATH_CAPACITY)) {
        int end = WideLength(volume);
        while (end > 0 && (volume[end - 1] == '\\' || volume[end - 1] == '/')) volume[--end] = 0;
        if (SameFolderName(path, volume)) return true;
    }
    bool extended = path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\';
    if (extended) path += 4;
    if (path[0] && path[1] == ':' && path[2] == 0) return true;
    int parts = 0;
    if (extended && (path[0] == 'U' || path[0] == 'u') && (path[1] == 'N' || path[1] == 'n') &&
        (path[2] == 'C' || path[2] == 'c') && path[3] == '\\')
        path += 4;
    else if (!extended && path[0] == '\\' && path[1] == '\\')
        path += 2;
    else
        return false;
    for (const wchar_t* c = path; *c; ++c)
        if ((*c == '\\' || *c == '/') && c[1]) ++parts;
    return parts <= 1;
}

struct Destination {
    wchar_t path[PATH_CAPACITY];
    FolderIdentity identity;
    bool identified;
};

bool IsFolderNamed(const Destination* destination, const wchar_t* candidate) {
    if (!candidate[0]) return false;
    wchar_t form[PATH_CAPACITY];
    LongFolderForm(candidate, form);
    if (form[0] && SameFolderName(destination->path, form)) return true;
    FolderIdentity identity;
    return destination->identified && IdentifyFolder(form, &identity) &&
           identity.volume == destination->identity.volume && identity.high == destination->identity.high &&
           identity.low == destination->identity.low;
}

}  // namespace

bool IsSystemFolder(const wchar_t* folder) {
    Destination destination;
    wchar_t candidate[PATH_CAPACITY];
    LongFolderForm(folder, destination.path);
    if (IsDriveRoot(destination.path)) return true;
    destination.identified = IdentifyFolder(destination.path, &destination.identity);
    // The shared Windows folder: GetWindowsDirectoryW may give a user's
    // private one on a terminal server.
    UINT got = GetSystemWindowsDirectoryW(candidate, PATH_CAPACITY);
    if (got > 0 && got < PATH_CAPACITY && IsFolderNamed(&destination, candidate)) return true;
    static const wchar_t* const kValues[] = {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir",
                                             L"ProgramFilesDir (Arm)"};
    for (const wchar_t* value : kValues)
        if (ReadStringValue(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", value, candidate,
                            PATH_CAPACITY) &&
            IsFolderNamed(&destination, candidate))
            return true;
    static const wchar_t* const kVariables[] = {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"};
    for (const wchar_t* variable : kVariables) {
        DWORD length = GetEnvironmentVariableW(variable, candidate, PATH_CAPACITY);
        if (length > 0 && length < PATH_CAPACITY && IsFolderNamed(&destination, candidate)) return true;
    }
    return false;
}

void GetDefaultDestination(wchar_t* buffer, int capacity) {
    if (GetRememberedDestination(gInstallerState->productCode, buffer, capacity)) return;
    GetProgramsDestination(gInstallerState->productName, buffer, capacity);
}

void RememberDestination(const char* productCode, const wchar_t* destinationFolder) {
    wchar_t code[PRODUCT_CODE_CAPACITY];
    ProductCodeName(productCode, code);
    if (!code[0] || !destinationFolder[0]) return;
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRememberKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD bytes = static_cast<DWORD>(WideLength(destinationFolder) + 1) * sizeof(wchar_t);
    RegSetValueExW(key, code, 0, REG_SZ, reinterpret_cast<const BYTE*>(destinationFolder), bytes);
    // The user's hive is not the machine's: the uninstall entry's flush
    // does not take this value to the disk before the journal goes.
    RegFlushKey(key);
    RegCloseKey(key);
}

namespace {

// The account the setup runs as, as a SID; null when the system will not say.
const uint8_t* UserSid(uint8_t* buffer, DWORD size) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD needed = 0;
    bool known = GetTokenInformation(token, TokenUser, buffer, size, &needed);
    CloseHandle(token);
    return known ? static_cast<const uint8_t*>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : nullptr;
}

}  // namespace

bool IsTrustedName(const wchar_t* path, bool whole, DWORD* attributes) {
    HANDLE handle = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    alignas(8) uint8_t descriptor[1024] = {}, user[128];
    DWORD size = 0;
    BY_HANDLE_FILE_INFORMATION information;
    bool read = GetFileInformationByHandle(handle, &information) &&
                GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION | (whole ? DACL_SECURITY_INFORMATION : 0),
                                        descriptor, sizeof descriptor, &size);
    CloseHandle(handle);
    *attributes = read ? information.dwFileAttributes : 0;
    const uint8_t* sid = UserSid(user, sizeof user);
    return read && (whole ? IsTrustedDescriptor(descriptor, sizeof descriptor, sid)
                          : HasTrustedOwner(descriptor, sizeof descriptor, sid));
}

namespace {

// "C:\" or "\\server\share": a root, which no one renames.
bool IsRootPath(const wchar_t* path) {
    if (path[0] && path[1] == L':') return !path[2] || (path[2] == L'\\' && !path[3]);
    int separators = 0;
    for (int i = 2; path[0] == L'\\' && path[1] == L'\\' && path[i]; ++i)
        if (path[i] == L'\\' && path[i + 1]) ++separators;
    return path[0] == L'\\' && separators < 2;
}

}  // namespace

void* HoldDestination(const wchar_t* folder, int* length, wchar_t* unsafe) {
    wchar_t path[PATH_CAPACITY];
    CopyBounded(folder, path, PATH_CAPACITY);
    *length = 0;
    DWORD attributes = GetFileAttributesW(path);
    while (attributes == INVALID_FILE_ATTRIBUTES) {
        int before = WideLength(path);
        StripLastComponent(path);
        if (WideLength(path) >= before) return nullptr;
        attributes = GetFileAttributesW(path);
    }
    // A file in the way is the install's to report. A root is no folder
    // anyone renames: not held, but what is missing below it is known.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    if (IsRootPath(path)) {
        *length = WideLength(path);
        return nullptr;
    }
    FileHandle held = FolderHold(path);
    if (held == NO_FILE) {
        CopyBounded(path, unsafe, PATH_CAPACITY);
        return NO_FILE;
    }
    *length = WideLength(path);
    return held;
}

bool FindUntrustedLink(const wchar_t* folder, wchar_t* link) {
    CopyBounded(folder, link, PATH_CAPACITY);
    // From the folder up to the drive: each part that exists.
    for (;;) {
        DWORD attributes = GetFileAttributesW(link);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !IsTrustedName(link, false, &attributes))
            return true;
        int length = WideLength(link);
        StripLastComponent(link);
        if (WideLength(link) >= length) return false;
    }
}
