/*
 * Turns package entries into what the dialog shows and what OK decides. OnScanEntry sees an entry
 * first with a null preview and then with its first bytes, and picks out the description, the .LNG
 * files and the platform folders by name. The description's first line gives product and version
 * for the title, the labels and the findings, and its second line gives the platform label. Each
 * language file gives a display name under a code taken from its file name. Findings go into the
 * view's ScanFindings and are announced through Found, so ChangesTheChoices and EndsTheHead judge
 * later entries against what is already known.
 */
#include "passes/scan_handler.h"

#include <string.h>

#include "passes/language_files.h"
#include "support/ascii.h"
#include "support/bounded_text.h"

namespace {

void Report(const ScanView* view, ScanFinding finding) {
    if (view->Found) view->Found(view->context, finding);
}

// Takes the second line, without a leading "for ", up to 63 characters or a carriage return, and
// keeps only what comes before "Windows": "For x64 Windows 10" gives "x64 ". A line without
// "Windows", or no platform folder noted yet, gives an empty label.
void ReadPlatformLine(const ScanView* view, const char* description, char* platform) {
    platform[0] = 0;
    const char* line = strchr(description, '\n');
    if (!line || view->findings->platformFolders == 0) return;
    ++line;
    if (StartsWithIgnoringCase(line, "for ")) line += 4;
    int n = 0;
    for (; n < PLATFORM_LINE_MAX && line[n] && line[n] != '\r'; ++n) platform[n] = line[n];
    platform[n] = 0;
    char* windows = strstr(platform, "Windows");
    if (windows)
        *windows = 0;
    else
        platform[0] = 0;
}

// The first line: product and version, split at " Version ".
void ReadFirstLine(char* description, char* product, char* version) {
    product[0] = version[0] = 0;
    // The line ends at a line break or a bracket, and one trailing space is dropped. A line that
    // starts with one of these leaves both product and version empty.
    size_t end = strcspn(description, "\n\r([");
    if (end == 0) return;
    if (description[end - 1] == ' ') --end;
    description[end] = 0;
    // "Tool Version 2.1" gives product "Tool" and version "2.1", skipping the 9 characters of "
    // Version ". Without that phrase the whole line is the product.
    char* split = strstr(description, " Version ");
    if (split) {
        *split = 0;
        AppendBoundedA(split + 9, version, 32);
    }
    AppendBoundedA(description, product, 128);
}

void ComposeTitle(const ScanView* view, const char* product, const char* version) {
    char title[DESCRIPTION_CAPACITY];
    title[0] = 0;
    view->GetTitle(view->context, title, 1024);
    const char* parts[] = {" ", product, " ", version};
    for (const char* part : parts) AppendBoundedA(part, title, DESCRIPTION_CAPACITY);
    view->SetTitle(view->context, title);
}

void NoteLanguageFileBase(const ScanView* view, const WideChar* path) {
    WideChar* base = view->findings->languageFileBase;
    if (base[0]) return;
    LanguageFileStem(path + FileNameOffset(path), base, LANGUAGE_FILE_BASE_CAPACITY);
    Report(view, FOUND_LANGUAGE_FILE_BASE);
}

void NotePlatformFolder(const ScanView* view, const WideChar* path) {
    uint8_t bit = PlatformFolderOf(path);
    if (bit == 0) return;
    uint8_t& folders = view->findings->platformFolders;
    // A bit already set is not reported again, so Found fires only when the set of folders grows.
    if ((folders & bit) == bit) return;
    folders |= bit;
    Report(view, FOUND_PLATFORM_FOLDERS);
}

// The text of a language file's first bytes: UTF-16LE after a byte-order
// mark, otherwise Windows-1252.
void DecodeLanguageText(const uint8_t* bytes, uint32_t n, WideChar* text) {
    text[0] = 0;
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        uint32_t count = 0;
        // The caller leaves two zero bytes after the n it read, so the pair at n and n+1 reads as
        // a terminator. At most 1023 units fit before the terminator.
        for (uint32_t i = 2; i + 1 < n + 2 && count < 1023; i += 2) {
            WideChar c = static_cast<WideChar>(bytes[i] | (bytes[i + 1] << 8));
            if (c == 0) break;
            text[count++] = c;
        }
        text[count] = 0;
        return;
    }
    ToWide(reinterpret_cast<const char*>(bytes), text, 1024);
}

// Compares code units with the ASCII word exactly, case included, and returns where the first
// whole match starts.
const WideChar* FindWide(const WideChar* text, const char* word) {
    size_t length = strlen(word);
    for (; *text; ++text) {
        size_t i = 0;
        while (i < length && text[i] == static_cast<WideChar>(word[i])) ++i;
        if (i == length) return text;
    }
    return nullptr;
}

// The code is the two characters just before the four-character extension: "SETUPDE.LNG" has
// length 11, so path[5] and path[6] give "DE". Paths under six characters leave the letters empty.
LanguageCode CodeFromPath(const WideChar* path) {
    int length = WideLength(path);
    WideChar letters[3] = {0, 0, 0};
    if (length >= 6) {
        letters[0] = path[length - 6];
        letters[1] = path[length - 5];
    }
    char narrow[8] = {};
    ToNarrow(letters, narrow, sizeof narrow);
    return PackLanguageCode(narrow, 2);
}

}  // namespace

// The platform line is read first because ReadFirstLine writes a terminator at the end of the
// first line, which hides the second. The labels are set on every call, but the name and version
// are stored only while the name is empty. Found fires only if the line gave a name.
void ReadPackageDescription(const ScanView* view, const uint8_t* preview, uint32_t size) {
    char description[DESCRIPTION_CAPACITY];
    uint32_t n = size < 1024 ? size : 1024;
    memcpy(description, preview, n);
    description[n] = 0;
    char product[128], version[32], platform[PLATFORM_LINE_MAX + 1];
    ReadPlatformLine(view, description, platform);
    ReadFirstLine(description, product, version);
    ComposeTitle(view, product, version);
    char label[DESCRIPTION_CAPACITY];
    label[0] = 0;
    const char* parts[] = {product, " ", version};
    for (const char* part : parts) AppendBoundedA(part, label, DESCRIPTION_CAPACITY);
    view->SetProductLabel(view->context, label);
    view->SetPlatformLabel(view->context, platform);
    char* name = view->findings->productName;
    if (name[0] != 0) return;
    AppendBoundedA(product, name, PRODUCT_NAME_CAPACITY);
    AppendBoundedA(version, view->findings->productVersion, PRODUCT_VERSION_CAPACITY);
    if (name[0] != 0) Report(view, FOUND_PRODUCT_NAME);
}

void ReadLanguageFile(const ScanView* view, const uint8_t* preview, uint32_t size, const WideChar* entryPath) {
    uint8_t bytes[1026];
    uint32_t n = size < 1024 ? size : 1024;
    memcpy(bytes, preview, n);
    // Two zero bytes end the copy, so both the narrow reading and the UTF-16 reading stop at n.
    bytes[n] = bytes[n + 1] = 0;
    WideChar text[1024];
    DecodeLanguageText(bytes, n, text);
    const WideChar* key = FindWide(text, "Language");
    if (!key) return;
    WideChar value[1024];
    value[0] = 0;
    // Skips the eight letters of "Language" and the one character after them, then cuts at a
    // bracket, an equals sign or a line break. "Language=Deutsch (German)" gives "Deutsch ",
    // trimmed to "Deutsch".
    if (WideLength(key) > 9) CopyBounded(key + 9, value, 1024);
    for (int i = 0; value[i]; ++i)
        if (value[i] == '(' || value[i] == '=' || value[i] == '\r' || value[i] == '\n') value[i] = 0;
    if (value[0] == 0) return;
    TrimTrailingSpaces(value);
    LanguageCode code = CodeFromPath(entryPath);
    // A code the view already lists keeps its item; only a new code is added under this name.
    if (view->FindLanguage(view->context, code) == -1) view->AddLanguage(view->context, value, code);
}

void ChoosePlatformFolder(uint8_t platformFolders, WideChar* folder, int capacity) {
    // 64 wins when the package has both folders.
    const char* chosen = platformFolders & PLATFORM_FOLDER_64   ? "64"
                         : platformFolders & PLATFORM_FOLDER_32 ? "32"
                                                                : "";
    if (capacity < 1) return;
    folder[0] = 0;
    AppendNarrow(chosen, folder, capacity);
}

uint8_t PlatformFolderOf(const WideChar* path) {
    // The top folder must be exactly two characters, followed by a separator. "32\a.dll" gives
    // PLATFORM_FOLDER_32, but a root file named "32", or "320\a.dll", gives 0.
    int i = 0;
    while (path[i] && path[i] != '\\' && path[i] != '/') ++i;
    if (path[i] == 0 || i != 2) return 0;
    if (path[0] == '3' && path[1] == '2') return PLATFORM_FOLDER_32;
    if (path[0] == '6' && path[1] == '4') return PLATFORM_FOLDER_64;
    return 0;
}

bool ChangesTheChoices(const ScanFindings* findings, const WideChar* path, uint32_t size) {
    int length = WideLength(path);
    // The description counts only until one has been read. A language file counts whenever its
    // path is longer than six characters. A platform folder counts only through a non-empty file
    // whose bit is not yet set.
    if (EqualsIgnoringCase(path, "FILE_ID.DIZ")) return !findings->described;
    if (length > 6 && EqualsIgnoringCase(path + length - 4, ".LNG")) return true;
    uint8_t bit = PlatformFolderOf(path);
    return size > 0 && bit != 0 && (findings->platformFolders & bit) == 0;
}

bool EndsTheHead(const ScanFindings* findings, const WideChar* path, uint32_t size) {
    return findings->described && !ChangesTheChoices(findings, path, size);
}

int32_t OnScanEntry(WideChar* pathBuffer, const uint8_t* preview, uint32_t size, void* userData) {
    const ScanView* view = static_cast<const ScanView*>(userData);
    bool description = EqualsIgnoringCase(pathBuffer, "FILE_ID.DIZ");
    // An empty description is read at its start: no bytes follow it.
    if (!preview) {
        if (description && size == 0) view->findings->described = true;
        return 0;
    }
    int length = WideLength(pathBuffer);
    // A path of six characters or fewer is neither the description nor a language file with a
    // code, so only its platform folder is noted.
    if (length > 6) {
        if (description) {
            // Another description further on would rename the product
            // after the folder was proposed for it.
            if (!view->findings->described) ReadPackageDescription(view, preview, size);
            view->findings->described = true;
        } else if (EqualsIgnoringCase(pathBuffer + length - 4, ".LNG")) {
            NoteLanguageFileBase(view, pathBuffer);
            ReadLanguageFile(view, preview, size, pathBuffer);
        }
    }
    // Any entry under a platform folder sets the bit, empty files included. The second call for
    // the same entry changes nothing.
    NotePlatformFolder(view, pathBuffer);
    return 0;
}
