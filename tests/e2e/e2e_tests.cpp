// End to end: real setup files, made by the packer from small packages, run
// as a user would run them, under the UI language of the test run.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive_writer.h"
#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

TEST_F(EndToEnd, TheDialogShowsThePackage) {
    fs::path setup = MakeProduct("NT1");
    SetupRun run(setup.wstring());
    ASSERT_TRUE(run.started());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr) << "the setup dialog did not appear";
    const Texts& t = Expected();
    // The title is the run's localized title text, a space, then the product name with its
    // version; Expected() follows the UI language, so the same assertions hold in each language
    // the suite runs under.
    EXPECT_EQ(WindowText(dialog), std::wstring(t.title) + L" Norvalent Tool 3.1");
    EXPECT_EQ(ControlText(dialog, 1001), L"Norvalent Tool 3.1");
    EXPECT_EQ(ControlText(dialog, 1002), L"32/64 bit ");
    EXPECT_EQ(ControlText(dialog, 2), t.cancel);
    EXPECT_EQ(ControlText(dialog, 1031), t.destination);
    EXPECT_EQ(ControlText(dialog, 1041), t.group);
    // A new product with no remembered folder is proposed a folder named after it directly under
    // Program Files.
    EXPECT_EQ(ControlText(dialog, 1032), ProgramFiles() + L"\\Norvalent Tool");
    EXPECT_TRUE(IsChecked(dialog, 1041));
    EXPECT_TRUE(IsChecked(dialog, 1042));
    // ListItems reads the list of another process, so it needs the setup's process id as well as
    // the dialog.
    std::vector<ListItem> items = ListItems(dialog, 1010, run.processId());
    std::vector<std::wstring> names;
    for (const ListItem& item : items) {
        names.push_back(item.text);
        // With no existing installation, no language can be missing, so every item must start
        // checked.
        EXPECT_TRUE(item.checked) << "every language of a new installation is checked";
    }
    std::vector<std::wstring> expected = {t.english, L"Fran\u00e7ais", t.german, L"Italiano"};
    // lstrcmpiW compares case-insensitively in locale order, so the expected order follows the
    // translated English and German names and the list must show its languages in that same order
    // in every UI language.
    std::sort(expected.begin(), expected.end(), [](const std::wstring& a, const std::wstring& b) {
        return lstrcmpiW(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(names, expected);
    // The image name carries the UI language, so each language run writes its own file.
    Screenshot(dialog, "dialog-" + UiLanguage());
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
    // Cancel must end with the user-ended exit code and without creating the default folder.
    EXPECT_FALSE(fs::exists(ProgramFiles() + L"\\Norvalent Tool")) << "Cancel writes nothing";
}

TEST_F(EndToEnd, EscapeAndTheCloseBoxEndWithoutInstalling) {
    fs::path setup = MakeProduct("NT2");
    {
        SetupRun run(setup.wstring());
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        // Escape is sent to the destination edit, as if typed while it has focus, so the dialog
        // must handle Escape coming from a child control.
        HWND focus = GetDlgItem(dialog, 1032);
        PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0);
        EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
    }
    {
        SetupRun run(setup.wstring());
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        // WM_SYSCOMMAND with SC_CLOSE is the message a click on the close box sends.
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
    }
    // Neither way of ending may create the default folder.
    EXPECT_FALSE(fs::exists(ProgramFiles() + L"\\Norvalent Tool"));
}

// Four damaged copies of a sound setup must each show the localized broken-setup message, titled
// with the file name, and end with the failed exit code.
TEST_F(EndToEnd, ADamagedSetupSaysSoAndEnds) {
    fs::path sound = MakeProduct("NT3");
    std::ifstream in(sound, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // XOR with the nonzero 0x55 always changes the byte, so the corrupt copy differs from the
    // sound one in exactly one byte.
    std::string corrupt = bytes;
    corrupt[90003 + 9 + 40] = static_cast<char>(corrupt[90003 + 9 + 40] ^ 0x55);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", bytes.substr(0, bytes.size() - 20)},
        {"checksum off by one",
         ReadText(WriteRawSetup({{"FILE_ID.DIZ", "Norvalent Tool Version 3.1\r\n"}}, "NT3", 1))},
        {"corrupt", corrupt},
        {"without payload", bytes.substr(0, 89999)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same file, so the box title can be checked against one fixed
        // name.
        fs::path broken = work_ / "Broken Setup.exe";
        std::ofstream(broken, std::ios::binary) << c.bytes;
        SetupRun run(broken.wstring());
        HWND box = run.WaitForMessageBox();
        ASSERT_NE(box, nullptr) << "no message appeared";
        EXPECT_EQ(MessageBoxText(box), Expected().broken);
        EXPECT_EQ(WindowText(box), L"Broken Setup.exe");
        // Only one case is photographed, since all four must show the same message.
        if (std::string(c.what) == "cut short") Screenshot(box, "broken-" + UiLanguage());
        Press(box, IDOK);
        EXPECT_EQ(run.WaitForExit(), kExitFailed);
    }
}

TEST_F(EndToEnd, ArgumentsChangeNothing) {
    fs::path setup = MakeProduct("NT4");
    // Switches that other installers accept (a silent flag, a destination, a help request) must be
    // ignored: the dialog still opens, proposing the default destination.
    SetupRun run(setup.wstring(), L"/S /D=C:\\Elsewhere --help");
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ControlText(dialog, 1032), ProgramFiles() + L"\\Norvalent Tool");
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

TEST_F(EndToEnd, TheFolderBrowserStartsAtTheTypedFolderOrItsParent) {
    fs::path setup = MakeProduct("NT8");
    fs::path existing = work_ / "BrowseHere";
    fs::create_directories(existing);
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // The typed path ends in a folder that does not exist, so the browser has to start at its
    // existing parent.
    SetControlText(dialog, 1032, (existing / "New").wstring());
    Press(dialog, 1033);
    HWND browser = run.WaitForOtherDialog(10000);
    ASSERT_NE(browser, nullptr) << "the folder browser did not open";
    HWND tree = FindWindowExW(browser, nullptr, L"SysTreeView32", nullptr);
    ASSERT_NE(tree, nullptr);
    // The tree selects its item after the browser opens, so the selection is polled every 100 ms
    // for up to 5 s before the check.
    for (int waited = 0; waited < 5000 && SelectedTreeItem(tree, run.processId()) != L"BrowseHere"; waited += 100)
        Sleep(100);
    EXPECT_EQ(SelectedTreeItem(tree, run.processId()), L"BrowseHere");
    Press(browser, IDOK);
    // Waits for the browser to close, so the edit is read only after the chosen folder has been
    // put into it.
    for (int waited = 0; waited < 5000 && IsWindow(browser); waited += 100) Sleep(100);
    // The chosen folder replaces the typed text, dropping the part that did not exist.
    EXPECT_EQ(ControlText(dialog, 1032), existing.wstring()) << "the chosen folder goes into the edit";
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

// The popup menu window of a process, once it shows.
HWND WaitForMenu(DWORD processId, DWORD milliseconds) {
    // "#32768" is the window class of popup menus; each round walks every top-level window of that
    // class and takes only a visible one owned by the given process. Polls every 50 ms and gives
    // nullptr once the time runs out.
    for (DWORD waited = 0; waited < milliseconds; waited += 50) {
        for (HWND menu = FindWindowW(L"#32768", nullptr); menu; menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(menu, &owner);
            if (owner == processId && IsWindowVisible(menu)) return menu;
        }
        Sleep(50);
    }
    return nullptr;
}

TEST_F(EndToEnd, TheLanguageListsMenuAndItsCommands) {
    fs::path setup = MakeProduct("NT9");
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, 1010);

    // The WPARAM names the control the menu is asked for, at screen point 10,10; the destination
    // edit comes first and must get no menu.
    PostMessageW(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(GetDlgItem(dialog, 1032)), MAKELPARAM(10, 10));
    // No menu within 1.5 s is taken as proof that none comes.
    EXPECT_EQ(WaitForMenu(run.processId(), 1500), nullptr) << "no menu for the destination edit";
    PostMessageW(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(10, 10));
    HWND menu = WaitForMenu(run.processId(), 5000);
    ASSERT_NE(menu, nullptr) << "the language list's menu did not show";
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    // Waits for the menu to hide, so the commands below reach a dialog with no menu open.
    for (int waited = 0; waited < 5000 && IsWindowVisible(menu); waited += 50) Sleep(50);

    auto checks = [&] {
        std::vector<bool> states;
        for (const ListItem& item : ListItems(dialog, 1010, run.processId())) states.push_back(item.checked);
        return states;
    };
    size_t count = checks().size();
    Ask(dialog, WM_COMMAND, 137);  // deselect all
    EXPECT_EQ(checks(), std::vector<bool>(count, false));
    // With four items, for example: all off, then item 0 checked gives on, off, off, off, and
    // invert must give off, on, on, on.
    SetListItemChecked(dialog, 1010, run.processId(), 0, true);
    Ask(dialog, WM_COMMAND, 138);  // invert
    std::vector<bool> inverted(count, true);
    inverted[0] = false;
    EXPECT_EQ(checks(), inverted);
    Ask(dialog, WM_COMMAND, 136);  // select all
    EXPECT_EQ(checks(), std::vector<bool>(count, true));
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

// Stores a folder per product code under the setup's key in HKEY_CURRENT_USER, as an earlier
// install would leave it; TearDown deletes both values the tests write before the base class tears
// down.
class RememberedFolder : public EndToEnd {
protected:
    void Remember(const wchar_t* code, const std::wstring& folder) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Norvalent", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating null: the 19-character folder used below takes (19 + 1)
        // * 2 = 40 bytes.
        RegSetValueExW(key, code, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    void TearDown() override {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Norvalent", 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"NT5");
            RegDeleteValueW(key, L"NT6");
            RegCloseKey(key);
        }
        EndToEnd::TearDown();
    }
};

TEST_F(RememberedFolder, IsProposedAsStored) {
    fs::path setup = MakeProduct("NT5");
    Remember(L"NT5", L"C:\\Remembered\\Place");
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ControlText(dialog, 1032), L"C:\\Remembered\\Place");
    // The remembered folder is missing on disk, so this still counts as a new installation and the
    // group box starts checked.
    EXPECT_TRUE(IsChecked(dialog, 1041)) << "a folder that does not exist is a new installation";
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

TEST_F(RememberedFolder, AnExistingFolderKeepsTheBoxesAndUnchecksMissingLanguages) {
    fs::path setup = MakeProduct("NT6");
    fs::path existing = work_ / "Installed Tool";
    // A single language file in the remembered folder makes it an existing installation.
    WriteText(existing / "Tool_IT.LNG", "Language=Italiano\r\n");
    Remember(L"NT6", existing.wstring());
    SetupRun run(setup.wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ControlText(dialog, 1032), existing.wstring());
    // For an existing installation, the boxes 1041 to 1043 all start unchecked.
    EXPECT_FALSE(IsChecked(dialog, 1041));
    EXPECT_FALSE(IsChecked(dialog, 1042));
    EXPECT_FALSE(IsChecked(dialog, 1043));
    for (const ListItem& item : ListItems(dialog, 1010, run.processId())) {
        SCOPED_TRACE(std::string(item.text.begin(), item.text.end()));
        // Each item must be checked exactly when its code is one of these three; every other item
        // is unchecked.
        bool keeps = item.code == 0x5355 || item.code == 0x4544 || item.code == 0x5449;
        EXPECT_EQ(item.checked, keeps);
    }
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

}  // namespace
