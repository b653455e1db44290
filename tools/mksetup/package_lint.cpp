#include "package_lint.h"

#include <fstream>

#include "passes/language_files.h"
#include "passes/scan_handler.h"
#include "platform/cp1252.h"
#include "support/ascii.h"
#include "support/bounded_text.h"
#include "text_encoding.h"

namespace {

// The bytes the installer reads of a file: its first 1024.
std::string Head(const PackageEntry& entry) {
    std::ifstream in(entry.source, std::ios::binary);
    std::string head(1024, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

std::string FileName(const std::string& name) {
    size_t slash = name.rfind('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::basic_string<WideChar> Wide(const std::string& cp1252) {
    std::basic_string<WideChar> wide(cp1252.size() + 1, 0);
    ToWide(cp1252.c_str(), &wide[0], static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(WideLength(wide.c_str())));
    return wide;
}

bool IsLanguageFileName(const std::string& name) {
    return name.size() > 6 && EqualsIgnoringCase(name.c_str() + name.size() - 4, ".LNG");
}

bool HasUtf16Mark(const std::string& head) {
    return head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE';
}

// UTF-16 text without its mark: zero bytes among the first characters, as
// every ASCII letter has one.
bool LooksLikeBareUtf16(const std::string& head) {
    if (HasUtf16Mark(head)) return false;
    // Text in Windows-1252 has no zero bytes at all; a quarter of them is
    // plenty, and holds for a name of a few letters.
    size_t zeros = 0, looked = head.size() < 64 ? head.size() : 64;
    for (size_t i = 0; i < looked; ++i) zeros += head[i] == '\0';
    return zeros > 0 && zeros * 4 >= looked;
}

// What the installer's language-file reader finds in a file's first bytes:
// the name it would list, or nothing.
struct Offered {
    bool any = false;
    static int Find(void*, LanguageCode) { return -1; }
    static void Add(void* self, const WideChar*, LanguageCode) { static_cast<Offered*>(self)->any = true; }
    static void GetTitle(void*, char* title, int) { title[0] = 0; }
    static void Ignore(void*, const char*) {}
};

bool OffersALanguage(const std::string& head, const std::string& name) {
    Offered offered;
    ScanFindings findings = {};
    ScanView view{&offered, &findings, Offered::GetTitle, Offered::Ignore, Offered::Ignore, Offered::Ignore,
                  Offered::Find, Offered::Add, nullptr};
    std::basic_string<WideChar> path = Wide(name);
    ReadLanguageFile(&view, reinterpret_cast<const uint8_t*>(head.data()), static_cast<uint32_t>(head.size()),
                     path.c_str());
    return offered.any;
}

void Warn(std::vector<std::string>* warnings, const PackageEntry& entry, const std::string& text) {
    warnings->push_back("\"" + entry.shown + "\" " + text);
}

void LintLanguageFiles(const std::vector<PackageEntry>& entries, std::vector<std::string>* warnings) {
    const PackageEntry* first = nullptr;
    std::basic_string<WideChar> stem;
    for (const PackageEntry& entry : entries) {
        std::string name = FileName(entry.name);
        if (!IsLanguageFileName(entry.name)) continue;
        std::basic_string<WideChar> wide = Wide(name);
        if (!first) {
            first = &entry;
            WideChar buffer[LANGUAGE_FILE_BASE_CAPACITY];
            LanguageFileStem(wide.c_str(), buffer, LANGUAGE_FILE_BASE_CAPACITY);
            stem = buffer;
            // The stem is the first name less "_XX.LNG": a first name of
            // another shape leaves no file a language file, this one included.
            size_t length = stem.size();
            if (name.size() != length + 7 || name[length] != '_') {
                Warn(warnings, entry,
                     "is the first language file, and the installer takes the stem of all of them from its name less "
                     "its last 7 characters (\"" + WideToUtf8(stem.c_str()) + "\"): no file is offered as a language "
                     "and all are always installed; name it <stem>_XX.LNG with a code of two letters");
                return;
            }
        }
        LanguageCode code = 0;
        if (!LanguageOfFile(wide.c_str(), stem.c_str(), &code)) {
            Warn(warnings, entry,
                 "does not have the stem \"" + WideToUtf8(stem.c_str()) + "\" that the installer takes from \"" +
                     first->shown + "\", the first language file: it is packed as an ordinary file, always "
                     "installed and never offered as a language; name every language file <stem>_XX.LNG");
            continue;
        }
        // The code runs from behind the underscore to the first dot.
        size_t dot = name.find('.', stem.size() + 1);
        size_t letters = (dot == std::string::npos ? name.size() : dot) - stem.size() - 1;
        if (letters != 2) {
            std::string given = name.substr(stem.size() + 1, letters);
            Warn(warnings, entry,
                 "has a code of " + std::to_string(letters) + " letters (" + Cp1252ToUtf8(given) +
                     "); the installer knows languages by two (" + Cp1252ToUtf8(given.substr(0, 2)) +
                     "): rename it, or it is always installed and never offered");
            continue;
        }
        if (entry.size == 0) {
            Warn(warnings, entry, "is empty: the installer offers no language for it; give it a Language= line");
            continue;
        }
        std::string head = Head(entry);
        if (LooksLikeBareUtf16(head)) {
            Warn(warnings, entry,
                 "looks like UTF-16 without its byte-order mark: the installer reads it as Windows-1252 and finds "
                 "no language; save it as UTF-16 with the mark (FF FE)");
        } else if (!OffersALanguage(head, name)) {
            Warn(warnings, entry,
                 "has no Language= line with a name in its first 1024 bytes: the installer will not offer the "
                 "language; add one near the top, such as Language=Deutsch");
        }
    }
}

void LintDescription(const std::vector<PackageEntry>& entries, bool ordered, std::vector<std::string>* warnings) {
    bool platformFileSeen = false, platforms = false;
    for (const PackageEntry& entry : entries)
        platforms = platforms || entry.name.compare(0, 3, "32\\") == 0 || entry.name.compare(0, 3, "64\\") == 0;
    for (const PackageEntry& entry : entries) {
        bool platformFile = entry.size > 0 && (entry.name.compare(0, 3, "32\\") == 0 || entry.name.compare(0, 3, "64\\") == 0);
        if (!EqualsIgnoringCase(entry.name.c_str(), "FILE_ID.DIZ")) {
            platformFileSeen = platformFileSeen || platformFile;
            continue;
        }
        if (entry.size == 0) {
            Warn(warnings, entry, "is empty: the dialog will show no product name, and the product gets no program "
                                  "group; write its name and version on the first line");
            continue;
        }
        std::string head = Head(entry);
        if (HasUtf16Mark(head) || LooksLikeBareUtf16(head))
            Warn(warnings, entry, "is in UTF-16, but the installer reads the description as Windows-1252: save it "
                                  "in Windows-1252");
        if (ordered && platforms && !platformFileSeen)
            Warn(warnings, entry,
                 "comes before every file of the 32 and 64 folders in the order file: the dialog will show no "
                 "platform line; put a platform folder's file first, or leave FILE_ID.DIZ to the default order");
    }
}

// The installer lets OK be pressed once the package's head is over: at the
// first entry after the description that tells the dialog nothing new. The default order puts the
// whole head first; an order file may not, and then an install started
// before a late part of the head arrives may have to be done twice.
void LintHead(const std::vector<PackageEntry>& entries, bool ordered, std::vector<std::string>* warnings) {
    if (!ordered) return;
    ScanFindings findings = {};
    const PackageEntry* end = nullptr;
    const PackageEntry* late = nullptr;  // the first entry that tells nothing, before the description
    for (const PackageEntry& entry : entries) {
        std::basic_string<WideChar> name;
        for (char c : entry.name) name += static_cast<WideChar>(Cp1252ToUnicode(static_cast<uint8_t>(c)));
        bool tells = ChangesTheChoices(&findings, name.c_str(), entry.size);
        if (!end && EndsTheHead(&findings, name.c_str(), entry.size)) end = &entry;
        if (tells && entry.size > 0) findings.platformFolders |= PlatformFolderOf(name.c_str());
        bool description = tells && EqualsIgnoringCase(name.c_str(), "FILE_ID.DIZ");
        if (description) findings.described = true;
        if (description && !end && late)
            Warn(warnings, entry,
                 "comes after \"" + late->shown + "\" in the order file's order: the installer lets OK be pressed "
                 "only once it has read the description, and proposes no folder before; list it first, or leave "
                 "it to the default order");
        if (!tells && !late) late = &entry;
        if (!tells || !end) continue;
        Warn(warnings, entry,
             "comes after \"" + end->shown + "\" in the order file's order: the installer lets OK be pressed from \"" +
                 end->shown + "\" on, and an install started before this file arrives may be done a second time; "
                 "list the description, the language files and one file of each platform folder first, or leave "
                 "them to the default order");
        return;
    }
}

}  // namespace

void LintPackage(const std::vector<PackageEntry>& entries, const std::string& productCode, bool ordered,
                 std::vector<std::string>* warnings) {
    if (!warnings) return;
    if (productCode.empty())
        warnings->push_back("--product-code is empty: the installer will not remember the folder for the next "
                            "install, nor find an install that was cut short; give one of up to three letters");
    LintDescription(entries, ordered, warnings);
    LintHead(entries, ordered, warnings);
    LintLanguageFiles(entries, warnings);
}
