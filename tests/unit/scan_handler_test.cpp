// The scan handler: what the description and language files tell the dialog
// and the installer state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/installer_state.h"
#include "passes/scan_handler.h"
#include "test_support.h"

namespace {

// A dialog stand-in that remembers what the scan did to it and was told.
struct FakeDialog {
    // The starting title, handed back through GetTitle, so a test can tell whether the scan
    // replaced it.
    std::string title = "Setup";
    std::string productLabel, platformLabel;
    std::vector<std::pair<std::string, LanguageCode>> languages;
    ScanFindings findings = {};
    std::vector<ScanFinding> reports;
    // The view carries this dialog as its context and its findings, with the static functions
    // below as the callbacks. It holds raw pointers, so a copied FakeDialog still points at the
    // old one; that is why the case loop re-points context and findings after each reset.
    ScanView view{this, &findings, GetTitle, SetTitle, SetProductLabel, SetPlatformLabel, Find, Add, Found};

    static FakeDialog* Of(void* context) { return static_cast<FakeDialog*>(context); }
    // snprintf cuts the title to capacity and ends it with a zero, so a short buffer gets a
    // truncated title, not an overrun.
    static void GetTitle(void* c, char* title, int capacity) {
        snprintf(title, static_cast<size_t>(capacity), "%s", Of(c)->title.c_str());
    }
    static void SetTitle(void* c, const char* title) { Of(c)->title = title; }
    static void SetProductLabel(void* c, const char* text) { Of(c)->productLabel = text; }
    static void SetPlatformLabel(void* c, const char* text) { Of(c)->platformLabel = text; }
    // Gives the index of the first language with this code, or -1 when none has it.
    static int Find(void* c, LanguageCode code) {
        auto& items = Of(c)->languages;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].second == code) return static_cast<int>(i);
        return -1;
    }
    // The wide name is converted to UTF-8 so the expectations can be written as narrow strings.
    static void Add(void* c, const WideChar* name, LanguageCode code) { Of(c)->languages.emplace_back(Utf8(name), code); }
    // Findings are kept in order, with repeats, so a test can count how often one was reported.
    static void Found(void* c, ScanFinding finding) { Of(c)->reports.push_back(finding); }
};

class ScanHandler : public ::testing::Test {
protected:
    // Every test starts with fresh installer state; the case loops below call TearDown and SetUp
    // themselves to get the same between cases.
    void SetUp() override { ASSERT_NE(CreateInstallerState(), nullptr); }
    void TearDown() override { ReleaseInstallerState(); }

    // Offers one entry as the pass does: the start call, then the preview.
    void Entry(const std::string& name, const Bytes& bytes) {
        // The buffer starts zeroed, so the copied name stays terminated; each byte widens to one
        // unit, so names must be shorter than NAME_CAPACITY.
        WideChar path[NAME_CAPACITY] = {};
        for (size_t i = 0; i < name.size(); ++i) path[i] = static_cast<uint8_t>(name[i]);
        // The first call, with no data, announces the entry and its full size.
        EXPECT_EQ(OnScanEntry(path, nullptr, static_cast<uint32_t>(bytes.size()), &dialog.view), 0);
        // An empty entry gets no preview call, so its contents are never offered.
        if (bytes.empty()) return;
        // The preview is at most the first 1024 bytes, and the size given with it is the preview's
        // length, not the entry's.
        size_t n = std::min<size_t>(bytes.size(), 1024);
        EXPECT_EQ(OnScanEntry(path, bytes.data(), static_cast<uint32_t>(n), &dialog.view), 0);
    }
    void Entry(const std::string& name, const std::string& text) { Entry(name, Bytes(text.begin(), text.end())); }

    FakeDialog dialog;
};

TEST_F(ScanHandler, TheDescriptionNamesProductVersionAndPlatform) {
    // platformFolderFirst offers a file under "32\\" before the description, so a platform folder
    // is already known. productName is the stored name, cut to 31 characters: the long case keeps
    // "A very long product name of mor".
    struct Case {
        const char* description;
        bool platformFolderFirst;
        const char* title;
        const char* label;
        const char* platform;
        const char* productName;
    } cases[] = {
        {"Foo Version 2.1 (build 7)\r\nfor 32/64 bit Windows 11\r\n", true, "Setup Foo 2.1", "Foo 2.1", "32/64 bit ", "Foo"},
        {"Foo 2.1 [beta]\r\n", false, "Setup Foo 2.1 ", "Foo 2.1 ", "", "Foo 2.1"},
        {"Foo version 2.1\n", false, "Setup Foo version 2.1 ", "Foo version 2.1 ", "", "Foo version 2.1"},
        {"Foo  \r\n", false, "Setup Foo  ", "Foo  ", "", "Foo "},
        {"(nothing)\r\n", false, "Setup  ", " ", "", ""},
        {"Foo Version 1\r\nFOR Windows\r\n", true, "Setup Foo 1", "Foo 1", "", "Foo"},
        {"Foo Version 1\r\nfor all platforms\r\n", true, "Setup Foo 1", "Foo 1", "", "Foo"},
        {"Foo Version 1\r\nfor 32/64 bit Windows 11\r\n", false, "Setup Foo 1", "Foo 1", "", "Foo"},
        {"A very long product name of more than thirty-one Version 3\r\n", false,
         "Setup A very long product name of more than thirty-one 3", "A very long product name of more than thirty-one 3",
         "", "A very long product name of mor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // The fixture runs SetUp and TearDown once per test, so each case resets the installer
        // state here.
        TearDown();
        SetUp();
        // Assigning a fresh FakeDialog copies view's pointers to the temporary, so both are set
        // back to this dialog.
        dialog = FakeDialog();
        dialog.view.context = &dialog;
        dialog.view.findings = &dialog.findings;
        if (c.platformFolderFirst) Entry("32\\x.dll", "x");
        Entry("file_id.diz", c.description);
        EXPECT_EQ(dialog.title, c.title);
        EXPECT_EQ(dialog.productLabel, c.label);
        EXPECT_EQ(dialog.platformLabel, c.platform);
        EXPECT_STREQ(dialog.findings.productName, c.productName);
        // The product-name finding is reported once when a name was found, and not at all when
        // none was, as for "(nothing)".
        EXPECT_EQ(std::count(dialog.reports.begin(), dialog.reports.end(), FOUND_PRODUCT_NAME), c.productName[0] ? 1 : 0);
    }
}

// A description inside a subfolder leaves the title alone; only the first one at the root sets it.
TEST_F(ScanHandler, OnlyTheRootDescriptionCounts) {
    Entry("docs\\FILE_ID.DIZ", "Other Version 9\r\n");
    EXPECT_EQ(dialog.title, "Setup");
    Entry("FILE_ID.DIZ", "Foo Version 1\r\n");
    EXPECT_FALSE(ChangesTheChoices(&dialog.findings, WIDE("FILE_ID.DIZ"), 15)) << "a second one changes nothing";
    Entry("FILE_ID.DIZ", "Bar Version 2\r\n");
    EXPECT_EQ(dialog.title, "Setup Foo 1") << "a second description is ignored";
    EXPECT_EQ(dialog.productLabel, "Foo 1");
    EXPECT_STREQ(dialog.findings.productName, "Foo") << "the first description names the product";
}

// Only a first path segment of exactly "32" or "64", followed by either kind of slash, marks a
// platform folder. "320", a nested "32", "3" and a bare "32" with no file do not.
TEST_F(ScanHandler, PlatformFolders) {
    struct Case {
        const char* path;
        uint8_t bits;
    } cases[] = {{"32\\bin\\x.dll", PLATFORM_FOLDER_32}, {"64/x.dll", PLATFORM_FOLDER_64}, {"320\\x.dll", 0},
                 {"x\\32\\y.dll", 0}, {"3\\x", 0}, {"32", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The dialog is shared by every case, so the bits and the reports are cleared before each.
        dialog.findings.platformFolders = 0;
        dialog.reports.clear();
        Entry(c.path, "data");
        // The same path offered twice shows that a folder already seen is not reported again.
        Entry(c.path, "again");
        EXPECT_EQ(dialog.findings.platformFolders, c.bits);
        EXPECT_EQ(dialog.reports.size(), c.bits ? 1u : 0u) << "a folder is reported when it is new";
    }
    dialog.findings.platformFolders = 0;
    Entry("32\\empty.dll", Bytes());
    EXPECT_EQ(dialog.findings.platformFolders, 0) << "an empty entry is never looked at";
}

// What may still change the dialog's choices ends the package's head only
// once none of it is left: the same judgement as the scan's own reading.
TEST_F(ScanHandler, TheHeadIsWhatCanStillChangeTheChoices) {
    // known holds the platform-folder bits already found, and changes is the expected answer. A
    // root description counts even at size 0. A stem_XX.LNG file counts even inside a platform
    // folder. A platform folder counts only while its bit is unknown and the entry is not empty.
    struct Case {
        const char* path;
        uint32_t size;
        uint8_t known;  // platform folders seen before
        bool changes;
    } cases[] = {
        {"FILE_ID.DIZ", 40, 0, true},           {"file_id.diz", 0, 0, true},
        {"Help\\FILE_ID.DIZ", 40, 0, false},    {"Tool_DE.LNG", 30, 0, true},
        {"64\\Tool_IT.lng", 30, 0, true},       {"a.LNG", 30, 0, false},
        {"32\\a.dll", 5, 0, true},              {"32\\sub\\a.dll", 5, PLATFORM_FOLDER_64, true},
        {"32\\a.dll", 5, PLATFORM_FOLDER_32, false}, {"64\\empty.dll", 0, 0, false},
        {"320\\a.dll", 5, 0, false},            {"Readme.txt", 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Fresh findings for each case, so only known shapes the answer.
        ScanFindings findings = {};
        findings.platformFolders = c.known;
        std::basic_string<WideChar> path(c.path, c.path + strlen(c.path));
        EXPECT_EQ(ChangesTheChoices(&findings, path.c_str(), c.size), c.changes);
    }
}

// Little-endian UTF-16 text led by the FF FE byte-order mark.
Bytes Utf16(const std::u16string& text) {
    Bytes bytes{0xFF, 0xFE};
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

// The expectations show a name taken from after "Language" and one more character, so "Languages"
// keeps " are not named here". A parenthetical and trailing spaces are dropped. Latin-1 text is
// converted to UTF-8. A second file for the same code in another case is ignored. "(none)" and a
// lower-case key add nothing.
TEST_F(ScanHandler, LanguageFilesAddTheirLanguagesOnce) {
    Entry("Prog_FR.LNG", Utf16(u"[x]\r\nLanguage=Fran\u00E7ais (French)\r\n"));
    Entry("Prog_it.LNG", "Language=Italiano\r\n");
    Entry("Prog_IT.LNG", "Language=Second\r\n");
    Entry("Prog_ES.LNG", "Language=Espa\xF1ol   \r\n");
    Entry("Prog_PT.LNG", "Language:   \r\n");
    Entry("Prog_NL.LNG", "Languages are not named here\r\n");
    Entry("Prog_SV.LNG", "Language=(none)\r\n");
    Entry("Prog_XX.LNG", "language=lower\r\n");
    std::vector<std::pair<std::string, LanguageCode>> expected = {
        {"Fran\xC3\xA7" "ais", 0x5246}, {"Italiano", 0x5449}, {"Espa\xC3\xB1ol", 0x5345}, {"", 0x5450}, {" are not named here", 0x4C4E}};
    EXPECT_EQ(dialog.languages, expected);
}

// The dialog already lists both codes, and files for them, in either case, find them through Find,
// so nothing is added.
TEST_F(ScanHandler, TheBuiltInLanguagesAreNeverAddedAgain) {
    dialog.languages = {{"English", 0x5355}, {"German", 0x4544}};
    Entry("Prog_US.LNG", "Language=American\r\n");
    Entry("Prog_de.LNG", "Language=Deutsch\r\n");
    EXPECT_EQ(dialog.languages.size(), 2u);
}

// The stem is the name before the "_XX.LNG" ending, without its folder; a long stem is kept whole.
TEST_F(ScanHandler, TheFirstLanguageFileNamesTheStem) {
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"Prog_DE.LNG", "Prog"},
        {"32\\LongProductName_With_More_Text_FR.LNG", "LongProductName_With_More_Text"},  // whole
        {"sub/Ab_DE.LNG", "Ab"},
        {"X_DE.LNG", "X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The shared findings and reports are cleared so each case's first file is the first the
        // scan sees.
        dialog.findings.languageFileBase[0] = 0;
        dialog.reports.clear();
        Entry(c.path, "nothing");
        Entry("Later_IT.LNG", "nothing");
        EXPECT_EQ(Utf8(dialog.findings.languageFileBase), c.base);
        // The later file neither replaces the stem nor reports it a second time.
        EXPECT_EQ(std::count(dialog.reports.begin(), dialog.reports.end(), FOUND_LANGUAGE_FILE_BASE), 1)
            << "the first stem only";
    }
}

TEST_F(ScanHandler, ShortNamesAndEmptyEntriesAreNotRead) {
    // An empty entry, like the Prog_FR one below, is never read, so it names no language and no
    // stem.
    Entry("_X.LNG", "Language=Short\r\n");  // six characters: too short to be tested
    Entry("Prog_FR.LNG", Bytes());
    EXPECT_TRUE(dialog.languages.empty());
    EXPECT_EQ(dialog.findings.languageFileBase[0], 0);
}

}  // namespace
