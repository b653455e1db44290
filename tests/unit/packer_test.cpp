// The packer against the reader: what `pack` writes, the installer's pass
// reads back exactly; and what the packer must refuse.
#include <gtest/gtest.h>
#include <string.h>

#include "pack.h"
#include "package_plan.h"
#include "core/installer_pass.h"
#include "fixture_stub.h"
#include "payload/payload_container.h"
#include "setup_listing.h"
#include "test_support.h"

namespace {

// Fixture giving each test its own temporary folder, a 5000-byte stub of 0x4D bytes and options
// aimed at dir/product and dir/Setup.exe; a test adds product files with Put, may change the
// options, then calls PackSetup or PlanPackage and reads the result back.
class Packer : public ::testing::Test {
protected:
    void SetUp() override {
        // TheSameInputsGiveTheSameFile checks that the output's first 5000 bytes are exactly
        // these, so the stub must be copied unchanged to the head of the output.
        WriteBytes(dir / "stub.exe", Bytes(5000, 0x4D));
        options.stub = dir / "stub.exe";
        options.output = dir / "Setup.exe";
        options.folder = dir / "product";
        options.productCode = "NVX";
        options.windowClass = "NvxMain";
        options.mainProgram = "Nvx.exe";
        // WhatIsPackedIsReadBackExactly expects this date back twice: as the listing's package
        // date and as the extracted file's write time at local noon.
        options.year = 2026, options.month = 3, options.day = 14;
        // A low level and a 1 MiB dictionary keep every pack short; TheDictionaryIsCutToThePayload
        // raises the dictionary to show it being cut.
        options.lzma.level = 1;
        options.lzma.dictionarySize = 1 << 20;
    }

    // Paths are given with forward slashes under product/; listings report the same entries with
    // backslashes, as the expected names below show.
    void Put(const std::string& name, const Bytes& bytes) { WriteBytes(dir / ("product/" + name), bytes); }

    // The options, for a product folder and an output of their own.
    PackOptions In(const TempDir& scratch) const {
        // The copy keeps the stub, product code, names and date from SetUp and moves only the
        // folder and output, so files written for one case cannot be packed in another.
        PackOptions o = options;
        o.folder = scratch / "product";
        o.output = scratch / "Setup.exe";
        return o;
    }

    // The temporary files a run leaves in a folder: none, whatever ended it.
    static int Partials(const fs::path& folder) {
        int count = 0;
        // The comparison yields a bool, added as 0 or 1 for each name holding .partial anywhere.
        for (const auto& entry : fs::directory_iterator(folder))
            count += entry.path().filename().u8string().find(".partial") != std::string::npos;
        return count;
    }

    // Names come in the listing's own order, which is the packed order, so comparing vectors
    // checks the order as well as the set.
    std::vector<std::string> Names(const SetupListing& listing) {
        std::vector<std::string> names;
        for (const ListedEntry& entry : listing.entries) names.push_back(entry.name);
        return names;
    }

    TempDir dir;
    PackOptions options;
};

// Covers a platform folder with a subfolder, a language file, names beyond ASCII and an empty file
// in one package.
TEST_F(Packer, WhatIsPackedIsReadBackExactly) {
    Bytes big = Sequence(200000, 1);
    Put("FILE_ID.DIZ", Sequence(100, 2));
    Put("64/bin/Nvx.exe", big);
    Put("32/Nvx.exe", Sequence(70000, 3));
    Put("Nvx_DE.LNG", Sequence(3000, 4));
    Put("docs/caf\xC3\xA9 \xE2\x82\xAC.txt", Sequence(10, 5));  // é and € are in Windows-1252
    Put("empty.txt", {});
    // An empty string means success; any other return is the message, and nothing could be read
    // back after a failure.
    ASSERT_EQ(PackSetup(options), "");

    SetupListing listing = ReadSetupListing(options.output);
    ASSERT_EQ(listing.result, 0) << DescribePassResult(listing);
    // With a 5000-byte stub the payload starts 4 bytes past PAYLOAD_SEARCH_START, 4 being the
    // signature's length as the tests copy it; a 100000-byte stub instead gives 100004, so the
    // payload follows whichever of the two is larger.
    EXPECT_EQ(listing.payloadOffset, PAYLOAD_SEARCH_START + 4);
    // LZMA's properties byte is (pb*5+lp)*9+lc; with lc 3, lp 0, pb 2 that is (2*5+0)*9+3 = 93 =
    // 0x5D.
    EXPECT_EQ(listing.properties[0], 0x5D);
    EXPECT_EQ(listing.productCode, "NVX");
    EXPECT_EQ(listing.windowClass, "NvxMain");
    EXPECT_EQ(listing.mainProgram, "Nvx.exe");
    EXPECT_EQ(listing.packageDate, PackageDateValue(2026, 3, 14));
    // The sequence is asserted in full; OrderRules shows why the platform files and the
    // description lead it.
    EXPECT_EQ(Names(listing), (std::vector<std::string>{"32\\Nvx.exe", "64\\bin\\Nvx.exe", "FILE_ID.DIZ",
                                                        "Nvx_DE.LNG", "empty.txt",
                                                        "docs\\caf\xC3\xA9 \xE2\x82\xAC.txt"}));
    // Index 1 is 64\bin\Nvx.exe, the 200000-byte sequence, so its listed size must be that count.
    EXPECT_EQ(listing.entries[1].size, big.size());

    // Extracted, every byte is the original, with the package date as time.
    Recorder recorder;
    recorder.outputFolder = dir / "out";
    fs::create_directories(recorder.outputFolder);
    ASSERT_EQ(RunArchivePass(Wide(options.output).c_str(), Recorder::Handle, &recorder), 0);
    // The extracted Nvx.exe must equal the 200000 bytes packed from 64/bin, not the 70000 bytes
    // packed from 32.
    EXPECT_EQ(ReadBytes(dir / "out" / "Nvx.exe"), big);
    FileTime noon;
    // The expected time is the package date at local noon, compared as ticks with the file's last
    // write time.
    ASSERT_TRUE(LocalNoonToFileTime(2026, 3, 14, &noon));
    EXPECT_EQ(LastWriteTicks(dir / "out" / "Nvx.exe"), Ticks(noon));
}

// Two packs of unchanged inputs must match byte for byte, so nothing that varies between runs may
// reach the output.
TEST_F(Packer, TheSameInputsGiveTheSameFile) {
    Put("b.txt", Sequence(5000, 1));
    Put("a/c.txt", Sequence(5000, 2));
    ASSERT_EQ(PackSetup(options), "");
    Bytes first = ReadBytes(options.output);
    ASSERT_EQ(PackSetup(options), "");
    EXPECT_EQ(ReadBytes(options.output), first);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 5000), Bytes(5000, 0x4D));
    // Byte 6000 lies past the 5000-byte stub and before the payload, in the padding the message
    // names.
    EXPECT_EQ(first[6000], 0) << "the stub is padded with zeros";
}

// Without an order file the smallest file of 32 leads, then that of 64, then the description in
// any letter case, then the .LNG files, then the rest by name; an extension in lower case still
// counts as a language file.
TEST_F(Packer, OrderRules) {
    Put("zeta.txt", {1});
    Put("Alpha.txt", {1});
    Put("64/a.dll", {1, 2, 3});
    Put("64/z.dll", {1, 2});      // the smallest of 64 leads it
    Put("64/big.dll", Sequence(5000, 1));
    Put("32/empty.dll", {});      // an empty file shows the scan nothing, so it need not lead
    Put("32/sub/b.dll", {1});
    Put("32/a.dll", {1});         // as small as sub/b.dll, and first by name
    Put("Prog_DE.lng", {1});
    Put("Prog_IT.LNG", {1});
    Put("file_id.diz", {1});
    Put("last-empty.txt", {});
    std::vector<PackageEntry> entries;
    // An empty path means no order file.
    ASSERT_EQ(PlanPackage(options.folder, {}, &entries), "");
    std::vector<std::string> names;
    for (const PackageEntry& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"32\\a.dll", "64\\z.dll", "file_id.diz", "Prog_DE.lng", "Prog_IT.LNG",
                                               "32\\empty.dll", "32\\sub\\b.dll", "64\\a.dll", "64\\big.dll",
                                               "Alpha.txt", "last-empty.txt", "zeta.txt"}));

    // The order file mixes a CRLF and an LF line ending and uses a backslash in 32\empty.dll; both
    // lines must still find their entries.
    WriteBytes(dir / "order.txt", {'z', 'e', 't', 'a', '.', 't', 'x', 't', '\r', '\n', '3', '2', '\\', 'e', 'm',
                                   'p', 't', 'y', '.', 'd', 'l', 'l', '\n'});
    ASSERT_EQ(PlanPackage(options.folder, dir / "order.txt", &entries), "");
    names.clear();
    for (const PackageEntry& e : entries) names.push_back(e.name);
    // Listed names come first; the rest keep their unlisted order, but with zeta.txt moved forward
    // last-empty.txt would end the list, so it trades places with Alpha.txt, as the message
    // explains.
    EXPECT_EQ(names, (std::vector<std::string>{"zeta.txt", "32\\empty.dll", "32\\a.dll", "64\\z.dll", "file_id.diz",
                                               "Prog_DE.lng", "Prog_IT.LNG", "32\\sub\\b.dll", "64\\a.dll",
                                               "64\\big.dll", "last-empty.txt", "Alpha.txt"}))
        << "an empty last entry would never reach the installer";
}

// Each case packs in a fresh scratch folder that also holds ok.txt, so the only fault is the one
// the case adds; the error must name the culprit and leave neither an output nor a .partial file.
TEST_F(Packer, RefusesWhatASetupFileCannotCarry) {
    std::string deep;
    // Six folders of 170 letters plus a slash each make 6 * 171 = 1026 bytes before file.txt, past
    // the 1018-byte limit the case names.
    for (int i = 0; i < 6; ++i) deep += std::string(170, 'd') + "/";
    struct Case {
        const char* what;
        std::string file;     // a file to add, UTF-8
        void (*change)(PackOptions&);
        const char* culprit;  // a part of the message that names the culprit
    } cases[] = {
        {"the byte 0xDD in a name", "\xC3\x9D.txt", nullptr, "\xC3\x9D.txt"},
        {"a name beyond Windows-1252", "\xE6\x97\xA5.txt", nullptr, "\xE6\x97\xA5.txt"},
#ifndef _WIN32  // such a path is beyond what Windows programs create without long-path support
        {"a name over 1018 bytes", deep + "file.txt", nullptr, "file.txt"},
#endif
        {"a product code over 3", "", [](PackOptions& o) { o.productCode = "ABCD"; }, "ABCD"},
        {"a window class over 31", "", [](PackOptions& o) { o.windowClass = std::string(32, 'w'); }, "window class"},
        {"a main program over 31", "", [](PackOptions& o) { o.mainProgram = std::string(28, 'm') + ".exe"; }, "main program"},
        {"a date before 2012", "", [](PackOptions& o) { o.year = 2011, o.month = 12, o.day = 31; }, "2011-12-31"},
        {"no calendar date", "", [](PackOptions& o) { o.year = 2023, o.month = 2, o.day = 29; }, "2023-02-29"},
        {"a missing stub", "", [](PackOptions& o) { o.stub = o.stub.parent_path() / "none.exe"; }, "none.exe"},
        {"a missing folder", "", [](PackOptions& o) { o.folder = o.folder.parent_path() / "nothing"; }, "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        PackOptions o = In(scratch);
        WriteBytes(o.folder / "ok.txt", {1});
        // u8path turns the UTF-8 bytes into the intended name on every platform.
        if (!c.file.empty()) WriteBytes(o.folder / fs::u8path(c.file), {1});
        // The change runs after the files are written, so the missing-folder case points at a
        // folder never made while ok.txt sits in the real one.
        if (c.change) c.change(o);
        std::string error = PackSetup(o);
        EXPECT_NE(error.find(c.culprit), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(o.output));
        EXPECT_EQ(Partials(scratch.path()), 0);
    }
}

// A signature at 95000 must be refused with that offset in the message; at 89000 the same stub
// packs.
TEST_F(Packer, RefusesAStubHoldingTheSignatureFrom89999On) {
    Put("a.txt", {1});
    Bytes stub(100000, 0);
    memcpy(stub.data() + 95000, PAYLOAD_SIGNATURE, 4);
    WriteBytes(options.stub, stub);
    EXPECT_NE(PackSetup(options).find("95000"), std::string::npos);
    EXPECT_FALSE(fs::exists(options.output));
    // Before 89999 the installer never looks: such a stub is fine.
    memset(stub.data() + 95000, 0, 4);
    memcpy(stub.data() + 89000, PAYLOAD_SIGNATURE, 4);
    WriteBytes(options.stub, stub);
    ASSERT_EQ(PackSetup(options), "");
    // 100004 is the 100000-byte stub plus the 4 signature bytes, so the payload follows a stub
    // longer than the search start directly.
    EXPECT_EQ(ReadSetupListing(options.output).payloadOffset, 100004u);
}

// Only PlanPackage runs; whether two entries clash depends on which of them would actually be
// installed.
TEST_F(Packer, RefusesTwoEntriesThatTheInstallerWritesToOneFile) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool refused;
    } cases[] = {
        {"flattened without platform folders", {"x/a.txt", "y/A.TXT"}, true},
        {"a root file and one of the chosen folder", {"X", "64/x"}, true},
        {"letters of Windows-1252 fold too", {"d/\xC3\xA4.txt", "e/\xC3\x84.txt"}, true},
        {"the 32 folder beside a 64 one is never installed", {"32/x", "64/x"}, false},
        {"a subfolder beside platform folders is never installed", {"Data/a.txt", "a.txt", "64/b"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        for (const std::string& file : c.files) WriteBytes(scratch / "product" / fs::u8path(file), {1});
        std::vector<PackageEntry> entries;
        std::string error = PlanPackage(scratch / "product", {}, &entries);
        // Only the clash message is looked for, so other warnings or errors from the plan do not
        // decide the case.
        EXPECT_EQ(error.find("would both be installed as") != std::string::npos, c.refused) << error;
    }
}

#ifndef _WIN32  // Windows itself cannot make these names, which is the point
// requireDescription turns a missing FILE_ID.DIZ into an error whose message names the flag that
// allows it.
TEST_F(Packer, RefusesWithoutADescriptionWhenTheCommandAsks) {
    Put("a.txt", {1});
    options.requireDescription = true;
    std::string error = PackSetup(options);
    EXPECT_NE(error.find("no FILE_ID.DIZ at the root of "), std::string::npos) << error;
    EXPECT_NE(error.find("--allow-no-description"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(options.output));
    // A lowercase file_id.diz satisfies the requirement on a file system that tells cases apart.
    Put("file_id.diz", Bytes{'Q', '\r', '\n'});
    EXPECT_EQ(PackSetup(options), "") << "any letter case";
}

// PlanPackage gathers every bad name before it fails rather than stopping at the first.
TEST_F(Packer, NamesEveryBadNameInOneRun) {
    for (const char* name : {"a?.txt", "b:/x.txt", "b:/y.txt", "NUL.dat", "good.txt", "x/dup.txt", "y/DUP.txt"})
        Put(name, {1});
    std::vector<PackageEntry> entries;
    std::string error = PlanPackage(options.folder, {}, &entries);
    // Three: a?.txt, the folder b: counted once for its two files, and NUL.dat; the dup.txt pair
    // does not add to them.
    EXPECT_NE(error.find("3 names cannot be packed"), std::string::npos) << error;
    for (const char* named : {"\"a?.txt\"", "\"b:\": the name", "\"NUL.dat\""})
        EXPECT_NE(error.find(named), std::string::npos) << named << " in " << error;
    EXPECT_EQ(error.find("x.txt"), std::string::npos) << "a bad folder once, not each file in it: " << error;
    fs::remove_all(options.folder);
    for (const char* name : {"x/dup.txt", "y/DUP.txt", "x/two.txt", "y/Two.txt", "z.txt"}) Put(name, {1});
    error = PlanPackage(options.folder, {}, &entries);
    // With only clashes left, each of the two pairs, dup.txt and two.txt, counts as one name;
    // z.txt clashes with nothing.
    EXPECT_NE(error.find("2 names cannot be packed"), std::string::npos) << error;
}

// Each name is packed alone in its own scratch folder; reserved device names with an extension, a
// trailing dot or space, and names like the installer's ~nvsetup side files are all refused.
TEST_F(Packer, RefusesNamesThatWindowsCannotMakeAPlainFileOf) {
    for (const char* name : {"a:b.txt", "CON", "NUL.txt", "NUL .txt", "COM1", "lpt\xC2\xB9.log", "q?.txt",
                             "trail.", "sp ", "back\\slash.txt", "dir:x/file.txt", "con/file.txt", "tab\there",
                             "~nvsetup0.new", "~NVSETUP.journal"}) {
        SCOPED_TRACE(name);
        TempDir scratch;
        WriteBytes(scratch / "product" / fs::u8path(name), {1});
        PackOptions o = options;
        o.folder = scratch / "product";
        o.output = scratch / "Setup.exe";
        std::string error = PackSetup(o);
        std::string culprit = name;
        // The culprit is the first path part, such as dir:x for dir:x/file.txt; with no slash find
        // returns npos and substr keeps the whole name.
        culprit = culprit.substr(0, culprit.find('/'));
        EXPECT_NE(error.find("\"" + culprit + "\""), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(o.output));
    }
}
#endif

// All these names pack; warnings are checked both for what they must say and for files they must
// not mention.
TEST_F(Packer, PassesGoodNamesAndWarnsAboutWhatNoChoiceInstalls) {
    for (const char* name : {"\xC3\xA4.txt", "a b.txt", ".hidden", "NUL_x.txt", "CONFIG.SYS", "64/Tool.exe",
                             "64/sub/deep.dll", "32/Tool.exe", "Data/notes.txt", "FILE_ID.DIZ"})
        Put(name, {1});
    std::vector<std::string> warnings;
    ASSERT_EQ(PackSetup(options, &warnings), "");
    std::string all;
    for (const std::string& w : warnings) all += w + "\n";
    for (const char* never : {"64/sub/deep.dll", "Data/notes.txt"})
        EXPECT_NE(all.find(std::string("\"") + never + "\" is packed but never installed"), std::string::npos) << all;
    // The 32 folder beside the 64 one is the layout meant: one note, no
    // warning per file.
    EXPECT_EQ(all.find("\"32/Tool.exe\""), std::string::npos) << all;
    EXPECT_NE(all.find("note: the 32 folder's 1 file is packed but not installed"), std::string::npos) << all;
    EXPECT_EQ(all.find("\xC3\xA4.txt"), std::string::npos) << "a name beyond ASCII is a name: " << all;
    // No UnInst.exe is among the product files, and the warning says so.
    EXPECT_NE(all.find("no UnInst.exe"), std::string::npos) << all;
    // The fixture's main program is Nvx.exe, which no file here provides.
    EXPECT_NE(all.find("--main-program names Nvx.exe"), std::string::npos) << all;
    EXPECT_EQ(all.find("FILE_ID.DIZ"), std::string::npos) << all;
    EXPECT_EQ(all.find("a b.txt"), std::string::npos) << all;
}

// The description and the language files are read in Windows-1252 unless a
// language file starts with a UTF-16 byte-order mark: UTF-8, a Linux
// editor's default, would show garbled.
TEST_F(Packer, WarnsAboutDescriptionAndLanguageFilesInUtf8) {
    struct Case {
        const char* name;
        std::string text;
        const char* warning;  // what the warning suggests, or null for none
    } cases[] = {
        {"FILE_ID.DIZ", "Caf\xC3\xA9 Version 1\r\n", "save it in Windows-1252"},
        {"Tool_FR.LNG", "Language=Fran\xC3\xA7" "ais\r\n", "save it as UTF-16"},
        {"Tool_RU.LNG", "\xEF\xBB\xBFLanguage=Russian\r\n", "save it as UTF-16"},  // a UTF-8 byte-order mark
        {"Tool_DE.LNG", "Language=Deutsch\r\n", nullptr},
        {"Tool_IT.LNG", "Language=Italiano \xE8\r\n", nullptr},  // Windows-1252
        {"Tool_ES.LNG", std::string("\xFF\xFE" "L\0" "a\0\xE9\0", 8), nullptr},  // UTF-16
        {"Data/notes.txt", "caf\xC3\xA9", nullptr},  // neither description nor language file
    };
    // Each file is packed alone, and only warnings mentioning UTF-8 are gathered; a case expects
    // its remedy and its quoted name, or no such warning at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        WriteBytes(scratch / "product" / fs::u8path(c.name), Bytes(c.text.begin(), c.text.end()));
        PackOptions o = options;
        o.folder = scratch / "product";
        o.output = scratch / "Setup.exe";
        std::vector<std::string> warnings;
        ASSERT_EQ(PackSetup(o, &warnings), "");
        std::string found;
        for (const std::string& w : warnings)
            if (w.find("UTF-8") != std::string::npos) found += w;
        if (c.warning) {
            EXPECT_NE(found.find(c.warning), std::string::npos) << found;
            EXPECT_NE(found.find(std::string("\"") + c.name + "\""), std::string::npos) << found;
        } else {
            EXPECT_EQ(found, "");
        }
    }
}

// The linked folder's file is packed as linked\b.txt, and the output inside the product folder is
// not packed on the second run.
TEST_F(Packer, FollowsLinksRefusesLoopsAndNeverPacksItsOwnOutput) {
    Put("a.txt", {1});
    WriteBytes(dir / "elsewhere" / "b.txt", {2});
    std::error_code ec;
    fs::create_directory_symlink(dir / "elsewhere", dir / "product" / "linked", ec);
    // Creating a folder link can fail where links are not allowed; the test is skipped rather than
    // failed.
    if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
    options.output = dir / "product" / "Setup.exe";
    ASSERT_EQ(PackSetup(options), "");
    ASSERT_EQ(PackSetup(options), "") << "a second run finds the first one's output in the folder";
    SetupListing listing = ReadSetupListing(options.output);
    EXPECT_EQ(Names(listing), (std::vector<std::string>{"a.txt", "linked\\b.txt"}));
    EXPECT_EQ(Partials(dir / "product"), 0);
    // The link back to product closes a cycle, and the pack must stop with a message naming a
    // loop.
    fs::create_directory_symlink(dir / "product", dir / "elsewhere" / "back", ec);
    EXPECT_NE(PackSetup(options).find("loop"), std::string::npos);
}

TEST_F(Packer, AnOrderFileMayCarryAByteOrderMarkAndBlanks) {
    Put("a.txt", {1});
    Put("b.txt", {1});
    // A UTF-8 byte-order mark before the name and a space and tab after it must not stop b.txt
    // from matching.
    WriteBytes(dir / "order.txt", {0xEF, 0xBB, 0xBF, 'b', '.', 't', 'x', 't', ' ', '\t', '\r', '\n'});
    std::vector<PackageEntry> entries;
    ASSERT_EQ(PlanPackage(options.folder, dir / "order.txt", &entries), "");
    EXPECT_EQ(entries.front().name, "b.txt");
}

TEST_F(Packer, TheDictionaryIsCutToThePayload) {
    Put("a.txt", Sequence(50000, 1));
    options.lzma.dictionarySize = 64u << 20;
    ASSERT_EQ(PackSetup(options), "");
    SetupListing listing = ReadSetupListing(options.output);
    const uint8_t* p = listing.properties;
    // Bytes 1 to 4 of the properties hold the dictionary size, little-endian.
    uint32_t dictionary = p[1] | (p[2] << 8) | (p[3] << 16) | (uint32_t{p[4]} << 24);
    // 64 MiB was asked for; 32768 is below the 50000-byte payload, so 65536 is what the cut
    // leaves.
    EXPECT_EQ(dictionary, 64u << 10) << "the smallest the encoder takes above 50,000 bytes";
    EXPECT_EQ(listing.result, 0);
}

// The product code fails validation, and the existing output must keep its three bytes.
TEST_F(Packer, AFailedRunLeavesAnEarlierOutputAlone) {
    Put("a.txt", {1});
    WriteBytes(options.output, {9, 9, 9});
    options.productCode = "TOOLONG";
    EXPECT_NE(PackSetup(options), "");
    EXPECT_EQ(ReadBytes(options.output), (Bytes{9, 9, 9}));
}

// A program header as Windows reads it: the DOS header pointing at the PE
// header, the machine, the optional header's magic and the subsystem.
Bytes ProgramHeader(uint16_t machine, uint16_t magic, uint16_t subsystem) {
    // 0x3C holds the PE header's offset, 0x80; the machine follows the 4-byte PE signature at
    // 0x84, the optional header starts 20 bytes later at 0x98, and its subsystem field sits 68
    // bytes in; values are stored little-endian.
    Bytes bytes(4096, 0);
    bytes[0] = 'M', bytes[1] = 'Z', bytes[0x3C] = 0x80;
    memcpy(bytes.data() + 0x80, "PE\0\0", 4);
    bytes[0x84] = static_cast<uint8_t>(machine), bytes[0x85] = static_cast<uint8_t>(machine >> 8);
    bytes[0x98] = static_cast<uint8_t>(magic), bytes[0x99] = static_cast<uint8_t>(magic >> 8);
    bytes[0x98 + 68] = static_cast<uint8_t>(subsystem);
    return bytes;
}

TEST_F(Packer, TheCommandTakesOnlyA64BitWindowsGuiProgramWithoutPayloadAsItsStub) {
    Put("a.txt", {1});
    fs::path earlier = dir / "Earlier.exe";
    WriteBytes(options.stub, MakeFixtureStub());
    // Only with checkStub set is the stub inspected, which each case below relies on.
    options.checkStub = true;
    PackOptions first = options;
    first.output = earlier;
    // The fixture stub passes the check, and the file packed from it becomes the last case's stub.
    ASSERT_EQ(PackSetup(first), "") << "a stand-in for the stub";
    struct Case {
        const char* what;
        Bytes stub;
        const char* problem;
    } cases[] = {
        {"text", Bytes(5000, 'x'), "is not a Windows program"},
        {"a DOS header alone", Bytes{'M', 'Z', 0, 0}, "is not a Windows program"},
        {"32-bit", ProgramHeader(0x14C, 0x10B, 2), "is not a 64-bit Windows program"},
        {"for ARM64", ProgramHeader(0xAA64, 0x20B, 2), "is not a 64-bit Windows program"},
        {"a console program", ProgramHeader(0x8664, 0x20B, 3), "is not a graphical Windows program"},
        {"a bare program header", ProgramHeader(0x8664, 0x20B, 2), "has a damaged program header: "},
        {"a setup file", ReadBytes(earlier), "is a setup file already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(options.stub, c.stub);
        std::string error = PackSetup(options);
        // The message must read "the stub", its path, then the problem; the output must not exist
        // after any refusal.
        EXPECT_NE(error.find("the stub " + options.stub.u8string() + " " + c.problem), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(options.output));
    }
}

TEST_F(Packer, TheOutputIsANewNameOrARegularFileToReplaceWhole) {
    Put("a.txt", {1});
    WriteBytes(dir / "old" / "Setup.exe", {9, 9, 9});
    fs::create_directories(dir / "folder.exe");
    std::error_code ec;
    fs::create_symlink(dir / "old" / "Setup.exe", dir / "link.exe", ec);
    bool links = !ec;
    struct Case {
        const char* what;
        fs::path output;
        const char* error;  // or null: packed
    } cases[] = {
        {"the stub", options.stub, "is the stub itself"},
        {"a folder", dir / "folder.exe", "is a folder"},
        {"a link", links ? dir / "link.exe" : fs::path(), "is a link"},
#ifndef _WIN32
        {"a device", "/dev/null", "is not a regular file"},
#endif
        {"an earlier setup file", dir / "old" / "Setup.exe", nullptr},
        {"a new name", dir / "new" / "Setup.exe", nullptr},
    };
    fs::create_directories(dir / "new");
    Bytes stub = ReadBytes(options.stub);
    for (const Case& c : cases) {
        // The link case has an empty path when links could not be made here, and is skipped.
        if (c.output.empty()) continue;
        SCOPED_TRACE(c.what);
        options.output = c.output;
        std::string error = PackSetup(options);
        if (c.error) {
            EXPECT_NE(error.find("the output " + c.output.u8string() + " " + c.error), std::string::npos) << error;
        } else {
            ASSERT_EQ(error, "");
            EXPECT_EQ(ReadSetupListing(c.output).result, 0);
        }
        // The stub's bytes must never change, even when it is named as the output.
        EXPECT_EQ(ReadBytes(options.stub), stub);
        // No .partial file may remain beside the output, whether the pack succeeded or not.
        EXPECT_EQ(Partials(c.output.parent_path()), 0);
    }
    if (links) {
        // The refused link must still be a link afterwards.
        EXPECT_TRUE(fs::is_symlink(dir / "link.exe"));
    }
}

// A file packed earlier and copied into the product folder is left out with a warning, while a
// program that merely contains the signature bytes is packed.
TEST_F(Packer, ASetupFileInTheProductFolderFromAnEarlierPackIsLeftOut) {
    Put("a.txt", {1});
    Put("FILE_ID.DIZ", {'N', ' ', 'V', 'e', 'r', 's', 'i', 'o', 'n', ' ', '1'});
    WriteBytes(options.stub, ProgramHeader(0x8664, 0x20B, 2));
    ASSERT_EQ(PackSetup(options), "");
    fs::copy_file(options.output, dir / "product" / "Old Setup.exe");
    // A program that merely holds the signature's bytes is packed.
    Bytes program = ProgramHeader(0x8664, 0x20B, 2);
    program.resize(100000);
    memcpy(program.data() + 95000, PAYLOAD_SIGNATURE, 4);
    Put("Tool.exe", program);
    std::vector<std::string> warnings;
    ASSERT_EQ(PackSetup(options, &warnings), "");
    // a.txt comes before Tool.exe, so names are ordered ignoring case; by byte value T would come
    // first.
    EXPECT_EQ(Names(ReadSetupListing(options.output)),
              (std::vector<std::string>{"FILE_ID.DIZ", "a.txt", "Tool.exe"}));
    std::string all;
    for (const std::string& w : warnings) all += w + "\n";
    EXPECT_NE(all.find("\"Old Setup.exe\" is a setup file from an earlier pack; it is left out"), std::string::npos)
        << all;
}

// Each way a package can read otherwise than meant, said before the long
// work, naming its file and what to do.
TEST_F(Packer, SaysBeforeCompressingWhatTheInstallerWouldReadOtherwiseThanMeant) {
    // Thirteen characters, each followed by a zero byte, make 26 bytes of UTF-16 with no
    // byte-order mark.
    const std::string utf16(std::string("L\0a\0n\0g\0u\0a\0g\0e\0=\0P\0l\0\r\0\n\0", 26));
    // In the stem cases, Deutsch.LNG is 11 characters, and dropping the last 7 leaves Deut, the
    // stem that Deut_IT.LNG happens to fit.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // beside 64/a.dll, 32/a.dll, UnInst.exe
        const char* order;       // an order file's text, or null
        const char* productCode;
        const char* said;        // a warning holds this
    } cases[] = {
        {"another stem", {{"QbNotes_DE.LNG", "Language=Deutsch\r\n"}, {"Notes_PL.LNG", "Language=Polski\r\n"}},
         nullptr, "QBN", "\"QbNotes_DE.LNG\" does not have the stem \"Notes\" that the installer takes from "
                         "\"Notes_PL.LNG\", the first language file: its language is listed all the same, as DE "
                         "(the two letters before .LNG), but the file is always installed"},
        {"UTF-16 without its mark", {{"Qb_DE.LNG", "Language=Deutsch\r\n"}, {"Qb_PL.LNG", utf16}}, nullptr, "QBN",
         "\"Qb_PL.LNG\" looks like UTF-16 without its byte-order mark"},
        {"no Language= line", {{"Qb_DE.LNG", "Sprache=Deutsch\r\n"}}, nullptr, "QBN",
         "\"Qb_DE.LNG\" has no Language= line"},
        {"an empty language file", {{"Qb_DE.LNG", "Language=Deutsch\r\n"}, {"Qb_PL.LNG", ""}}, nullptr, "QBN",
         "\"Qb_PL.LNG\" is empty"},
        {"a code of three letters", {{"Qb_DE.LNG", "Language=Deutsch\r\n"}, {"Qb_DEU.LNG", "Language=Deutsch\r\n"}},
         nullptr, "QBN", "\"Qb_DEU.LNG\" has a code of 3 letters (DEU); the installer knows languages by two: "
                         "its language is listed all the same, as EU"},
        {"a first language file of another shape", {{"Deutsch.LNG", "Language=Deutsch\r\n"}}, nullptr, "QBN",
         "\"Deutsch.LNG\" is the first language file, and the installer takes the stem of all of them from its name "
         "less its last 7 characters (\"Deut\"): the list offers the languages of the .LNG files, but every .LNG "
         "file, this one too, is always installed"},
        {"a first language file of another shape, and one that fits its stem by chance",
         {{"Deutsch.LNG", "Language=Deutsch\r\n"}, {"Deut_IT.LNG", "Language=Italiano\r\n"}}, nullptr, "QBN",
         "only \"Deut_IT.LNG\" follows its language's check; the other .LNG files are always installed"},
        {"a name too long for the folder the installer proposes",
         {{"FILE_ID.DIZ", "Qb Version 1\r\n"}, {"64/" + std::string(240, 'q') + ".dll", "x"}}, nullptr, "QBN",
         "would be installed as \"C:\\Program Files\\Qb\\qqq"},
        {"an empty description", {{"FILE_ID.DIZ", ""}}, nullptr, "QBN", "\"FILE_ID.DIZ\" is empty"},
        {"a description in UTF-16", {{"FILE_ID.DIZ", std::string("\xFF\xFEQ\0b\0", 6)}}, nullptr, "QBN",
         "\"FILE_ID.DIZ\" is in UTF-16"},
        {"the description ordered first", {{"FILE_ID.DIZ", "Qb Version 1\r\nfor Windows\r\n"}}, "FILE_ID.DIZ\n",
         "QBN", "\"FILE_ID.DIZ\" comes before every file of the 32 and 64 folders"},
        {"the head ordered late",
         {{"Qb_DE.LNG", "Language=Deutsch\r\n"}, {"FILE_ID.DIZ", "Qb Version 1\r\n"}},
         "FILE_ID.DIZ\nUnInst.exe\n32/a.dll\n", "QBN",
         "\"32/a.dll\" comes after \"UnInst.exe\" in the order file's order"},
        {"the description ordered late", {{"FILE_ID.DIZ", "Qb Version 1\r\n"}}, "UnInst.exe\nFILE_ID.DIZ\n", "QBN",
         "\"FILE_ID.DIZ\" comes after \"UnInst.exe\" in the order file's order: the installer lets OK be pressed "
         "only once it has read the description"},
        {"no product code", {}, nullptr, "", "--product-code is empty"},
    };
    // keepGoing returning false makes PackSetup stop with kPackInterrupted before compressing, so
    // the warnings passed to planned come from planning alone and no output or .partial file may
    // exist.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        PackOptions o = In(scratch);
        o.productCode = c.productCode;
        // These three files are in every case, giving both platform folders a file and the
        // uninstaller the order cases name.
        for (const char* name : {"64/a.dll", "32/a.dll", "UnInst.exe"}) WriteBytes(o.folder / name, {1});
        for (const auto& file : c.files)
            WriteBytes(o.folder / file.first, Bytes(file.second.begin(), file.second.end()));
        if (c.order) {
            WriteBytes(scratch / "order.txt", Bytes(c.order, c.order + strlen(c.order)));
            o.orderFile = scratch / "order.txt";
        }
        // Told before the long work, which here never begins.
        std::vector<std::string> told;
        o.planned = [&](const std::vector<std::string>& warnings) { told = warnings; };
        o.keepGoing = [] { return false; };
        EXPECT_EQ(PackSetup(o), kPackInterrupted);
        std::string all;
        for (const std::string& w : told) all += w + "\n";
        EXPECT_NE(all.find(c.said), std::string::npos) << all;
        EXPECT_FALSE(fs::exists(o.output));
        EXPECT_EQ(Partials(scratch.path()), 0);
    }
}

}  // namespace

// --exclude patterns against paths relative to the product folder.
TEST(ExcludePattern, MatchesAsDocumented) {
    // A pattern starting with / is anchored to the product folder's root, one without a slash
    // matches at any depth, * and ? stay within one path part, ** spans zero or more folders, and
    // *.md matches x.MD.
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"*.md", "x.md", true},          {"*.md", "docs/deep/x.MD", true}, {"*.md", "x.mdx", false},
        {"/build", "build", true},       {"/build", "sub/build", false},   {"build", "sub/build", true},
        {"docs/**/y.md", "docs/y.md", true}, {"docs/**/y.md", "docs/a/b/y.md", true},
        {"docs/**/y.md", "other/y.md", false}, {"/docs/*.md", "docs/deep/x.md", false},
        {"a?c.txt", "abc.txt", true},    {"a?c.txt", "ac.txt", false},     {"**", "anything/at/all", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExcludePatternMatches(c.pattern, c.path), c.matches) << c.pattern << " against " << c.path;
}
