// A package large enough to take a while: the dialog shows before the check
// ends and OK is usable before it ends too; the install shows progress on a
// window that keeps taking input, asks whether to stop when Cancel or the
// close box is pressed (and goes on after No), and keeps the success box for
// the user.
#include "e2e_support.h"

#include <commctrl.h>

#include <map>
#include <random>

namespace {

void PressEnter() {
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

class Responsiveness : public EndToEnd {
protected:
    // A package whose check takes a while; its head (the 64 folder's small
    // program, the description, the language) comes first, as packed.
    fs::path LargeSetup() {
        return Pack({{"64/NTool.exe", "64-bit program"},
                     {"64/Data.bin", Noise(24 << 20, 7)},
                     {"FILE_ID.DIZ", "Norvalent Tool Version 3.1\r\nfor 64 bit Windows\r\n"},
                     {"Tool_US.LNG", "Language=English\r\n"}},
                    "NL1", "NTool.exe", "", 0);
    }

    // OK as a user watching for it sees it: true once it can be pressed.
    static bool WaitForOk(HWND dialog, int milliseconds) {
        HWND ok = GetDlgItem(dialog, 99);
        for (int waited = 0; waited < milliseconds && !IsWindowEnabled(ok); waited += 5) Sleep(5);
        return IsWindowEnabled(ok) != FALSE;
    }

    static std::map<std::string, std::string> Files(const fs::path& folder) {
        std::map<std::string, std::string> files;
        if (!fs::exists(folder)) return files;
        for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = ReadText(entry.path());
        return files;
    }
};

// A user who reads the dialog first: OK is usable as soon as the head of
// the package has been read, while the check goes on with its progress on
// the status line.
TEST_F(Responsiveness, OkIsUsableWhileTheCheckGoesOn) {
    fs::path setup = LargeSetup();
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialogShown();
    ASSERT_NE(dialog, nullptr);
    for (int waited = 0; waited < 5000 && WindowText(dialog) == Expected().title; waited += 20) Sleep(20);
    EXPECT_EQ(WindowText(dialog), std::wstring(Expected().title) + L" Norvalent Tool 3.1");
    ASSERT_TRUE(WaitForOk(dialog, 5000)) << "OK is usable once the package's head is known";
    HWND bar = GetDlgItem(dialog, 1048);
    for (int waited = 0; waited < 5000 && !IsWindowVisible(bar); waited += 20) Sleep(20);
    EXPECT_TRUE(IsWindowVisible(bar)) << "a check that takes more than a moment shows its progress";
    EXPECT_EQ(ControlText(dialog, 1047), Expected().checking);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 99))) << "and OK stays usable meanwhile";
    Screenshot(dialog, "checking-" + UiLanguage());
    // Once the check has ended, its progress goes.
    for (int waited = 0; waited < 60000 && IsWindowVisible(bar); waited += 20) Sleep(20);
    EXPECT_FALSE(IsWindowVisible(bar));
    EXPECT_EQ(ControlText(dialog, 1047), L"");
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

// The hasty user presses OK the moment it can be pressed: the install
// writes while the check finishes, with one bar for the whole wait that
// never goes back, a Cancel that asks, and the success box at the end.
TEST_F(Responsiveness, OkPressedTheMomentItIsUsableInstallsWithProgress) {
    fs::path setup = LargeSetup();
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialogShown();
    ASSERT_NE(dialog, nullptr);
    fs::path destination = work_ / "Large";
    SetControlText(dialog, 1032, destination.wstring());
    ASSERT_TRUE(WaitForOk(dialog, 5000));
    Press(dialog, 99);
    HWND bar = GetDlgItem(dialog, 1048);
    std::vector<LRESULT> positions;
    HWND box = nullptr;
    bool lostPatience = false;
    for (int waited = 0; waited < 60000 && !box; waited += 20) {
        LRESULT position = Ask(bar, PBM_GETPOS);
        if (positions.empty() || positions.back() != position) positions.push_back(position);
        if (position > 0 && position < 500 && !lostPatience) {
            // A user who lost patience: Cancel and the close box ask once,
            // and Enter answers the question with its default, No.
            lostPatience = true;
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        box = run.WaitForMessageBox(20);
        // Unless the install ended first, the question comes.
        if (box && MessageBoxText(box) == Expected().stopInstall) {
            PressEnter();
            for (int gone = 0; gone < 5000 && IsWindow(box); gone += 20) Sleep(20);
            box = nullptr;
        }
    }
    ASSERT_NE(box, nullptr) << "no message after OK";
    EXPECT_GE(positions.size(), 3u) << "the progress bar moved through the install";
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "the bar never goes back";
    Sleep(1000);
    EXPECT_TRUE(IsWindow(box)) << "the success box stays until the user answers it";
    EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    EXPECT_EQ(fs::file_size(destination / "Data.bin"), 24u << 20);
    EXPECT_EQ(ReadText(destination / "NTool.exe"), "64-bit program");
}

// The same hurry with a package damaged near its end: the check finds it
// after OK, the install is rolled back to the old version exactly, and the
// setup says the file is broken, that nothing was changed, and ends.
TEST_F(Responsiveness, ADamagedPackageFoundAfterOkGivesBackTheOldVersion) {
    std::string bytes = ReadText(LargeSetup());
    bytes[bytes.size() - 4096] = static_cast<char>(bytes[bytes.size() - 4096] ^ 0x55);
    fs::path setup = work_ / "Damaged Setup.exe";
    WriteText(setup, bytes);
    fs::path destination = work_ / "Installed";
    fs::create_directories(destination);
    WriteText(destination / "NTool.exe", "version 3.0");
    WriteText(destination / "Notes.txt", "the user's");
    std::map<std::string, std::string> old = Files(destination);
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialogShown();
    ASSERT_NE(dialog, nullptr);
    SetControlText(dialog, 1032, destination.wstring());
    ASSERT_TRUE(WaitForOk(dialog, 5000));
    Press(dialog, 99);
    HWND box = run.WaitForMessageBox(60000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), std::wstring(Expected().broken) + L"\r\n\r\n" + Expected().nothingChanged);
    EXPECT_EQ(WindowText(box), L"Damaged Setup.exe");
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitFailed);
    EXPECT_EQ(Files(destination), old) << "nothing of the package stays";
}

}  // namespace
