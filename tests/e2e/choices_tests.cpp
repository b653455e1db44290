// OK on what is known: the folder is proposed once the product's name has
// been read, wherever the description stands; a folder the system owns as a
// whole is refused; the drive's room is known before anything is written,
// and a drive that fills later is asked about with what is still to write;
// a close asks once; and the exit code tells a script how the setup ended.
#include "e2e_support.h"

#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

const char kDescription[] = "Norvalent Tool Version 3.1\r\nfor 32/64 bit Windows\r\n";

std::string U8(const std::wstring& text) { return fs::path(text).u8string(); }

// The pieces of a text with inserts, in their order, each found in text.
bool MatchesPattern(const std::wstring& text, const wchar_t* pattern) {
    std::wstring rest = pattern;
    size_t at = 0;
    while (!rest.empty()) {
        size_t insert = rest.find(L'%');
        std::wstring piece = rest.substr(0, insert);
        size_t found = text.find(piece, at);
        if (found == std::wstring::npos) return false;
        at = found + piece.size();
        rest = insert == std::wstring::npos ? L"" : rest.substr(insert + 2);
    }
    return true;
}

class Choices : public EndToEnd {
protected:
    std::wstring Proposed() { return ProgramFiles() + L"\\Norvalent Tool"; }

    // Presses OK the moment it can be pressed, and expects the product installed.
    void InstallAtOnce(SetupRun& run, HWND dialog) {
        Press(dialog, 99);
        HWND box = run.WaitForMessageBox(60000);
        ASSERT_NE(box, nullptr) << "no message after OK";
        EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
        Press(box, IDOK);
        EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    }

};

// OK waits for the description, wherever it comes, so that the folder it
// proposes is the product's own; pressed the moment it is usable, the files
// land there, of the 64-bit build, also when the 32 folder comes late.
TEST_F(Choices, OkPressedAtOnceInstallsIntoTheProductsOwnFolderWhereverTheDescriptionComes) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    Entries descriptionThird = {{"64\\NTool.exe", "64-bit program"}, {"64\\Sub\\Lib.dll", "library"},
                                {"32\\NTool.exe", "32-bit program"}, {"FILE_ID.DIZ", kDescription},
                                {"64\\UnInst.exe", "uninstaller"},   {"ReadMe.txt", "read me"}};
    Entries late32 = {{"FILE_ID.DIZ", kDescription},   {"64\\NTool.exe", "64-bit program"},
                      {"ReadMe.txt", "read me"},       {"64\\Sub\\Lib.dll", "library"},
                      {"64\\UnInst.exe", "uninstaller"}, {"32\\NTool.exe", "32-bit program"}};
    std::map<std::string, std::string> files;
    for (const auto& entry : descriptionThird) {
        std::string name = entry.first;
        std::replace(name.begin(), name.end(), '\\', '/');
        files[name] = entry.second;
    }
    struct Case {
        const char* what;
        std::function<fs::path()> make;
    } cases[] = {
        {"written with the description third", [&] { return WriteRawSetup(descriptionThird, "NC1"); }},
        {"packed with the description third",
         [&] {
             return Pack(files, "NC1", "NTool.exe", "", 1,
                         "64/NTool.exe\n64/Sub/Lib.dll\n32/NTool.exe\nFILE_ID.DIZ\n64/UnInst.exe\nReadMe.txt\n");
         }},
        {"written with a late 32 folder", [&] { return WriteRawSetup(late32, "NC1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetupRun run(c.make().wstring());
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(U8(ControlText(dialog, 1032)), U8(Proposed())) << "proposed when OK became usable";
        InstallAtOnce(run, dialog);
        EXPECT_EQ(ReadText(fs::path(Proposed()) / "NTool.exe"), "64-bit program");
        EXPECT_EQ(ReadText(fs::path(Proposed()) / "UnInst.exe"), "uninstaller");
        EXPECT_EQ(ReadText(fs::path(Proposed()) / "ReadMe.txt"), "read me");
        EXPECT_FALSE(fs::exists(ProgramFiles() + L"\\NTool.exe")) << "nothing loose in the programs folder";
        TearDown();
    }
}

// Without a description the product has no name: OK comes at the check's
// end, the programs folder itself is refused, and a folder the user names
// takes the files.
TEST_F(Choices, APackageWithoutADescriptionIsInstalledOnlyIntoAFolderTheUserNames) {
    SetupRun run(WriteRawSetup({{"64\\NTool.exe", "64-bit program"}, {"ReadMe.txt", "read me"}}, "NC2").wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, 99);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    std::wstring folder = ControlText(dialog, 1032);
    EXPECT_EQ(U8(MessageBoxText(box)), U8(Filled(Expected().systemFolder, folder)));
    EXPECT_EQ(U8(folder.substr(0, ProgramFiles().size())), U8(ProgramFiles()));
    Screenshot(box, "system-folder-" + UiLanguage());
    Press(box, IDOK);
    WaitUntilGone(box);
    EXPECT_FALSE(fs::exists(ProgramFiles() + L"\\NTool.exe"));
    fs::path named = work_ / "Named Tool";
    SetControlText(dialog, 1032, named.wstring());
    Press(dialog, 99);
    box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(U8(MessageBoxText(box)), U8(L"Named Tool" + std::wstring(Expected().installed)))
        << "a product without a name is called by its folder";
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    EXPECT_EQ(ReadText(named / "NTool.exe"), "64-bit program");
}

// A drive's root, the Program Files folders and the Windows folder, in any
// spelling that names them, are refused before anything is written.
TEST_F(Choices, FoldersTheSystemOwnsAsAWholeAreRefused) {
    wchar_t windows[MAX_PATH] = {}, shortForm[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    GetShortPathNameW(ProgramFiles().c_str(), shortForm, MAX_PATH);
    std::wstring lower = ProgramFiles();
    for (wchar_t& c : lower) c = towlower(c);
    std::vector<std::wstring> refused = {L"C:\\", ProgramFiles(), ProgramFiles() + L"\\", lower, shortForm,
                                         std::wstring(windows), std::wstring(windows) + L"\\..\\Program Files"};
    std::wstring x86 = Environment(L"ProgramFiles(x86)");
    if (!x86.empty()) refused.push_back(x86);
    SetupRun run(MakeProduct("NC3").wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    for (const std::wstring& folder : refused) {
        SCOPED_TRACE(U8(folder));
        SetControlText(dialog, 1032, folder);
        Press(dialog, 99);
        HWND box = run.WaitForMessageBox(30000);
        ASSERT_NE(box, nullptr);
        std::wstring text = MessageBoxText(box);
        EXPECT_TRUE(MatchesPattern(text, Expected().systemFolder)) << U8(text);
        Press(box, IDOK);
        WaitUntilGone(box);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 99))) << "the dialog is back for another folder";
    }
    for (const wchar_t* place : {L"C:\\Tool.exe", L"C:\\Tool_DE.LNG"}) EXPECT_FALSE(fs::exists(place));
    EXPECT_FALSE(fs::exists(ProgramFiles() + L"\\Tool.exe"));
    EXPECT_FALSE(fs::exists(std::wstring(windows) + L"\\Tool.exe"));
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

// The close box while files are written asks once, and the answer holds:
// No goes on to the end, Yes ends the setup with nothing installed.
TEST_F(Choices, TheCloseBoxDuringAnInstallAsksOnceAndTheAnswerHolds) {
    fs::path setup = Pack({{"64/NTool.exe", "64-bit program"},
                           {"64/Data.bin", Noise(24 << 20, 5)},
                           {"FILE_ID.DIZ", kDescription}},
                          "NC4", "NTool.exe", "", 0);
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
        fs::path destination = work_ / (answer == IDNO ? "Kept Tool" : "Stopped Tool");
        SetupRun run(setup.wstring());
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        SetControlText(dialog, 1032, destination.wstring());
        Press(dialog, 99);
        HWND bar = GetDlgItem(dialog, 1048);
        for (int waited = 0; waited < 30000 && Ask(bar, PBM_GETPOS) == 0; waited += 5) Sleep(5);
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        HWND box = run.WaitForMessageBox(30000);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(U8(MessageBoxText(box)), U8(Expected().stopInstall)) << "asked before the install had finished";
        Press(box, answer);
        WaitUntilGone(box);
        // A second question would come at once.
        HWND again = run.WaitForMessageBox(answer == IDNO ? 300 : 2000);
        std::wstring said = again ? MessageBoxText(again) : L"";
        EXPECT_NE(U8(said), U8(Expected().stopInstall)) << "asked a second time";
        if (answer == IDYES) {
            EXPECT_EQ(again, nullptr) << "a stop says nothing more: " << U8(said);
            EXPECT_EQ(run.WaitForExit(60000), kExitUserEnded) << "a stop ends the setup, and says so to a script";
            EXPECT_FALSE(fs::exists(destination)) << "nothing is left of the install";
            continue;
        }
        if (said.empty()) again = run.WaitForMessageBox(60000);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(MessageBoxText(again), std::wstring(L"Norvalent Tool") + Expected().installed);
        Press(again, IDOK);
        EXPECT_EQ(run.WaitForExit(), kExitInstalled);
        EXPECT_EQ(ReadText(destination / "NTool.exe"), "64-bit program");
    }
}

// Cancel after a failure brings the dialog back and says what became of the
// folder: over an earlier installation, nothing was changed.
TEST_F(Choices, CancelAfterAFailureSaysTheFolderIsAsBefore) {
    fs::path destination = work_ / "Held Tool";
    fs::create_directories(destination);
    WriteText(destination / "NTool.exe", "old program");
    HANDLE holder = CreateFileW((destination / "NTool.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    SetupRun run(Pack({{"64/NTool.exe", "64-bit program"}, {"FILE_ID.DIZ", kDescription}}, "NC5", "NTool.exe")
                     .wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    SetControlText(dialog, 1032, destination.wstring());
    Press(dialog, 99);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    std::wstring held = (destination / "NTool.exe").wstring();
    EXPECT_EQ(U8(MessageBoxText(box).substr(0, held.size())), U8(held));
    EXPECT_EQ(U8(ControlText(dialog, 1047)), U8(held)) << "the status line names the file asked about";
    Press(box, IDCANCEL);
    WaitUntilGone(box);
    for (int waited = 0; waited < 10000 && !IsWindowEnabled(GetDlgItem(dialog, 99)); waited += 50) Sleep(50);
    EXPECT_EQ(U8(ControlText(dialog, 1047)), U8(Expected().nothingChanged));
    Screenshot(dialog, "cancelled-" + UiLanguage());
    CloseHandle(holder);
    EXPECT_EQ(ReadText(destination / "NTool.exe"), "old program");
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded) << "Cancel after a failure, then closing";
}

// A small RAM drive: pressed while the check runs, OK cannot yet know
// whether the files fit, so it waits for the whole package and refuses it
// with the space it needs, before anything is written.
TEST_F(Choices, OkWhileTheCheckRunsRefusesASmallDriveWithTheWholeFigure) {
    std::string why = MountRamDrive(1024);
    if (!why.empty()) GTEST_SKIP() << "no RAM drive here (mount needs root): " << why;
    std::map<std::string, std::string> files = {{"FILE_ID.DIZ", kDescription},
                                                {"64/NTool.exe", "64-bit program"},
                                                {"32/NTool.exe", "32-bit program"},
                                                {"32/Zz.bin", Noise(24 << 20, 9)}};
    for (int i = 0; i < 300; ++i) files["64/Part" + std::to_string(i) + ".dat"] = std::string(100, 'p');
    fs::path setup = Pack(files, "NC6", "NTool.exe", "", 0);
    DWORD sectors = 0, sectorBytes = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(L"R:\\", &sectors, &sectorBytes, &freeClusters, &clusters));
    uint64_t cluster = uint64_t{sectors} * sectorBytes;
    ULARGE_INTEGER free = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"R:\\", &free, nullptr, nullptr));
    // What the 64-bit build takes on the drive: whole clusters, and the
    // journal's record of each file (its name three times in UTF-16).
    uint64_t need = 0, journal = 0;
    for (const auto& file : files) {
        if (file.first.rfind("64/", 0) != 0 && file.first != "FILE_ID.DIZ") continue;
        need += (file.second.size() + cluster - 1) / cluster * cluster;
        journal += 32 + 6 * fs::path(file.first).filename().string().size();
    }
    need += (journal + cluster - 1) / cluster * cluster;
    ASSERT_GT(need, free.QuadPart) << "the test needs a package that does not fit";
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    SetControlText(dialog, 1032, L"R:\\Tool");
    Press(dialog, 99);
    bool waited = false;
    HWND box = nullptr;
    for (int ms = 0; ms < 60000 && !box; ms += 10) {
        waited = waited || ControlText(dialog, 1047) == Expected().checkingSpace;
        box = run.WaitForMessageBox(10);
    }
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(waited) << "the status line says what OK waits for";
    std::wstring text = MessageBoxText(box);
    uint64_t tenths = (need * 10 + (1 << 20) - 1) / (1 << 20);
    std::wstring figure = std::to_wstring(tenths / 10) + (UiLanguage() == "US" ? L"." : L",") +
                          std::to_wstring(tenths % 10) + L" MB";
    EXPECT_EQ(U8(text.substr(0, wcslen(Expected().noSpace))), U8(Expected().noSpace)) << U8(text);
    EXPECT_NE(text.find(figure), std::wstring::npos) << "the whole package's figure, " << U8(figure) << ": " << U8(text);
    Screenshot(box, "no-space-" + UiLanguage());
    Press(box, IDOK);
    WaitUntilGone(box);
    EXPECT_FALSE(fs::exists(L"R:\\Tool")) << "nothing is written";
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

// The drive fills after OK (another program writes while the setup waits
// for the product to close): the install asks, naming the file, what is
// still to write and the space free; Retry, once there is room, finishes it.
TEST_F(Choices, ADriveThatFillsDuringTheInstallIsAskedAboutAndRetryFinishes) {
    std::string why = MountRamDrive(2048);
    if (!why.empty()) GTEST_SKIP() << "no RAM drive here (mount needs root): " << why;
    std::map<std::string, std::string> files = {{"FILE_ID.DIZ", kDescription}, {"64/NTool.exe", "64-bit program"}};
    for (int i = 0; i < 40; ++i) files["64/Part" + std::to_string(i) + ".dat"] = std::string(5000, 'p');
    fs::path setup = Pack(files, "NC7", "NTool.exe", kProductClass);
    StandIn product(work_ / "product.log", "prompt");
    ASSERT_TRUE(product.ready());
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    SetControlText(dialog, 1032, L"R:\\Tool");
    Press(dialog, 99);
    for (int waited = 0; waited < 10000 && product.Log().empty(); waited += 50) Sleep(50);
    ASSERT_EQ(product.Log(), "close 1\n") << "the setup waits for the product";
    ASSERT_TRUE(FillRamDrive(64 * 1024));
    product.Kill();
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    std::wstring text = MessageBoxText(box);
    EXPECT_EQ(text.rfind(L"R:\\Tool\\", 0), 0u) << "the file is named: " << U8(text);
    // The not-enough-space text, with what is still to write.
    EXPECT_NE(text.find(Expected().noSpace), std::wstring::npos) << U8(text);
    EXPECT_EQ(U8(ControlText(dialog, 1047)), U8(text.substr(0, text.find(L"\r\n"))));
    Screenshot(box, "disk-filled-" + UiLanguage());
    fs::remove(L"R:\\Filler.bin");
    Press(box, IDRETRY);
    WaitUntilGone(box);
    box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    EXPECT_EQ(ReadText(L"R:\\Tool\\Part39.dat"), std::string(5000, 'p'));
}

}  // namespace
