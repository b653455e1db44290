// Installs that go wrong, through the real setup.exe under Wine: whatever
// happens, the folder holds the old version or the new one, whole.
//   - the setup killed (TerminateProcess, as a crash or the task manager)
//     at four points of an upgrade: the next start of the setup restores
//     one whole version before its dialog is ready, and says so;
//   - a file of the product held open by another program (this test, with
//     no sharing): the message names it, Cancel gives back the old version
//     exactly, Retry once it is free completes the new one;
//   - Cancel in the middle of a large upgrade: the old version exactly;
//   - a new install that runs out of space on a small RAM drive (a tmpfs
//     mounted as root and given to Wine as drive R:, filled by the test
//     after OK): nothing is left. Where
//     the machine does not allow mount, the test says so and is skipped; the
//     native sweep's fault injection (tests/unit/install_transaction_test.cpp)
//     covers the same ground.
#include "e2e_support.h"

#include <commctrl.h>

#include <random>

namespace {

struct FileFacts {
    std::string content;
    uint64_t lastWrite;
    DWORD attributes;
    bool operator==(const FileFacts& o) const {
        return content == o.content && lastWrite == o.lastWrite && attributes == o.attributes;
    }
};

// The folder as the user could tell it apart: names as spelled, bytes,
// times and attributes.
std::map<std::wstring, FileFacts> Snapshot(const fs::path& folder) {
    std::map<std::wstring, FileFacts> files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        uint64_t time = (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime;
        files[name] = FileFacts{ReadText(folder / name), time, found.dwFileAttributes};
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

std::string Names(const std::map<std::wstring, FileFacts>& files) {
    std::string text;
    for (const auto& file : files) text += fs::path(file.first).u8string() + " ";
    return text;
}

class Rollback : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        destination_ = work_ / "Tool";
    }

    std::map<std::string, std::string> Version(const std::string& version, const std::string& data = "") {
        std::map<std::string, std::string> files = {
            {"64/NTool.exe", "program " + version},
            {"64/UnInst.exe", "uninstaller " + version},
            {"FILE_ID.DIZ", "Norvalent Tool Version " + version + "\r\nfor 64 bit Windows\r\n"},
            {"Tool_US.LNG", "Language=English\r\n"},
            {"Tool_IT.LNG", "Language=Italiano " + version + "\r\n"},
            {"ReadMe.txt", "read me " + version}};
        if (!data.empty()) files["64/Data.bin"] = data;
        return files;
    }

    // Version 1, installed as a user would, with a read-only file of the
    // user's own beside it.
    void InstallFirstVersion() {
        SetupRun run(Pack(Version("1"), "NR1", "NTool.exe").wstring());
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        SetControlText(dialog, 1032, destination_.wstring());
        Press(dialog, 99);
        HWND box = run.WaitForMessageBox(30000);
        ASSERT_NE(box, nullptr);
        Press(box, IDOK);
        ASSERT_EQ(run.WaitForExit(), kExitInstalled);
        WriteText(destination_ / "Notes.txt", "the user's");
        SetFileAttributesW((destination_ / "Notes.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        ASSERT_EQ(ReadText(destination_ / "NTool.exe"), "program 1");
    }

    // Starts a setup, sets the destination and presses OK.
    HWND StartInstall(SetupRun& run) {
        HWND dialog = run.WaitForDialog(60000);
        if (!dialog) return nullptr;
        SetControlText(dialog, 1032, destination_.wstring());
        Press(dialog, 99);
        return dialog;
    }

    fs::path destination_;
};

TEST_F(Rollback, AFileInUseIsNamedCancelGivesBackTheOldVersionAndRetryCompletesTheNew) {
    InstallFirstVersion();
    auto before = Snapshot(destination_);
    fs::path held = destination_ / "NTool.exe";
    auto hold = [&] { return CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); };
    HANDLE holder = hold();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    SetupRun run(Pack(Version("2"), "NR1", "NTool.exe").wstring());
    HWND dialog = StartInstall(run);
    ASSERT_NE(dialog, nullptr);
    std::wstring title = WindowText(dialog);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    Screenshot(box, "file-in-use-" + UiLanguage());
    EXPECT_EQ(MessageBoxText(box), held.wstring() + L"\r\n\r\n" + Expected().fileInUse);
    EXPECT_EQ(WindowText(box), title) << "captioned with the setup's title";
    EXPECT_NE(GetDlgItem(box, IDRETRY), nullptr);
    EXPECT_NE(GetDlgItem(box, IDCANCEL), nullptr);
    Press(box, IDCANCEL);
    WaitUntilGone(box);
    for (int waited = 0; waited < 10000 && !IsWindowEnabled(GetDlgItem(dialog, 99)); waited += 50) Sleep(50);
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 99))) << "back to the choices";
    EXPECT_EQ(run.WaitForMessageBox(1000), nullptr) << "Cancel says nothing more";
    CloseHandle(holder);
    EXPECT_TRUE(Snapshot(destination_) == before) << Names(Snapshot(destination_));

    // Again; the program lets the file go while the question is open.
    holder = hold();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Press(dialog, 99);
    box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), held.wstring() + L"\r\n\r\n" + Expected().fileInUse);
    CloseHandle(holder);
    Press(box, IDRETRY);
    WaitUntilGone(box);
    box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    EXPECT_EQ(ReadText(held), "program 2");
    EXPECT_EQ(ReadText(destination_ / "ReadMe.txt"), "read me 2");
    EXPECT_EQ(ReadText(destination_ / "Notes.txt"), "the user's");
    for (const auto& file : Snapshot(destination_))
        EXPECT_NE(file.first.rfind(L"~nvsetup", 0), 0u) << "no file of the install's own is left";
}

TEST_F(Rollback, CancelInTheMiddleOfALargeUpgradeGivesBackTheOldVersion) {
    InstallFirstVersion();
    auto before = Snapshot(destination_);
    SetupRun run(Pack(Version("2", Noise(24 << 20, 11)), "NR1", "NTool.exe", "", 0).wstring());
    HWND dialog = StartInstall(run);
    ASSERT_NE(dialog, nullptr);
    HWND bar = GetDlgItem(dialog, 1048);
    for (int waited = 0; waited < 30000 && Ask(bar, PBM_GETPOS) == 0; waited += 5) Sleep(5);
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDCANCEL))) << "Cancel stays usable while files are written";
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    Screenshot(box, "stop-" + UiLanguage());
    ASSERT_EQ(MessageBoxText(box), Expected().stopUpgrade) << "asked before the install had finished";
    Press(box, IDYES);
    WaitUntilGone(box);
    HWND more = run.WaitForMessageBox(2000);
    EXPECT_EQ(more, nullptr) << "a stop says nothing more: " << fs::path(more ? MessageBoxText(more) : L"").u8string();
    EXPECT_EQ(run.WaitForExit(60000), kExitUserEnded) << "a stop ends the setup";
    auto after = Snapshot(destination_);
    EXPECT_TRUE(after == before) << Names(after) << " against " << Names(before);
}

// A RAM drive that another program fills after OK, while the setup waits
// for the product to close: the files fitted when OK measured them, and
// the drive runs out half-way. Cancel leaves nothing, and says so.
TEST_F(Rollback, ANewInstallThatRunsOutOfSpaceLeavesNothing) {
    std::string why = MountRamDrive(1024);
    if (!why.empty()) GTEST_SKIP() << "no RAM drive here (mount needs root): " << why;
    std::map<std::string, std::string> files = Version("1");
    for (int i = 0; i < 40; ++i) files["64/Part" + std::to_string(i) + ".dat"] = std::string(5000, 'p');
    fs::path setup = Pack(files, "NR2", "NTool.exe", kProductClass);
    destination_ = L"R:\\Tool\\Sub";
    StandIn product(work_ / "product.log", "prompt");
    ASSERT_TRUE(product.ready());
    SetupRun run(setup.wstring());
    HWND dialog = StartInstall(run);
    ASSERT_NE(dialog, nullptr);
    for (int waited = 0; waited < 10000 && product.Log().empty(); waited += 50) Sleep(50);
    ASSERT_TRUE(FillRamDrive(48 * 1024));
    product.Kill();
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    std::wstring text = MessageBoxText(box);
    Screenshot(box, "disk-full-" + UiLanguage());
    EXPECT_EQ(text.rfind(L"R:\\Tool\\Sub\\", 0), 0u) << "the file is named: " << fs::path(text).u8string();
    Press(box, IDCANCEL);
    for (int waited = 0; waited < 10000 && !IsWindowEnabled(GetDlgItem(dialog, 99)); waited += 50) Sleep(50);
    EXPECT_FALSE(fs::exists(L"R:\\Tool")) << "the folders the install made are gone with its files";
    EXPECT_EQ(ControlText(dialog, 1047), Expected().nothingInstalled);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

// The setup killed at four points of an upgrade; the next start of the
// same setup finds the journal through its pointer and, before its dialog
// is ready, gives back version 1 (killed before the commit) or completes
// version 2 (killed after it), and says which on its status line.
class Kill : public Rollback {
protected:
    bool JournalExists() const { return !JournalOf("NR1").empty(); }

    // Kept under a name of its own: the next Pack writes the same file.
    fs::path SecondVersion() {
        fs::path packed = Pack(Version("2", Noise(24 << 20, 13)), "NR1", "NTool.exe", "", 0);
        fs::path kept = work_ / "Version2.exe";
        fs::copy_file(packed, kept, fs::copy_options::overwrite_existing);
        return kept;
    }

    // Waits until the condition holds, checking every few milliseconds.
    template <typename Condition>
    bool Until(Condition condition, int milliseconds = 60000) {
        for (int waited = 0; waited < milliseconds; waited += 2) {
            if (condition()) return true;
            Sleep(2);
        }
        return false;
    }

    // The next start: its dialog is ready only once the recovery is done.
    void NextStart(const fs::path& setup, const wchar_t* said) {
        SetupRun run(setup.wstring());
        HWND dialog = run.WaitForDialog(60000);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(ControlText(dialog, 1047), said);
        EXPECT_FALSE(JournalExists()) << "the journal is gone";
        Screenshot(dialog, "recovered-" + UiLanguage());
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
        HKEY key;
        wchar_t folder[1024];
        DWORD bytes = sizeof folder;
        bool pointer = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Norvalent\\Setup\\Journals", 0, KEY_READ, &key) ==
                       ERROR_SUCCESS;
        if (pointer) {
            pointer = RegQueryValueExW(key, L"NR1", nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &bytes) ==
                      ERROR_SUCCESS;
            RegCloseKey(key);
        }
        EXPECT_FALSE(pointer) << "the pointer to the journal is gone";
    }

    // Version 2 whole: its files with their contents, and the user's.
    void ExpectSecondVersion() {
        auto files = Snapshot(destination_);
        std::vector<std::wstring> names;
        for (const auto& file : files) names.push_back(file.first);
        EXPECT_EQ(names, (std::vector<std::wstring>{L"Data.bin", L"FILE_ID.DIZ", L"NTool.exe", L"Notes.txt",
                                                   L"ReadMe.txt", L"Tool_IT.LNG", L"Tool_US.LNG", L"UnInst.exe"}));
        EXPECT_EQ(files[L"NTool.exe"].content, "program 2");
        EXPECT_EQ(files[L"ReadMe.txt"].content, "read me 2");
        EXPECT_EQ(files[L"Data.bin"].content.size(), 24u << 20);
        EXPECT_EQ(files[L"Notes.txt"].content, "the user's");
    }
};

TEST_F(Kill, BeforeItsFirstWriteAndInTheMiddleOfAFileTheNextStartGivesBackTheOldVersion) {
    InstallFirstVersion();
    auto before = Snapshot(destination_);
    fs::path setup = SecondVersion();
    struct Point {
        const char* what;
        bool inFile;
    } points[] = {{"before its first write", false}, {"in the middle of a file", true}};
    for (const Point& point : points) {
        SCOPED_TRACE(point.what);
        {
            SetupRun run(setup.wstring());
            ASSERT_NE(StartInstall(run), nullptr);
            fs::path big = destination_ / "Data.bin";
            bool reached = point.inFile ? Until([&] {
                std::error_code ec;
                auto size = fs::file_size(big, ec);
                return !ec && size > 0 && size < (24u << 20);
            })
                                        : Until([&] { return JournalExists(); });
            ASSERT_TRUE(reached);
            run.Kill();
        }
        EXPECT_TRUE(JournalExists()) << "the journal outlives the kill";
        NextStart(setup, Expected().recoveredBack);
        auto after = Snapshot(destination_);
        EXPECT_TRUE(after == before) << Names(after) << " against " << Names(before);
    }
}

TEST_F(Kill, BetweenTheCommitsRenamesAndAfterItTheNextStartCompletesTheNewVersion) {
    fs::path setup = SecondVersion();
    struct Point {
        const char* what;
        bool betweenRenames;
    } points[] = {{"between two renames of the commit", true}, {"after the commit", false}};
    for (const Point& point : points) {
        SCOPED_TRACE(point.what);
        std::error_code ec;
        fs::remove_all(destination_, ec);
        InstallFirstVersion();
        HANDLE holder = INVALID_HANDLE_VALUE;
        {
            // A file held open stops the commit at its rename, with a question;
            // the files before it have been renamed already.
            if (point.betweenRenames)
                holder = CreateFileW((destination_ / "UnInst.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
            SetupRun run(setup.wstring());
            ASSERT_NE(StartInstall(run), nullptr);
            HWND box = run.WaitForMessageBox(120000);
            ASSERT_NE(box, nullptr);
            if (point.betweenRenames) {
                EXPECT_NE(MessageBoxText(box).find(Expected().fileInUse), std::wstring::npos);
            } else {
                EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
            }
            run.Kill();
        }
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        EXPECT_TRUE(JournalExists()) << "the journal outlives the kill";
        NextStart(setup, Expected().recoveredForward);
        ExpectSecondVersion();
        for (const auto& file : Snapshot(destination_))
            EXPECT_NE(file.first.rfind(L"~nvsetup", 0), 0u) << "no file of the install's own is left";
    }
}

// Killed between two renames of the commit, and the old program still holds
// its file at the next start: that start does what it can, keeps the
// journal and its pointer, and names the file on its status line; the start
// after the program has ended completes the new version.
TEST_F(Kill, AFileStillHeldAtTheNextStartIsNamedAndTheStartAfterCompletes) {
    InstallFirstVersion();
    fs::path setup = SecondVersion();
    fs::path held = destination_ / "UnInst.exe";
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    {
        SetupRun run(setup.wstring());
        ASSERT_NE(StartInstall(run), nullptr);
        HWND box = run.WaitForMessageBox(120000);
        ASSERT_NE(box, nullptr);
        EXPECT_NE(MessageBoxText(box).find(Expected().fileInUse), std::wstring::npos);
        run.Kill();
    }
    {
        SetupRun run(setup.wstring());
        HWND dialog = run.WaitForDialog(60000);
        ASSERT_NE(dialog, nullptr);
        std::wstring status = ControlText(dialog, 1047);
        EXPECT_EQ(status, Filled(Expected().recoveryLeft, held.wstring())) << fs::path(status).u8string();
        Screenshot(dialog, "recovery-left-" + UiLanguage());
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
    }
    EXPECT_TRUE(JournalExists()) << "the journal stays for the next start";
    CloseHandle(holder);
    NextStart(setup, Expected().recoveredForward);
    ExpectSecondVersion();
}

}  // namespace

namespace {

// The setup runs elevated, often into a folder every account can write: what
// another account plants there, and a second setup started meanwhile, must
// not steer it.
class Elevated : public Rollback {};

TEST_F(Elevated, ASecondSetupStartedMeanwhileSaysSoAndChangesNothing) {
    fs::path setup = Pack(Version("1"), "NR1", "NTool.exe");
    SetupRun first(setup.wstring());
    HWND dialog = first.WaitForDialog(60000);
    ASSERT_NE(dialog, nullptr);
    std::error_code ec;
    fs::create_directories(JournalFolder(), ec);
    WriteText(JournalFolder() / "NR1-00000000.journal", "another install's journal");
    {
        SetupRun second(setup.wstring());
        HWND box = second.WaitForMessageBox(30000);
        ASSERT_NE(box, nullptr);
        Screenshot(box, "another-setup-" + UiLanguage());
        EXPECT_EQ(MessageBoxText(box),
                  L"Another setup is running. Please wait until it has finished, then start this one again.");
        Press(box, IDOK);
        EXPECT_EQ(second.WaitForExit(), kExitAnotherSetup);
    }
    EXPECT_EQ(ReadText(JournalFolder() / "NR1-00000000.journal"), "another install's journal");
    fs::remove(JournalFolder() / "NR1-00000000.journal", ec);
    SetControlText(dialog, 1032, destination_.wstring());
    Press(dialog, 99);
    HWND box = first.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    Press(box, IDOK);
    EXPECT_EQ(first.WaitForExit(), kExitInstalled) << "the first completes";
    EXPECT_EQ(ReadText(destination_ / "NTool.exe"), "program 1");
}

// Wine builds a folder's access list from its Unix mode: "others may write"
// is the one change a test can make that the setup must see.
TEST_F(Elevated, AJournalFolderOthersMayWriteIsRefused) {
    std::error_code ec;
    fs::create_directories(JournalFolder(), ec);
    std::string folder = UnixPath(JournalFolder().wstring());
    RunUnix("chmod o+w '" + folder + "'");
    struct Restore {
        std::string folder;
        ~Restore() { RunUnix("chmod o-w '" + folder + "'"); }
    } restore{folder};
    SetupRun run(Pack(Version("1"), "NR1", "NTool.exe").wstring());
    HWND dialog = StartInstall(run);
    ASSERT_NE(dialog, nullptr);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box),
              L"Setup cannot install safely: other users can change " + JournalFolder().wstring() + L".");
    Press(box, IDOK);
    WaitUntilGone(box);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 99))) << "back to the choices";
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
    EXPECT_FALSE(fs::exists(destination_)) << "nothing was installed";
}

// The setup holds the destination from OK's checks to the end, and each
// side folder from its making: while an upgrade of a few thousand files
// runs, another Windows process (this one) cannot rename either away.
// Wine lets the destination's parent be renamed (Windows does not, while a
// folder below it is open): renamed back at once, it costs the install a
// Retry at most. A link in place of the destination at OK is not taken, and
// what it leads to is not touched.
TEST_F(Elevated, TheDestinationAndItsSideFoldersStayAtTheirNamesWhileTheSetupRuns) {
    destination_ = work_ / "Parent" / "Tool";
    std::wstring mksetup = Environment(L"NATIVE_MKSETUP");
    if (mksetup.empty() || UnixPath(L"C:\\").empty()) GTEST_SKIP() << "no native mksetup to pack with (NATIVE_MKSETUP)";
    // Made and packed on the Unix side, where thousands of files take a
    // moment: the old version as an earlier install left it, and a package
    // that replaces every one of its names.
    fs::create_directories(work_ / "many" / "64");
    fs::create_directories(destination_);
    std::string product = UnixPath((work_ / "many").wstring()), old = UnixPath(destination_.wstring());
    fs::path setupFile = work_ / "ManySetup.exe";
    std::string packed = RunUnix(
        "cd '" + product +
        "' && for i in $(seq 0 1999); do printf 'data 2' > Data$i.txt; printf 'data 1' > '" + old +
        "'/Data$i.txt; done && printf 'program 2' > 64/NTool.exe && printf 'Norvalent Tool Version 2' > FILE_ID.DIZ && '" +
        std::string(mksetup.begin(), mksetup.end()) + "' pack --stub '" + UnixPath(stub_) +
        "' --product-code NR1 --main-program NTool.exe --date 2026-12-11 -o '" + UnixPath(work_.wstring()) +
        "/ManySetup.exe' . && echo packed");
    ASSERT_NE(packed.find("packed\n"), std::string::npos) << packed;
    fs::path parent = destination_.parent_path(), moved = work_ / "Moved";
    SetupRun run(setupFile.wstring());
    ASSERT_NE(StartInstall(run), nullptr);
    // The first side folder, made once the first new version is planned.
    fs::path side = destination_ / "~nvsetup0.dir";
    for (int waited = 0; waited < 60000 && GetFileAttributesW(side.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited) Sleep(1);
    ASSERT_NE(GetFileAttributesW(side.c_str()), INVALID_FILE_ATTRIBUTES) << "the upgrade made no side folder";
    bool sideMoved = MoveFileExW(side.c_str(), (work_ / "Side").c_str(), 0);
    DWORD sideError = GetLastError();
    bool destinationMoved = MoveFileExW(destination_.c_str(), moved.c_str(), 0);
    DWORD destinationError = GetLastError();
    bool parentMoved = MoveFileExW(parent.c_str(), moved.c_str(), 0);
    if (parentMoved) MoveFileExW(moved.c_str(), parent.c_str(), 0);
    if (sideMoved) MoveFileExW((work_ / "Side").c_str(), side.c_str(), 0);
    if (destinationMoved) MoveFileExW(moved.c_str(), destination_.c_str(), 0);
    EXPECT_FALSE(sideMoved) << "a held side folder was renamed";
    EXPECT_EQ(sideError, DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(destinationMoved) << "the held destination was renamed";
    EXPECT_EQ(destinationError, DWORD{ERROR_SHARING_VIOLATION});
    printf("[ parent   ] Wine %s the destination's parent be renamed while the setup holds the destination\n",
           parentMoved ? "lets" : "does not let");
    fflush(stdout);
    // The parent's rename may have met a step of the install: Retry.
    HWND box = nullptr;
    for (int tries = 0; tries < 3; ++tries) {
        box = run.WaitForMessageBox(120000);
        ASSERT_NE(box, nullptr);
        if (MessageBoxText(box) == std::wstring(L"Norvalent Tool") + Expected().installed) break;
        Press(box, IDRETRY);
        WaitUntilGone(box);
    }
    EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    auto now = Snapshot(destination_);
    EXPECT_EQ(now.size(), 2002u) << Names(now);
    for (const auto& file : now) EXPECT_NE(file.second.content.find(" 2"), std::string::npos) << file.first;

    // A Unix link in the destination's place: OK does not take it.
    fs::path victim = work_ / "Victim";
    fs::create_directories(victim);
    WriteText(victim / "NTool.exe", "victim");
    fs::path linked = work_ / "Linked";
    RunUnix("ln -s '" + UnixPath(victim.wstring()) + "' '" + UnixPath(work_.wstring()) + "/Linked'");
    destination_ = linked;
    SetupRun third(Pack(Version("3"), "NR1", "NTool.exe").wstring());
    HWND dialog = StartInstall(third);
    ASSERT_NE(dialog, nullptr);
    box = third.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), L"Setup cannot install safely: other users can change " + linked.wstring() + L".");
    Press(box, IDOK);
    WaitUntilGone(box);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(third.WaitForExit(), kExitUserEnded);
    EXPECT_EQ(RunUnix("ls -A '" + UnixPath(victim.wstring()) + "'"), "NTool.exe\n");
    EXPECT_EQ(ReadText(victim / "NTool.exe"), "victim");
    // Thousands of files go faster on the Unix side than one by one through
    // Wine, and a link whose folder is gone would hold Wine's removal up.
    RunUnix("rm -rf '" + product + "' '" + UnixPath(parent.wstring()) + "' '" + UnixPath(linked.wstring()) + "'");
}

// Another account's links (Unix symbolic links, which Wine follows) under
// the names the setup makes for itself, and a journal in the folder as an
// older build kept it: the upgrade completes around them. A link in place
// of a product's file is refused by name, and Cancel leaves the folder as
// it was. What the links lead to is untouched, bytes and mode.
TEST_F(Elevated, WhatAnotherAccountPlantsInTheFolderIsNeitherReadNorFollowed) {
    InstallFirstVersion();
    fs::path outside = work_ / "outside";
    fs::create_directories(outside);
    WriteText(outside / "victim.txt", "victim");
    std::string victim = UnixPath((outside / "victim.txt").wstring());
    std::string folder = UnixPath(destination_.wstring());
    std::string plant = "chmod 444 '" + victim + "'";
    for (const char* name : {"~nvsetup0.new", "~nvsetup0.old", "~nvsetup1.new", "~nvsetup1.old", "~nvsetup1.tmp",
                             "~nvsetup2.tmp", "~nvsetup3.tmp", "~nvsetup4.tmp", "~nvsetup5.tmp", "~nvsetup6.tmp"})
        plant += " && ln -s '" + victim + "' '" + folder + "/" + name + "'";
    // And a link to a folder of its own at the name of the first side folder.
    plant += " && ln -s '" + UnixPath(outside.wstring()) + "' '" + folder + "/~nvsetup0.dir'";
    RunUnix(plant);
    const std::string mode = "444\n";
    ASSERT_EQ(RunUnix("stat -c %a '" + victim + "'"), mode);
    // The journal as the landed build wrote it.
    WriteText(destination_ / "~nvsetup.journal", std::string("NVJ1P") + std::string(64, 'x'));
    {
        SetupRun run(Pack(Version("2"), "NR1", "NTool.exe").wstring());
        ASSERT_NE(StartInstall(run), nullptr);
        HWND box = run.WaitForMessageBox(60000);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
        Press(box, IDOK);
        EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    }
    EXPECT_EQ(ReadText(outside / "victim.txt"), "victim") << "written through a link";
    EXPECT_EQ(RunUnix("stat -c %a '" + victim + "'"), mode) << "its mode changed through a link";
    EXPECT_EQ(RunUnix("ls -A '" + UnixPath(outside.wstring()) + "'"), "victim.txt\n") << "nothing made through a link";
    EXPECT_EQ(ReadText(destination_ / "ReadMe.txt"), "read me 2");
    EXPECT_EQ(ReadText(destination_ / "Notes.txt"), "the user's");
    EXPECT_TRUE(fs::exists(destination_ / "~nvsetup.journal")) << "never read, never acted on";

    RunUnix("rm '" + folder + "/ReadMe.txt' && ln -s '" + victim + "' '" + folder + "/ReadMe.txt'");
    auto before = Snapshot(destination_);
    SetupRun run(Pack(Version("3"), "NR1", "NTool.exe").wstring());
    HWND dialog = StartInstall(run);
    ASSERT_NE(dialog, nullptr);
    HWND box = run.WaitForMessageBox(60000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box).rfind((destination_ / "ReadMe.txt").wstring() + L"\r\n", 0), 0u)
        << "the link is named";
    Press(box, IDCANCEL);
    WaitUntilGone(box);
    for (int waited = 0; waited < 10000 && !IsWindowEnabled(GetDlgItem(dialog, 99)); waited += 50) Sleep(50);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
    EXPECT_TRUE(Snapshot(destination_) == before) << Names(Snapshot(destination_));
    EXPECT_EQ(ReadText(destination_ / "NTool.exe"), "program 2");
    EXPECT_EQ(ReadText(outside / "victim.txt"), "victim") << "written through a link";
    EXPECT_EQ(RunUnix("stat -c %a '" + victim + "'"), mode) << "its mode changed through a link";
}

}  // namespace
