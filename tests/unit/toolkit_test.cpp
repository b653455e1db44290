// The package maker's tools on a setup file: the listing as JSON, and
// extracting what the installer would install.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <system_error>

#include "setup_extract.h"
#include "setup_listing.h"
#include "text_encoding.h"
#include "test_support.h"

namespace {

// Copies the characters only, with no terminator.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

class Toolkit : public ::testing::Test {
protected:
    // A product with both platforms, four languages and a pair of names that
    // differ only in letter case.
    fs::path Product(int32_t checksumOffset = 0) {
        // Entries go into the package in this order, and the order decides which of two flattened
        // names is kept (the later one).
        TestArchive archive;
        archive.header.productCode = "NTK";
        archive.header.mainProgram = "Tool.exe";
        archive.header.date = PackageDateValue(2026, 12, 11);
        archive.Add("32\\Tool.exe", Text("32-bit"))
            .Add("64\\Tool.exe", Text("64-bit"))
            .Add("FILE_ID.DIZ", Text("Tool Version 1\r\nfor 32/64 bit Windows\r\n"))
            .Add("Tool_US.LNG", Text("Language=English\r\n"))
            .Add("Tool_DE.LNG", Text("Language=Deutsch\r\n"))
            .Add("Tool_IT.LNG", Text("Language=Italiano\r\n"))
            .Add("Tool_IT.CHM", Text("Aiuto"))
            .Add("Data\\readme.txt", Text("first"))
            .Add("README.TXT", Text("second"));
        // A nonzero checksumOffset gives a package that the listing reports as not ok with result
        // -1 and that extraction refuses, as the tests below show.
        archive.checksumOffset = checksumOffset;
        fs::path setup = dir / "Setup.exe";
        // Each call rewrites the same Setup.exe in dir, replacing any package written before.
        WriteBytes(setup, MakeSetup(archive.Stream()));
        return setup;
    }

    // Lists only direct children, as UTF-8, sorted so that comparisons do not depend on directory
    // order.
    std::vector<std::string> Files(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().u8string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

TEST_F(Toolkit, TheJsonListingSaysWhatThePlainListingSays) {
    fs::path setup = Product();
    SetupListing listing = ReadSetupListing(setup);
    ASSERT_EQ(listing.result, 0);
    // ListingJson's text is parsed back, so the checks apply to the JSON as emitted.
    nlohmann::json document = nlohmann::json::parse(ListingJson(listing, "Setup.exe"));
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["file"]["size"], listing.fileSize);
    EXPECT_EQ(document["file"]["authenticode"], false);
    // The signature offset is four bytes before payloadOffset.
    EXPECT_EQ(document["payload"]["signatureOffset"], listing.payloadOffset - 4);
    EXPECT_EQ(document["payload"]["unpackedSize"], listing.unpackedSize);
    EXPECT_EQ(document["header"]["productCode"], "NTK");
    EXPECT_EQ(document["header"]["mainProgram"], "Tool.exe");
    EXPECT_EQ(document["header"]["date"], "2026-12-11");
    EXPECT_EQ(document["platformFolder"], "64");
    // The JSON entries keep the listing's order, so they are compared index by index.
    ASSERT_EQ(document["entries"].size(), listing.entries.size());
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        SCOPED_TRACE(listing.entries[i].name);
        EXPECT_EQ(document["entries"][i]["name"], listing.entries[i].name);
        EXPECT_EQ(document["entries"][i]["size"], listing.entries[i].size);
    }
    // Finds an entry by name. An absent name gives null JSON, so the checks below fail instead of
    // stopping the test.
    auto entry = [&](const std::string& name) {
        for (const auto& e : document["entries"])
            if (e["name"] == name) return e;
        return nlohmann::json();
    };
    EXPECT_EQ(entry("32\\Tool.exe")["platform"], "32");
    EXPECT_EQ(entry("32\\Tool.exe")["installedByDefault"], false);
    // Only the 64 folder's copy is installed by default, matching platformFolder above.
    EXPECT_EQ(entry("64\\Tool.exe")["installedByDefault"], true);
    EXPECT_EQ(entry("Tool_IT.CHM")["language"], "IT");
    EXPECT_TRUE(entry("FILE_ID.DIZ")["language"].is_null());
    EXPECT_EQ(entry("Data\\readme.txt")["installedByDefault"], false) << "beside platform folders";
    EXPECT_EQ(document["verdict"]["ok"], true);
    EXPECT_EQ(document["verdict"]["checksum"], listing.checksum);

    // What the dialog shows: its two lines, the stem, the list in its order.
    EXPECT_EQ(document["dialog"]["productLine"], "Tool 1");
    EXPECT_EQ(document["dialog"]["platformLine"], "32/64 bit ");
    EXPECT_EQ(document["dialog"]["languageStem"], "Tool");
    std::vector<std::string> languages;
    for (const auto& language : document["dialog"]["languages"]) {
        languages.push_back(language["code"].get<std::string>() + " " + language["name"].get<std::string>() +
                            (language["builtIn"].get<bool>() ? " built-in" : ""));
        EXPECT_EQ(language["checkedByDefault"], true);
    }
    // US and DE are built in and carry English names ("German" although its file says "Deutsch").
    // IT's name matches the text of its .LNG file, and Tool_IT.CHM adds no second IT entry.
    EXPECT_EQ(languages, (std::vector<std::string>{"US English built-in", "DE German built-in", "IT Italiano"}));
    EXPECT_TRUE(document["file"]["programProblem"].is_string()) << "the test's stub is no program";

    // Product(1) overwrites Setup.exe with the damaged package.
    SetupListing broken = ReadSetupListing(Product(1));
    nlohmann::json refused = nlohmann::json::parse(ListingJson(broken, "Setup.exe"));
    EXPECT_EQ(refused["verdict"]["ok"], false);
    EXPECT_EQ(refused["verdict"]["result"], -1);
}

TEST_F(Toolkit, AListingOfADamagedFileSaysWhereItStopped) {
    TestArchive archive;
    archive.header.productCode = "NCU";
    // big.bin is the second entry, and the checks below expect both kinds of damage at 60% of the
    // file's size to land inside it.
    archive.Add("first.txt", Text("first")).Add("big.bin", Sequence(400000, 3)).Add("last.txt", Text("last"));
    Bytes setup = MakeSetup(archive.Stream());
    struct Case {
        const char* what;
        size_t cutAt;      // the file's new size, or 0
        size_t damageAt;   // a byte overwritten, or 0
        std::string text;  // in the verdict
    } cases[] = {
        {"cut short", setup.size() * 6 / 10, 0,
         "cut short: the file ends after " + std::to_string(setup.size() * 6 / 10) + " bytes, in the middle"},
        {"corrupt", 0, setup.size() * 6 / 10, "damaged: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = setup;
        // A cutAt of 0 means the file keeps its size.
        if (c.cutAt) bytes.resize(c.cutAt);
        // Flips 64 bytes starting at damageAt with XOR 0xA5. The loop condition tests damageAt, so
        // the cut-short case changes nothing here.
        for (size_t i = 0; c.damageAt && i < 64; ++i) bytes[c.damageAt + i] ^= 0xA5;
        WriteBytes(dir / "Damaged.exe", bytes);
        SetupListing listing = ReadSetupListing(dir / "Damaged.exe");
        EXPECT_NE(listing.result, 0);
        std::string text = DescribePassResult(listing);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // Both kinds of damage must report the same place: inside big.bin, with first.txt whole.
        EXPECT_NE(text.find("it stopped in entry 2 (big.bin), after 1 whole entry"), std::string::npos) << text;
        nlohmann::json verdict = nlohmann::json::parse(ListingJson(listing, "Damaged.exe"))["verdict"];
        EXPECT_EQ(verdict["wholeEntries"], 1);
        EXPECT_EQ(verdict["stoppedIn"], "big.bin");
        // Decoding stopped before the whole unpacked size was reached.
        EXPECT_LT(verdict["decodedBytes"].get<uint32_t>(), listing.unpackedSize);
    }
}

TEST_F(Toolkit, ExtractWritesWhatTheInstallerWouldForEachChoice) {
    fs::path setup = Product();
    struct Case {
        const char* what;
        bool all;
        std::vector<std::string> languages;
        std::string platform;
        std::vector<std::string> files;
    } cases[] = {
        {"every language, the installer's platform", true, {}, "",
         {"FILE_ID.DIZ", "README.TXT", "Tool.exe", "Tool_DE.LNG", "Tool_IT.CHM", "Tool_IT.LNG", "Tool_US.LNG"}},
        {"German only", false, {"DE"}, "", {"FILE_ID.DIZ", "README.TXT", "Tool.exe", "Tool_DE.LNG"}},
        {"the 32-bit set", true, {}, "32",
         {"FILE_ID.DIZ", "README.TXT", "Tool.exe", "Tool_DE.LNG", "Tool_IT.CHM", "Tool_IT.LNG", "Tool_US.LNG"}},
        {"no platform filter: flattened, the later of two names", false, {"IT"}, "none",
         {"FILE_ID.DIZ", "README.TXT", "Tool.exe", "Tool_IT.CHM", "Tool_IT.LNG"}},
    };
    // n gives each case its own output folder: out0, out1 and so on.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractRequest request;
        request.setup = setup;
        request.folder = dir / ("out" + std::to_string(n++));
        request.allLanguages = c.all;
        request.languages = c.languages;
        request.platform = c.platform;
        ExtractReport report;
        ASSERT_EQ(ExtractSetup(request, &report), "");
        // Platform files arrive flattened as Tool.exe. Data\readme.txt is left out, except under
        // "none", where it and README.TXT share a name and the later entry, README.TXT, is kept.
        EXPECT_EQ(Files(request.folder), c.files);
        FileTime noon;
        ASSERT_TRUE(LocalNoonToFileTime(2026, 12, 11, &noon));
        // The extracted file's last-write time is local noon on the package header's date, as
        // converted by LocalNoonToFileTime.
        EXPECT_EQ(LastWriteTicks(request.folder / "FILE_ID.DIZ"), Ticks(noon)) << "the package's time";
        if (c.platform == "32") {
            EXPECT_EQ(ReadBytes(request.folder / "Tool.exe"), Text("32-bit"));
        } else {
            EXPECT_EQ(ReadBytes(request.folder / "Tool.exe"), Text("64-bit"));
        }
        if (c.platform == "none") {
            EXPECT_EQ(ReadBytes(request.folder / "README.TXT"), Text("second")) << "the later file stays";
        }
    }
}

TEST_F(Toolkit, ExtractTakesTheFolderInEveryFormAndTouchesNothingBesideIt) {
    fs::path setup = Product();
    // Someone's own folder with the name an earlier version worked in.
    WriteBytes(dir / "d.partial" / "mine.txt", {7});
    // The forms cover a trailing slash, a trailing dot and a trailing dot with a slash.
    const std::string forms[] = {"a", "b/", "c/.", "d", "e/./"};
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        ExtractRequest request;
        request.setup = setup;
        // The string is concatenated so that each form's separators and dots reach ExtractSetup
        // exactly as written.
        request.folder = fs::u8path(dir.path().u8string() + "/" + form);
        ExtractReport report;
        ASSERT_EQ(ExtractSetup(request, &report), "");
        // Seven is the default selection (the first case of the previous test), found in the
        // folder named by the form's first letter.
        EXPECT_EQ(Files(dir / form.substr(0, 1)).size(), 7u);
    }
    // No other folders may remain in dir, such as working folders left by an extraction.
    EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"Setup.exe", "a", "b", "c", "d", "d.partial", "e"}));
    EXPECT_EQ(ReadBytes(dir / "d.partial" / "mine.txt"), Bytes{7});
}

TEST_F(Toolkit, ExtractRefusesABrokenPackageAndLeavesTheFolderAlone) {
    fs::path setup = Product(1);
    // The "empty" folder exists before extraction; "new" does not.
    fs::create_directories(dir / "empty");
    for (const char* folder : {"new", "empty"}) {
        SCOPED_TRACE(folder);
        ExtractRequest request;
        request.setup = setup;
        request.folder = dir / folder;
        ExtractReport report;
        EXPECT_NE(ExtractSetup(request, &report).find("the installer would refuse"), std::string::npos);
        // "new" must not be created, and "empty" must still exist afterwards.
        EXPECT_EQ(fs::exists(request.folder), std::string(folder) == "empty");
        EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"Setup.exe", "empty"})) << "nothing left beside";
    }
    WriteBytes(dir / "full" / "mine.txt", {1});
    ExtractRequest request;
    // Product() rewrites Setup.exe as a sound package, so the refusal below comes from the
    // folder's contents alone.
    request.setup = Product();
    request.folder = dir / "full";
    ExtractReport report;
    EXPECT_NE(ExtractSetup(request, &report).find("is not empty"), std::string::npos);
    EXPECT_EQ(Files(dir / "full"), std::vector<std::string>{"mine.txt"});
}

// Into a folder that is there, the files are moved by renames; where the
// folder is on another file system, by copies that keep the files' times.
TEST_F(Toolkit, MovingIntoAFolderRenamesOrCopiesAndNeverReplaces) {
    // a.txt is backdated 48 hours, so a copy that stamped the current time would fail the time
    // check below.
    auto make = [&](const fs::path& from) {
        WriteBytes(from / "a.txt", Text("alpha"));
        WriteBytes(from / "b.txt", Text("beta"));
        fs::last_write_time(from / "a.txt", fs::last_write_time(from / "a.txt") - std::chrono::hours(48));
    };
    // This mover fails every move with a cross-device error, which drives MoveFolderContents to
    // copy instead.
    auto crossDevice = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::cross_device_link); };
    // Renames every file except b.txt, which fails with permission denied, so a.txt has already
    // moved when the failure comes.
    auto secondFails = [&](const fs::path& from, const fs::path& to) {
        if (from.filename() == "b.txt") return std::make_error_code(std::errc::permission_denied);
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
    struct Case {
        const char* what;
        EntryMover move;
        bool copied;
        const char* error;                // "" or in the message
        std::vector<std::string> inside;  // in the folder afterwards
    } cases[] = {
        {"renames", nullptr, false, "", {"a.txt", "b.txt"}},
        {"across file systems", crossDevice, true, "", {"a.txt", "b.txt"}},
        {"a rename that fails puts the others back", secondFails, false, "cannot move b.txt into ", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both declarators read n before the n++ in the second takes effect, so from and to get
        // the same number.
        fs::path from = dir / ("from" + std::to_string(n)), to = dir / ("to" + std::to_string(n++));
        make(from);
        fs::create_directories(to);
        auto time = fs::last_write_time(from / "a.txt");
        MoveResult result;
        std::string error = MoveFolderContents(from, to, &result, c.move);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The error is empty exactly when the case expects no message.
        EXPECT_EQ(error.empty(), std::string(c.error).empty()) << error;
        EXPECT_EQ(result.copied, c.copied);
        EXPECT_EQ(Files(to), c.inside);
        // Each file is in exactly one place: both back in from after a rollback, none left in from
        // after a move.
        EXPECT_EQ(Files(from).size(), 2 - c.inside.size()) << "each file in one place";
        if (!c.inside.empty()) {
            EXPECT_EQ(ReadBytes(to / "a.txt"), Text("alpha"));
            EXPECT_EQ(fs::last_write_time(to / "a.txt"), time);
        }
    }
    // A name that appeared in the folder meanwhile is someone's: it stays.
    make(dir / "from");
    // b.txt is in the target before the move starts.
    WriteBytes(dir / "to" / "b.txt", Text("theirs"));
    MoveResult result;
    EXPECT_NE(MoveFolderContents(dir / "from", dir / "to", &result).find("cannot move b.txt"), std::string::npos);
    EXPECT_EQ(ReadBytes(dir / "to" / "b.txt"), Text("theirs"));
    EXPECT_EQ(Files(dir / "to"), std::vector<std::string>{"b.txt"}) << "a.txt was put back";
}

// A write that fails (a full disk) names the file in the folder, and the
// folder is left as it was.
TEST_F(Toolkit, AFailedWriteNamesTheFile) {
    fs::path setup = Product();
    fs::create_directories(dir / "there");
    for (const char* folder : {"new", "there"}) {
        SCOPED_TRACE(folder);
        ExtractRequest request;
        request.setup = setup;
        request.folder = dir / folder;
        ExtractReport report;
        // The second write fails with a disk-full code. The fault is cleared right after the call,
        // before any assertion, so it stays armed for no other call or test.
        PlatformFailNth(FAULT_WRITE, 2, ERROR_CODE_DISK_FULL);
        std::string error = ExtractSetup(request, &report);
        PlatformClearFaults();
        // The message names the path inside the target folder.
        EXPECT_NE(error.find("cannot write " + (dir / folder).u8string()), std::string::npos) << error;
        EXPECT_NE(error.find(SystemErrorText(ERROR_CODE_DISK_FULL)), std::string::npos) << error;
        // A folder created by the extraction is removed; a folder that already existed stays,
        // empty.
        EXPECT_EQ(fs::exists(request.folder), std::string(folder) == "there");
        if (fs::exists(request.folder)) {
            EXPECT_TRUE(fs::is_empty(request.folder));
        }
    }
}

TEST_F(Toolkit, ADryRunSaysWhyEachEntryIsLeftOut) {
    ExtractRequest request;
    request.setup = Product();
    request.folder = dir / "plan";
    // A dry run writes nothing and fills the report's skipped list.
    request.dryRun = true;
    request.allLanguages = false;
    request.languages = {"DE"};
    ExtractReport report;
    ASSERT_EQ(ExtractSetup(request, &report), "");
    std::map<std::string, std::string> reasons;
    // The skipped entries are indexed by name so each reason can be looked up.
    for (const SkippedEntry& skipped : report.skipped) reasons[skipped.entry] = skipped.reason;
    EXPECT_EQ(reasons["32\\Tool.exe"], "in the 32 folder, which is not taken (the 64 folder is)");
    EXPECT_EQ(reasons["Tool_IT.CHM"], "a file of the language IT, which is not checked");
    EXPECT_EQ(reasons["Data\\readme.txt"], "beside the platform folders, which is never installed");
    // The five are Tool_IT.CHM, Tool_IT.LNG, Tool_US.LNG, 32\Tool.exe and Data\readme.txt.
    EXPECT_EQ(reasons.size(), 5u) << "IT's two files, US's, the 32 folder's and Data's";
}

}  // namespace
