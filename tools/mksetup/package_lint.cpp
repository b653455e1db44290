#include "package_lint.h"

#include <fstream>

#include "passes/extract_handler.h"
#include "passes/language_files.h"
#include "passes/scan_handler.h"
#include "platform/cp1252.h"
#include "support/ascii.h"
#include "support/bounded_text.h"
#include "support/name_rule.h"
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

// The code the installer lists a .LNG file's language under: the two
// characters before ".LNG", whatever the stem.
std::string ListedCode(const std::string& name) {
    std::string code = name.substr(name.size() - 6, 2);
    for (char& c : code) c = UpperAscii(c);
    return Cp1252ToUtf8(code);
}

// What the list shows for a language file, as a clause: the installer reads
// every .LNG file for a Language= line, whether its name fits the stem or not.
std::string ListedAs(const PackageEntry& entry, const std::string& name) {
    if (entry.size == 0 || !OffersALanguage(Head(entry), name)) return "no language is listed for it";
    return "its language is listed all the same, as " + ListedCode(name) + " (the two letters before .LNG)";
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
            // The stem is the first name less "_XX.LNG", whatever its shape:
            // a first name of another shape gives a stem that the language
            // files' names do not have. Their languages are listed all the
            // same (the list reads every .LNG file), but a file follows a
            // language's check only when an underscore follows the stem.
            size_t length = stem.size();
            if (name.size() != length + 7 || name[length] != '_') {
                std::vector<std::string> following;
                for (const PackageEntry& other : entries) {
                    if (!IsLanguageFileName(other.name)) continue;
                    LanguageCode code = 0;
                    std::string otherName = FileName(other.name);
                    if (LanguageOfFile(Wide(otherName).c_str(), stem.c_str(), &code)) following.push_back(other.shown);
                }
                std::string files = "every .LNG file, this one too, is always installed, also when its language is "
                                    "unchecked";
                if (!following.empty()) {
                    files = "only ";
                    for (size_t i = 0; i < following.size(); ++i)
                        files += (i ? ", \"" : "\"") + following[i] + "\"";
                    files += " follow" + std::string(following.size() == 1 ? "s" : "") +
                             " its language's check; the other .LNG files are always installed";
                }
                Warn(warnings, entry,
                     "is the first language file, and the installer takes the stem of all of them from its name less "
                     "its last 7 characters (\"" + WideToUtf8(stem.c_str()) + "\"): the list offers the languages of "
                     "the .LNG files, but " + files + "; name it <stem>_XX.LNG with a code of two letters");
                return;
            }
        }
        LanguageCode code = 0;
        if (!LanguageOfFile(wide.c_str(), stem.c_str(), &code)) {
            Warn(warnings, entry,
                 "does not have the stem \"" + WideToUtf8(stem.c_str()) + "\" that the installer takes from \"" +
                     first->shown + "\", the first language file: " + ListedAs(entry, name) +
                     ", but the file is always installed, also when that language is unchecked; name every language "
                     "file <stem>_XX.LNG");
            continue;
        }
        // The code runs from behind the underscore to the first dot.
        size_t dot = name.find('.', stem.size() + 1);
        size_t letters = (dot == std::string::npos ? name.size() : dot) - stem.size() - 1;
        if (letters != 2) {
            std::string given = name.substr(stem.size() + 1, letters);
            Warn(warnings, entry,
                 "has a code of " + std::to_string(letters) + " letters (" + Cp1252ToUtf8(given) +
                     "); the installer knows languages by two: " + ListedAs(entry, name) +
                     ", but the file is always installed, also when that language is unchecked; rename it with a "
                     "code of two letters (" + Cp1252ToUtf8(given.substr(0, 2)) + "?)");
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

// The folder the installer proposes on a usual Windows: the programs
// folder, then the product's name from the description made a file name (at
// most 31 characters). Every installed file lands in it, and every path
// must stay below Windows' limit, or the installer refuses the folder.
void LintPathLength(const std::vector<PackageEntry>& entries, std::vector<std::string>* warnings) {
    const PackageEntry* description = nullptr;
    for (const PackageEntry& entry : entries)
        if (!description && EqualsIgnoringCase(entry.name.c_str(), "FILE_ID.DIZ")) description = &entry;
    if (!description || description->size == 0) return;
    std::string head = Head(*description);
    Offered offered;
    ScanFindings findings = {};
    ScanView view{&offered, &findings, Offered::GetTitle, Offered::Ignore, Offered::Ignore, Offered::Ignore,
                  Offered::Find, Offered::Add, nullptr};
    ReadPackageDescription(&view, reinterpret_cast<const uint8_t*>(head.data()), static_cast<uint32_t>(head.size()));
    if (!findings.productName[0]) return;
    WideChar product[PRODUCT_NAME_CAPACITY];
    ToWide(findings.productName, product, PRODUCT_NAME_CAPACITY);
    MakeSafeName(product, PRODUCT_NAME_CAPACITY);
    std::string folder = "C:\\Program Files\\" + WideToUtf8(product);
    int folderLength = 17 + WideLength(product);
    // A path fits while it is shorter than the limit, which counts the
    // terminator: the folder, a separator, the name.
    int room = WINDOWS_PATH_LIMIT - 1 - folderLength - 1;
    std::string platform = ChosenPlatform(entries);
    const PackageEntry* longest = nullptr;
    std::string longestName;
    int over = 0;
    for (const PackageEntry& entry : entries) {
        std::string fileName;
        if (!Installed(entry, platform, &fileName)) continue;
        if (static_cast<int>(fileName.size()) > room) ++over;
        if (!longest || fileName.size() > longestName.size()) {
            longest = &entry;
            longestName = fileName;
        }
    }
    if (!longest || static_cast<int>(longestName.size()) <= room) return;
    int length = folderLength + 1 + static_cast<int>(longestName.size());
    std::string others = over > 1 ? " (and " + std::to_string(over - 1) + " more)" : "";
    Warn(warnings, *longest,
         "would be installed as \"" + folder + "\\" + Cp1252ToUtf8(longestName) + "\", a path of " +
             std::to_string(length) + " characters; Windows allows " + std::to_string(WINDOWS_PATH_LIMIT - 1) +
             ", so the installer refuses the folder it proposes, which leaves room for names of " +
             std::to_string(room) + " characters" + others + "; shorten the name by " +
             std::to_string(static_cast<int>(longestName.size()) - room) + " characters, or the product's name");
}

}  // namespace

void DescribedProduct(const std::vector<PackageEntry>& entries, std::string* product, std::string* version) {
    product->clear(), version->clear();
    const PackageEntry* description = nullptr;
    for (const PackageEntry& entry : entries)
        if (!description && EqualsIgnoringCase(entry.name.c_str(), "FILE_ID.DIZ")) description = &entry;
    if (!description || description->size == 0) return;
    // The dialog's product line is the name, a space and the version; the
    // name the installer keeps for its folder is cut at 31 characters, the
    // line is not.
    struct Line {
        std::string text;
        static void Set(void* self, const char* text) { static_cast<Line*>(self)->text = text; }
        static void Add(void*, const WideChar*, LanguageCode) {}
    } line;
    std::string head = Head(*description);
    ScanFindings findings = {};
    ScanView view{&line, &findings, Offered::GetTitle, Offered::Ignore, Line::Set, Offered::Ignore,
                  Offered::Find, Line::Add, nullptr};
    ReadPackageDescription(&view, reinterpret_cast<const uint8_t*>(head.data()), static_cast<uint32_t>(head.size()));
    std::string suffix = std::string(" ") + findings.productVersion;
    std::string name = line.text;
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    *product = Cp1252ToUtf8(name);
    *version = Cp1252ToUtf8(findings.productVersion);
}

void LintPackage(const std::vector<PackageEntry>& entries, const std::string& productCode, bool ordered,
                 std::vector<std::string>* warnings) {
    if (!warnings) return;
    if (productCode.empty())
        warnings->push_back("--product-code is empty: the installer will not remember the folder for the next "
                            "install, nor find an install that was cut short; give one of up to three letters");
    LintDescription(entries, ordered, warnings);
    LintHead(entries, ordered, warnings);
    LintLanguageFiles(entries, warnings);
    LintPathLength(entries, warnings);
}
