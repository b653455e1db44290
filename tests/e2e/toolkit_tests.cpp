// The package maker's tools held to the installer: what `mksetup extract`
// writes is what a real install writes, and a setup signed after packing
// still checks and installs.
#include "e2e_support.h"

#include <algorithm>

namespace {

// The native mksetup of the build machine, run as a Unix program; the
// command's output, and whether it ended with 0.
std::string Mksetup(const std::string& arguments, bool* ok = nullptr) {
    // The NATIVE_MKSETUP variable names the tool's path, and each wide character of it is copied
    // into a char to build the command text.
    std::wstring program = Environment(L"NATIVE_MKSETUP");
    // The escaped quotes reach the Unix shell as plain quotes around the tool's path. The appended
    // echo prints the tool's exit status, so success can be read from the output text itself.
    std::string output = RunUnix("\\\"" + std::string(program.begin(), program.end()) + "\\\" " + arguments +
                                 "; echo \\\"exit $?\\\"");
    // The ok flag is optional. When it is given, it is set from whether the echoed status line
    // reads exit 0.
    if (ok) *ok = output.find("exit 0") != std::string::npos;
    return output;
}

// Converts the path to its Unix form and wraps it in escaped quotes, so a path with spaces, such
// as the "Signed Install" folder, stays one shell argument.
std::string Quoted(const fs::path& path) { return "\\\"" + UnixPath(path.wstring()) + "\\\""; }

// Equality needs both the bytes and the last-write time. A file with the right content but a
// different timestamp therefore makes two folders differ.
struct FileFacts {
    std::string content;
    uint64_t lastWrite;
    bool operator==(const FileFacts& other) const { return content == other.content && lastWrite == other.lastWrite; }
};

// Covers only the entries directly in the folder; it does not recurse. The std::map keeps the
// names sorted, so name lists built from two folders come out in the same order.
std::map<std::string, FileFacts> Folder(const fs::path& folder) {
    std::map<std::string, FileFacts> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(entry.path().c_str(), GetFileExInfoStandard, &data);
        // Joins the two 32-bit halves of the FILETIME into one 64-bit count, so two times compare
        // as single integers.
        uint64_t time = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
        files[entry.path().filename().u8string()] = FileFacts{ReadText(entry.path()), time};
    }
    return files;
}

class Toolkit : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (Environment(L"NATIVE_MKSETUP").empty() || UnixPath(L"C:\\").empty())
            GTEST_SKIP() << "no native mksetup to run (NATIVE_MKSETUP)";
    }
};

// Each case does two things with the same setup. It installs for real with chosen language items
// unchecked, then extracts with the tool using the matching --languages text. The two folders must
// then hold the same names, bytes and write times.
TEST_F(Toolkit, ExtractWritesWhatTheInstallerInstalls) {
    fs::path standard = MakeProduct("NK1");
    fs::copy_file(standard, work_ / "Standard.exe");
    // A 30-character stem, language files below a subfolder, no platform folders.
    const std::string stem = "Stem30CharsLongAbcdefghijklmno";
    // The second setup keeps language and help files under folders and mixes the case of the name
    // endings (_it.chm beside _FR.CHM). Extraction must therefore pick files by language as the
    // installer does, whatever the case or folder.
    fs::path subfolders = Pack({{"bin/NTool.exe", "program"},
                                {"FILE_ID.DIZ", "Norvalent Tool Version 3.1\r\n"},
                                {"lang/" + stem + "_US.LNG", "Language=English\r\n"},
                                {"lang/" + stem + "_IT.LNG", "Language=Italiano\r\n"},
                                {"lang/" + stem + "_FR.LNG", "Language=Fran\xe7" "ais\r\n"},
                                {"help/it/" + stem + "_it.chm", "Aiuto"},
                                {"help/fr/" + stem + "_FR.CHM", "Aide"}},
                               "NK3", "NTool.exe");
    // Only the listed codes are unchecked and every other item is checked. That is why "all" pairs
    // with an empty list.
    struct Case {
        fs::path setup;
        const char* languages;          // for mksetup extract
        std::vector<LPARAM> unchecked;  // in the dialog
    } cases[] = {
        {work_ / "Standard.exe", "all", {}},
        {work_ / "Standard.exe", "de,fr", {0x5355, 0x5449}},
        {work_ / "Standard.exe", "us", {0x4544, 0x5449, 0x5246}},
        {subfolders, "us,fr", {0x4544, 0x5449}},
        {subfolders, "it", {0x5355, 0x4544, 0x5246}},
    };
    // The counter gives each case its own install and extract folders, so no case writes over an
    // earlier case's output.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup.filename().u8string() + " " + c.languages);
        fs::path installed = work_ / ("installed-" + std::to_string(n));
        fs::path extracted = work_ / ("extracted-" + std::to_string(n++));
        fs::path setup = c.setup;
        SetupRun run(setup.wstring());
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        SetControlText(dialog, 1032, installed.wstring());
        // Each item carries the code that is compared with the case's unchecked list.
        std::vector<ListItem> items = ListItems(dialog, 1010, run.processId());
        // Every check set as the case says: the presets of the folder the
        // dialog proposed (the last case's) may have changed some.
        for (size_t i = 0; i < items.size(); ++i) {
            // For example, the "us" case clears the items with codes 0x4544, 0x5449 and 0x5246,
            // and every other item stays checked.
            bool checked = std::find(c.unchecked.begin(), c.unchecked.end(), items[i].code) == c.unchecked.end();
            SetListItemChecked(dialog, 1010, run.processId(), static_cast<int>(i), checked);
        }
        // Pressing control 99 starts the install. The message box awaited next, with a limit of
        // 30000, is the installer's report; OK dismisses it.
        Press(dialog, 99);
        HWND box = run.WaitForMessageBox(30000);
        ASSERT_NE(box, nullptr);
        Press(box, IDOK);
        EXPECT_EQ(run.WaitForExit(), kExitInstalled);

        bool ok = false;
        std::string said = Mksetup("extract " + Quoted(setup) + " " + Quoted(extracted) + " --languages " +
                                       c.languages,
                                   &ok);
        ASSERT_TRUE(ok) << said;
        // The name lists are compared first so a failure shows which files differ. The map
        // comparison then checks bytes and write times together.
        std::map<std::string, FileFacts> a = Folder(installed), b = Folder(extracted);
        std::vector<std::string> namesA, namesB;
        for (const auto& f : a) namesA.push_back(f.first);
        for (const auto& f : b) namesB.push_back(f.first);
        EXPECT_EQ(namesB, namesA);
        EXPECT_TRUE(a == b) << "the same bytes and times";
    }
}

// Makes a throwaway self-signed key with openssl and signs the packed setup with osslsigncode. The
// test then checks the signature, runs the tool's verify and list on the file, and installs from
// the signed file.
TEST_F(Toolkit, ASetupSignedAfterPackingChecksAndInstalls) {
    fs::path setup = MakeProduct("NK2");
    fs::path key = work_ / "key.pem", certificate = work_ / "certificate.pem", signedSetup = work_ / "Signed.exe";
    // -nodes leaves the key unencrypted, so the signing step can read it without a passphrase.
    std::string made = RunUnix("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=Throwaway -keyout " +
                               Quoted(key) + " -out " + Quoted(certificate) + "; echo \\\"exit $?\\\"");
    ASSERT_NE(made.find("exit 0"), std::string::npos) << made;
    std::string signedBy = RunUnix("osslsigncode sign -certs " + Quoted(certificate) + " -key " + Quoted(key) +
                                   " -n \\\"Norvalent Tool\\\" -in " + Quoted(setup) + " -out " + Quoted(signedSetup) +
                                   "; echo \\\"exit $?\\\"");
    ASSERT_NE(signedBy.find("exit 0"), std::string::npos) << signedBy;
    // Passing the certificate itself as -CAfile makes the self-signed certificate its own trust
    // root, so "Signature verification: ok" can be expected.
    std::string verified = RunUnix("osslsigncode verify -CAfile " + Quoted(certificate) + " -in " + Quoted(signedSetup) +
                                   "; echo \\\"exit $?\\\"");
    EXPECT_NE(verified.find("exit 0"), std::string::npos) << verified;
    EXPECT_NE(verified.find("Signature verification: ok"), std::string::npos) << verified;

    bool ok = false;
    std::string checked = Mksetup("verify " + Quoted(signedSetup), &ok);
    EXPECT_TRUE(ok) << checked;
    // The unsigned setup is listed as well. This shows the listing really tells signed from
    // unsigned files instead of always printing one text.
    std::string signedListing = Mksetup("list " + Quoted(signedSetup));
    EXPECT_NE(signedListing.find("Authenticode:   signed"), std::string::npos) << signedListing;
    std::string plainListing = Mksetup("list " + Quoted(setup));
    EXPECT_NE(plainListing.find("Authenticode:   not signed"), std::string::npos) << plainListing;

    fs::path installed = work_ / "Signed Install";
    // The setup checks itself before showing its dialog, so a missing dialog means the signed file
    // failed that check.
    SetupRun run(signedSetup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr) << "the signed setup did not pass its check";
    SetControlText(dialog, 1032, installed.wstring());
    Press(dialog, 99);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    // The installed program must hold exactly the bytes packed into the product.
    EXPECT_EQ(ReadText(installed / "Tool.exe"), "64-bit program");
}

}  // namespace
