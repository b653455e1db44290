// A package's language files through every step that names or judges them:
// the scan finds the stem and the languages, the listing marks each file's
// language, the filter leaves an unchecked language out (mksetup extract
// runs it as the install does), and the clean-up of an unchecked language
// deletes the product's own files and nothing else.
#include <gtest/gtest.h>

#include <algorithm>

#include "passes/language_files.h"
#include "setup_extract.h"
#include "setup_listing.h"
#include "test_support.h"

namespace {

// Copies each character of the string as one byte; the packages' file contents are plain ASCII
// text.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Lists only the folder's direct entries, not its subfolders, and sorts them so the comparison
// does not depend on directory order. The extract check below therefore expects every kept file at
// the output folder's top level, whatever its layout.
std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// Widens char by char with no decoding, so it fits only the ASCII names used here.
WideString W(const std::string& text) { return WideString(text.begin(), text.end()); }

// Whether the folder's file system takes "a" and "A" for one name, as Windows does.
bool FoldsCase(const fs::path& folder) {
    // The probe is written in lower case and looked up in upper case: finding it means the file
    // system treats the two spellings as one name.
    WriteBytes(folder / "case-probe", {1});
    bool folds = fs::exists(folder / "CASE-PROBE");
    // Removing the probe keeps it out of the folder the test works in.
    fs::remove(folder / "case-probe");
    return folds;
}

// Where a package's language files stand; `what` only labels the trace of a failing case.
struct Layout {
    const char* what;
    std::string folder;  // where the language files lie, as stored
    bool platforms;      // whether the package has 32/64 folders
};

const Layout kLayouts[] = {
    {"at the root", "", false},
    {"in the 64 folder", "64\\", true},
    {"below a subfolder, without platform folders", "Help\\it\\", false},
};

// Stems of 2, 24, 25, 30 and 150 characters: the scan must return each one whole, and a stem must
// be matched in full whatever its length.
const std::string kStems[] = {
    "Nv",
    "Stem24CharsLongAbcdefghi",
    "Stem25CharsLongAbcdefghij",
    "Stem30CharsLongAbcdefghijklmno",
    std::string(150, 's'),
};

class LanguageFiles : public ::testing::Test {
protected:
    // `lowerCase` changes only Italian's code and extensions ("_it", ".lng", ".chm"); US and DE
    // stay upper case. FILE_ID.DIZ and ReadMe.txt always stand at the root and belong to no
    // language.
    fs::path Package(const std::string& stem, const Layout& layout, bool lowerCase) {
        std::string it = lowerCase ? "_it" : "_IT";
        TestArchive archive;
        archive.header.productCode = "NLF";
        if (layout.platforms) archive.Add("32\\NvTool.exe", Text("32")).Add("64\\NvTool.exe", Text("64"));
        archive.Add("FILE_ID.DIZ", Text("Tool Version 1\r\n"))
            .Add(layout.folder + stem + "_US.LNG", Text("Language=English\r\n"))
            .Add(layout.folder + stem + "_DE.LNG", Text("Language=Deutsch\r\n"))
            .Add(layout.folder + stem + it + (lowerCase ? ".lng" : ".LNG"), Text("Language=Italiano\r\n"))
            .Add(layout.folder + stem + it + (lowerCase ? ".chm" : ".CHM"), Text("Aiuto"))
            .Add(layout.folder + stem + "_DE.CHM", Text("Hilfe"))
            .Add("ReadMe.txt", Text("read me"));
        // Every call writes to the same Setup.exe. Each loop pass reads its package before the
        // next call overwrites it.
        fs::path setup = dir / "Setup.exe";
        WriteBytes(setup, MakeSetup(archive.Stream()));
        return setup;
    }

    TempDir dir;
};

// 5 stems × 3 layouts × 2 cases give 30 packages. `n` gives each extraction a fresh output folder,
// so no run sees files left by an earlier one.
TEST_F(LanguageFiles, EveryStepAgreesOnWhichFilesALanguageHas) {
    int n = 0;
    for (const std::string& stem : kStems)
        for (const Layout& layout : kLayouts)
            for (bool lowerCase : {false, true}) {
                SCOPED_TRACE(std::to_string(stem.size()) + "-character stem, " + layout.what +
                             (lowerCase ? ", lower-case code" : ""));
                fs::path setup = Package(stem, layout, lowerCase);

                SetupListing listing = ReadSetupListing(setup);
                ASSERT_EQ(listing.result, 0);
                EXPECT_EQ(Utf8(listing.findings.languageFileBase), stem) << "the stem, whole";
                ASSERT_EQ(listing.languages.size(), 1u);
                EXPECT_EQ(listing.languages[0].code, LANGUAGE_IT);
                for (const ListedEntry& entry : listing.entries) {
                    SCOPED_TRACE(entry.name);
                    // For a root entry, rfind returns npos and npos + 1 wraps to 0, so the whole
                    // name is kept.
                    std::string fileName = entry.name.substr(entry.name.rfind('\\') + 1);
                    std::string expected;
                    // For "Nv_it.lng" the expected code is "it", upper-cased to "IT". "NvTool.exe"
                    // fails the "Nv_" prefix at its 'T', so like ReadMe.txt it is expected to have
                    // no language.
                    if (fileName.compare(0, stem.size() + 1, stem + "_") == 0)
                        expected = fileName.substr(stem.size() + 1, 2);
                    std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);
                    EXPECT_EQ(entry.language, expected);
                }

                // Only US and DE are checked, which leaves IT as the one unchecked language.
                ExtractRequest request;
                request.setup = setup;
                request.folder = dir / ("out" + std::to_string(n++));
                request.allLanguages = false;
                request.languages = {"US", "DE"};
                ExtractReport report;
                ASSERT_EQ(ExtractSetup(request, &report), "");
                // Italian's .LNG and .CHM are the only package files missing. NvTool.exe appears
                // once even when both platform folders hold it.
                std::vector<std::string> expected = {"FILE_ID.DIZ", "ReadMe.txt", stem + "_DE.CHM", stem + "_DE.LNG",
                                                     stem + "_US.LNG"};
                if (layout.platforms) expected.push_back("NvTool.exe");
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(Files(request.folder), expected) << "Italian is left out, wherever its files stand";
                EXPECT_EQ(report.unchecked, std::vector<std::string>{"IT"});
            }
}

// An update into a folder shared with other products: an unchecked
// language's files go only where they are the product's own.
TEST_F(LanguageFiles, TheCleanUpDeletesOnlyTheProductsOwnFiles) {
    bool folds = FoldsCase(dir.path());
    for (const std::string& stem : kStems)
        for (bool lowerCase : {false, true}) {
            SCOPED_TRACE(std::to_string(stem.size()) + "-character stem" + (lowerCase ? ", lower-case names" : ""));
            if (lowerCase && !folds) continue;  // only a file system that folds case finds them
            // The folder is named by stem length and case, so each pass starts empty.
            fs::path shared = dir / ("shared-" + std::to_string(stem.size()) + (lowerCase ? "l" : "u"));
            // Each of these differs from ours in one point: another stem, an empty stem, a prefix,
            // another or an extra extension, another language, or a three-letter code.
            std::vector<std::string> theirs = {"Other_IT.CHM", "Other_IT.LNG", "_IT.CHM", "x" + stem + "_IT.LNG",
                                               stem + "_IT.TXT", stem + "_IT.LNG.bak", stem + "_DE.LNG",
                                               stem + "_ITA.LNG"};
            std::vector<std::string> ours = {stem + (lowerCase ? "_it.lng" : "_IT.LNG"),
                                             stem + (lowerCase ? "_it.chm" : "_IT.CHM")};
            // Contents 1 and 2 only mark the two groups.
            for (const auto& name : theirs) WriteBytes(shared / name, {1});
            for (const auto& name : ours) WriteBytes(shared / name, {2});
            DeleteLanguageFiles(Wide(shared).c_str(), W(stem).c_str(), LANGUAGE_IT);
            std::sort(theirs.begin(), theirs.end());
            EXPECT_EQ(Files(shared), theirs);
        }
}

TEST(LanguageFileNames, StemsPathsAndCodes) {
    struct Case {
        const char* fileName;
        const char* stem;
    } stems[] = {
        {"Prog_DE.LNG", "Prog"},
        {"Stem25CharsLongAbcdefghij_IT.LNG", "Stem25CharsLongAbcdefghij"},
        {"X_DE.LNG", "X"},
        {"_DE.LNG", "_DE.LNG"},  // seven characters: no stem to cut off
    };
    // Each expected stem is the name without its last seven characters, the "_XX.LNG" tail.
    for (const Case& c : stems) {
        SCOPED_TRACE(c.fileName);
        WideChar stem[NAME_CAPACITY];
        LanguageFileStem(W(c.fileName).c_str(), stem, NAME_CAPACITY);
        EXPECT_EQ(Utf8(stem), c.stem);
    }

    WideChar path[PATH_CAPACITY];
    // The folder keeps its trailing backslash; the path is folder, stem, "_", code and extension.
    ASSERT_TRUE(LanguageFilePath(W("C:\\Tool\\").c_str(), W("Prog").c_str(), LANGUAGE_DE, ".CHM", path, PATH_CAPACITY));
    EXPECT_EQ(Utf8(path), "C:\\Tool\\Prog_DE.CHM");
    // The 1003-character folder brackets PATH_CAPACITY: with a 4-character stem the path fits,
    // with a 30-character stem it does not.
    std::string folder = "C:\\" + std::string(1000, 'f');
    EXPECT_TRUE(LanguageFilePath(W(folder).c_str(), W("Prog").c_str(), LANGUAGE_DE, ".LNG", path, PATH_CAPACITY));
    EXPECT_FALSE(LanguageFilePath(W(folder).c_str(), W(std::string(30, 's')).c_str(), LANGUAGE_DE, ".LNG", path,
                                  PATH_CAPACITY))
        << "a path that does not fit is no path";
    // A failed build leaves an empty string, not a truncated path.
    EXPECT_EQ(path[0], 0);

    LanguageCode code = 0;
    // The code is read regardless of letter case: "it" yields LANGUAGE_IT.
    EXPECT_TRUE(LanguageOfFile(W("Prog_it.chm").c_str(), W("Prog").c_str(), &code));
    EXPECT_EQ(code, LANGUAGE_IT);
    EXPECT_FALSE(LanguageOfFile(W("Prog_Setup.dll").c_str(), W("Prog").c_str(), &code)) << "five letters";
    EXPECT_FALSE(LanguageOfFile(W("Pro_IT.LNG").c_str(), W("Prog").c_str(), &code)) << "the underscore elsewhere";
}

}  // namespace
