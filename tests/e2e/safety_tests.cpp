// Awkward but real input: names another writer's package may hold, typed
// destinations, product names with characters that folders cannot have, and
// a setup file that someone tries to swap while the dialog is open.
#include <shlobj.h>

#include "e2e_support.h"

namespace {

// Compares the setup's messages with the system's own error texts.
class Safety : public EndToEnd {
protected:
    // FormatMessageW fills a zeroed 512-character buffer, so a failed lookup yields an empty
    // string. Trailing CR and LF are stripped, because system messages end with a line break.
    std::wstring SystemText(DWORD code) {
        wchar_t text[512] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0x400, text, 512,
                       nullptr);
        std::wstring result = text;
        while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r')) result.pop_back();
        return result;
    }
    // Strips the same trailing line breaks from a box's text, so both sides are compared without
    // them.
    static std::wstring Trimmed(std::wstring text) {
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
        return text;
    }
};

// "Data\\CON" names a device rather than a file. The package is reported broken, the exit code is
// kExitFailed, and the destination is never created.
TEST_F(Safety, APackageWithADeviceNameIsBrokenAndWritesNothing) {
    fs::path destination = work_ / "Installed";
    fs::path setup = WriteRawSetup({{"FILE_ID.DIZ", "Norvalent Tool Version 3.1\r\n"},
                                    {"Tool.exe", "program"},
                                    {"Data\\CON", "where would this go?"}},
                                   "NS1");
    SetupRun run(setup.wstring());
    HWND box = run.WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), Expected().broken);
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitFailed);
    EXPECT_FALSE(fs::exists(destination));
}

// Another writer's package may name a file as the setup names its own side
// files: an install of it could write over them. Broken, as the check says,
// whether the user presses OK before the check ends or after.
TEST_F(Safety, APackageWithASetupOwnNameIsBrokenAndChangesNothing) {
    fs::path destination = work_ / "Qux";
    // A prior install with one file, so any change the broken package makes would show.
    fs::create_directories(destination);
    WriteText(destination / "App.exe", "old program");
    fs::path setup = WriteRawSetup({{"FILE_ID.DIZ", "Qux Version 1\r\n"},
                                    {"App.exe", "new program"},
                                    {"~nvsetup0.new", "planted"}},
                                   "NS9");
    // One run lets the check finish before anything is pressed, and the other presses OK as soon
    // as it is enabled. Both must end with the broken message and kExitFailed.
    for (bool hasty : {false, true}) {
        SCOPED_TRACE(hasty ? "OK pressed the moment it is usable" : "the check ended first");
        SetupRun run(setup.wstring());
        HWND box = nullptr;
        if (hasty) {
            // The check may end before the dialog shows: then its message is
            // the first window, and the dialog never shows.
            HWND dialog = run.WaitForDialogShown();
            // A window without the destination field (control 1032) is the message box itself.
            if (dialog && !GetDlgItem(dialog, 1032)) box = dialog;
            HWND ok = dialog && !box ? GetDlgItem(dialog, 99) : nullptr;
            if (ok) SetControlText(dialog, 1032, destination.wstring());
            // Polls every 1 ms, up to 5000 times, until OK is enabled. It stops if the button's
            // window is gone.
            for (int waited = 0; ok && waited < 5000 && IsWindow(ok) && !IsWindowEnabled(ok); ++waited) Sleep(1);
            if (ok && IsWindowEnabled(ok)) Press(dialog, 99);
        }
        if (!box) box = run.WaitForMessageBox();
        ASSERT_NE(box, nullptr);
        // Only the prefix is compared, since the message may carry more text after the broken
        // text.
        EXPECT_EQ(MessageBoxText(box).substr(0, wcslen(Expected().broken)), Expected().broken);
        Press(box, IDOK);
        EXPECT_EQ(run.WaitForExit(), kExitFailed);
    }
    EXPECT_EQ(ReadText(destination / "App.exe"), "old program");
    // After both runs the folder still holds exactly one entry, App.exe, with its old content.
    EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 1);
}

TEST_F(Safety, RelativeDestinationsAreRefusedAndTrailingSpacesDropped) {
    fs::path setup = MakeProduct("NS2");
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // A bare name, a root without a drive and a drive without a root are each refused with the
    // system's bad path name text, and the dialog stays usable after each refusal.
    for (const wchar_t* typed : {L"Tools", L"\\Tools", L"C:Tools"}) {
        SCOPED_TRACE(std::string(typed, typed + wcslen(typed)));
        SetControlText(dialog, 1032, typed);
        Press(dialog, 99);
        HWND box = run.WaitForMessageBox(10000);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(Trimmed(MessageBoxText(box)), SystemText(ERROR_BAD_PATHNAME));
        Press(box, IDOK);
        for (int waited = 0; waited < 3000 && IsWindow(box); waited += 50) Sleep(50);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 99))) << "the dialog stays for another try";
    }
    // None of the refused forms may have created a folder under system32.
    EXPECT_FALSE(fs::exists(L"C:\\windows\\system32\\Tools"));
    // "C:\Foo " is where Windows would put C:\Foo: the install goes there.
    std::wstring typed = work_.wstring() + L"\\Foo  ";
    // The text has two leading and two trailing spaces, yet the install must land in work_\Foo,
    // and the remembered path must be work_\Foo too.
    SetControlText(dialog, 1032, L"  " + typed);
    Press(dialog, 99);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    EXPECT_EQ(ReadText(work_ / "Foo" / "Tool.exe"), "64-bit program");
    wchar_t remembered[1024] = {};
    DWORD bytes = sizeof remembered;
    // When the read fails, remembered stays zeroed and the comparison below fails.
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Norvalent", L"NS2", RRF_RT_REG_SZ, nullptr, remembered, &bytes);
    EXPECT_EQ(std::wstring(remembered), (work_ / "Foo").wstring()) << "the full path, as installed";
}

TEST_F(Safety, AProductNameWithASlashMakesOneProgramGroup) {
    fs::path destination = work_ / "Tcp Monitor";
    fs::path setup = Pack({{"64/TcpMon.exe", "monitor"}, {"64/UnInst.exe", "uninstaller"},
                           {"FILE_ID.DIZ", "TCP/IP Monitor Version 2\r\nfor 64 bit Windows\r\n"}},
                          "NS3", "TcpMon.exe");
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // The default destination is Program Files plus the name with the slash turned into an
    // underscore.
    EXPECT_EQ(ControlText(dialog, 1032), std::wstring(Environment(L"ProgramFiles")) + L"\\TCP_IP Monitor");
    SetControlText(dialog, 1032, destination.wstring());
    Press(dialog, 99);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), std::wstring(L"TCP/IP Monitor") + Expected().installed) << "shown as written";
    Press(box, IDOK);
    EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    EXPECT_TRUE(fs::exists(programs + L"\\TCP_IP Monitor\\TCP_IP Monitor.lnk"));
    EXPECT_TRUE(fs::exists(programs + L"\\TCP_IP Monitor\\Uninstall.lnk"));
    EXPECT_FALSE(fs::exists(programs + L"\\TCP")) << "no folder per part of the name";
    EXPECT_TRUE(fs::exists(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\TCP_IP Monitor.lnk"));
    // The uninstall key keeps the slash, because registry key names may contain one.
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TCP/IP Monitor", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS)
        << "a slash is no separator in a key name";
    wchar_t command[1024] = {};
    DWORD bytes = sizeof command;
    RegQueryValueExW(key, L"UninstallString", nullptr, nullptr, reinterpret_cast<BYTE*>(command), &bytes);
    RegCloseKey(key);
    // The key is deleted right after it is read, before the expectations below.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TCP/IP Monitor");
    EXPECT_EQ(std::wstring(command), L"\"" + destination.wstring() + L"\\UnInst.exe\"") << "quoted: the path has a space";
    // The error_code overloads keep cleanup from throwing when a shortcut is already gone.
    std::error_code ec;
    fs::remove_all(programs + L"\\TCP_IP Monitor", ec);
    fs::remove(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\TCP_IP Monitor.lnk", ec);
}

TEST_F(Safety, TheSetupFileCannotBeSwappedWhileTheDialogIsOpen) {
    fs::path setup = MakeProduct("NS4");
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    fs::path moved = work_ / "Moved.exe";
    // The running setup holds its own file open, so a move fails with a sharing violation, and an
    // open for writing fails even when it offers to share read and write. Once the setup has
    // ended, the move succeeds.
    EXPECT_FALSE(MoveFileW(setup.c_str(), moved.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE writer = CreateFileW(setup.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "nobody may write it either";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
    EXPECT_TRUE(MoveFileW(setup.c_str(), moved.c_str())) << "free again once the setup has ended";
}

}  // namespace
