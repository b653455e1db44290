// Installing for real: OK pressed, the files on Wine's drive, the values in
// Wine's registry, the shortcuts read back with lnkinfo.
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>

#include "e2e_support.h"

namespace {

// Prefix of the per-product uninstall keys read below; the product name is appended to it.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Reads a string value; instead of an empty string it returns "<no key>" or "<no value>", so a
// failed EXPECT_EQ shows what was missing.
std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* name) {
    wchar_t value[1024] = {};
    // One wchar_t of the zeroed buffer is held back, so a value stored without a terminator still
    // ends in a null; a value longer than 1023 characters fails the query and reads "<no value>".
    DWORD bytes = sizeof value - sizeof(wchar_t);
    HKEY handle;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return L"<no key>";
    LONG status = RegQueryValueExW(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? value : L"<no value>";
}

// A REG_DWORD value; -1 when there is none, or it is of another type.
int64_t RegistryNumber(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD value = 0, type = 0, bytes = sizeof value;
    HKEY handle;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return -1;
    LONG status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    RegCloseKey(handle);
    // The int64_t result keeps every DWORD apart from -1: 0xFFFFFFFF reads as 4294967295, not as
    // -1.
    return status == ERROR_SUCCESS && type == REG_DWORD ? value : -1;
}

// What lnkinfo reads from a shortcut file: "<target> | <working folder>".
std::string ShortcutInfo(const fs::path& link) {
    if (!fs::exists(link)) return "<no shortcut>";
    std::string text = RunUnix("lnkinfo \\\"" + UnixPath(link.wstring()) + "\\\"");
    // Takes the text after the first colon that follows the field name, up to the line end,
    // without leading blanks, so "Local path : C:\x\NTool.exe" gives "C:\x\NTool.exe"; if the
    // field is missing, the whole lnkinfo output goes into the failure text.
    auto field = [&](const std::string& name) {
        size_t at = text.find(name);
        if (at == std::string::npos) return "? (lnkinfo said: " + text + ")";
        size_t colon = text.find(':', at) + 1;
        size_t end = text.find('\n', colon);
        std::string value = text.substr(colon, end - colon);
        return value.substr(value.find_first_not_of(" \t"));
    };
    return field("Local path") + " | " + field("Working directory");
}

// Keeps the low byte of each character, so a wide path can be compared with lnkinfo's narrow
// output.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

// A shortcut as another program would have made it.
bool MakeShortcut(const std::wstring& linkPath, const std::wstring& target) {
    // COM is started and stopped around this one shortcut, so each call stands on its own.
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    bool saved = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        link->SetPath(target.c_str());
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            // Only a successful Save makes the result true; the result of SetPath is not checked.
            saved = SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
            file->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return saved;
}

// Fixture for tests that press OK; SetUp gives each test its destination folder inside the work
// folder made by the base class.
class Install : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        destination_ = work_ / "Installed Tool";
    }

    // Starts the setup and waits for its dialog, with the destination set.
    HWND Open(SetupRun& run) {
        HWND dialog = run.WaitForDialog();
        // The destination is only set when the dialog appeared; a null dialog is returned for the
        // caller to assert on.
        if (dialog) SetControlText(dialog, 1032, destination_.wstring());
        return dialog;
    }

    // Presses OK, expects the success message and answers it.
    void InstallAndConfirm(SetupRun& run, HWND dialog, const std::string& screenshot = "") {
        // The title is read before OK, because the success box must carry the same title.
        std::wstring title = WindowText(dialog);
        Press(dialog, 99);
        // Installing may take time, so the box gets up to 60 s to appear.
        HWND box = run.WaitForMessageBox(60000);
        ASSERT_NE(box, nullptr) << "no message after OK";
        // The message is the product name directly followed by the localized success text.
        EXPECT_EQ(MessageBoxText(box), std::wstring(L"Norvalent Tool") + Expected().installed);
        EXPECT_EQ(WindowText(box), title);
        if (!screenshot.empty()) Screenshot(box, screenshot);
        Press(box, IDOK);
        EXPECT_EQ(run.WaitForExit(), kExitInstalled);
    }

    std::vector<std::string> InstalledFiles() {
        std::vector<std::string> names;
        // Paths are relative to the destination, with forward slashes; folders are listed as well,
        // and sorting makes the order independent of the file system.
        for (const auto& entry : fs::recursive_directory_iterator(destination_))
            names.push_back(entry.path().lexically_relative(destination_).generic_u8string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A package with both platform folders, the uninstaller only in the 64 folder, two languages
    // with help files and plain top-level files.
    static std::map<std::string, std::string> Package() {
        return {{"32/NTool.exe", "32-bit program"},
                {"64/NTool.exe", "64-bit program"},
                {"64/UnInst.exe", "uninstaller"},
                {"FILE_ID.DIZ", "Norvalent Tool Version 3.1\r\nfor 32/64 bit Windows 11\r\n"},
                {"Tool_US.LNG", "Language=English\r\n"},
                {"Tool_US.CHM", "help"},
                {"Tool_DE.LNG", "Language=Deutsch\r\n"},
                {"Tool_DE.CHM", "Hilfe"},
                {"ReadMe.txt", "read me"}};
    }

    fs::path destination_;
};

TEST_F(Install, BothPlatformsInstallThe64BitFilesRegisterAndMakeShortcuts) {
    SetupRun run(Pack(Package(), "NI1", "NTool.exe").wstring());
    HWND dialog = Open(run);
    ASSERT_NE(dialog, nullptr);
    Screenshot(dialog, "install-" + UiLanguage());
    InstallAndConfirm(run, dialog, "installed-" + UiLanguage());

    // The 64 folder's files land at the top level, beside the package's top-level files; the 32
    // folder's program stays out, as the content check below confirms.
    EXPECT_EQ(InstalledFiles(), (std::vector<std::string>{"FILE_ID.DIZ", "NTool.exe", "ReadMe.txt", "Tool_DE.CHM",
                                                          "Tool_DE.LNG", "Tool_US.CHM", "Tool_US.LNG", "UnInst.exe"}));
    EXPECT_EQ(ReadText(destination_ / "NTool.exe"), "64-bit program");

    std::wstring key = std::wstring(kUninstallKey) + L"Norvalent Tool";
    std::wstring folder = destination_.wstring();
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"DisplayName"), L"Norvalent Tool");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"UninstallString"), L"\"" + folder + L"\\UnInst.exe\"");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"DisplayIcon"), folder + L"\\NTool.exe");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"Publisher"), L"Norvalent");
    // Only the form of the web address is checked: it must contain "://".
    EXPECT_NE(RegistryText(HKEY_LOCAL_MACHINE, key, L"URLInfoAbout").find(L"://"), std::wstring::npos);
    // The destination is remembered per user, under the product code the package was made with.
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, L"Software\\Norvalent", L"NI1"), folder);
    // What the system's list of programs shows beside the name.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"DisplayVersion"), L"3.1");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"InstallLocation"), folder);
    uint64_t bytes = 0;
    for (const std::string& name : InstalledFiles()) bytes += fs::file_size(destination_ / name);
    // EstimatedSize is in KiB, rounded up: the files here come to 131 bytes, so (131 + 1023) /
    // 1024 = 1.
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, key, L"EstimatedSize"), static_cast<int64_t>((bytes + 1023) / 1024));
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, key, L"NoModify"), 1);
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, key, L"NoRepair"), 1);
    HKEY journals;
    // This passes only if the journal key cannot be opened once the install is done.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Norvalent\\Setup", 0, KEY_READ, &journals), ERROR_SUCCESS)
        << "the setup's keys for journals stay once empty";

    // lnkinfo prints narrow text, so the expected target is narrowed the same way; every shortcut
    // must run the program and start in the destination.
    std::string target = Narrow(folder);
    std::wstring group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Norvalent Tool";
    EXPECT_EQ(ShortcutInfo(group + L"\\Norvalent Tool.lnk"), target + "\\NTool.exe | " + target);
    EXPECT_EQ(ShortcutInfo(group + L"\\Uninstall.lnk"), target + "\\UnInst.exe | " + target);
    EXPECT_EQ(ShortcutInfo(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Norvalent Tool.lnk"),
              target + "\\NTool.exe | " + target)
        << "on every user's desktop, beside the program group";
    // The user's own desktop must get no copy of the shortcut.
    EXPECT_FALSE(fs::exists(SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Norvalent Tool.lnk"));
}

// An icon of one 16-pixel image, 32-bit with its mask, in a colour of its
// own: the shipper's, where the stub's are PNG images.
std::string ShipperIcon() {
    // Layout: a 6-byte icon header, one 16-byte directory entry, then the image at offset 22. The
    // image is a 40-byte bitmap header, 16 x 16 pixels of 4 bytes (1024) and a mask of 16 rows
    // padded to 4 bytes (64), 1128 bytes in all.
    std::string icon;
    // Values are written little-endian, low byte first.
    auto put16 = [&](uint32_t v) { icon += char(v & 0xFF), icon += char(v >> 8 & 0xFF); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    const uint32_t pixels = 16 * 16 * 4, mask = 16 * 4, image = 40 + pixels + mask;
    put16(0), put16(1), put16(1);                                     // an icon file of one image
    icon += char(16), icon += char(16), icon += char(0), icon += char(0);  // 16 x 16, no palette
    put16(1), put16(32), put32(image), put32(6 + 16);
    // The bitmap header's height is 32, twice the image's, because the colour image and its mask
    // are stacked in one bitmap.
    put32(40), put32(16), put32(32), put16(1), put16(32), put32(0), put32(pixels + mask);  // height doubled: the mask
    put32(0), put32(0), put32(0), put32(0);
    for (uint32_t i = 0; i < 16 * 16; ++i) put32(0xFF2080C0);
    // An all-zero mask hides no pixel.
    icon.append(mask, '\0');
    return icon;
}

std::wstring VersionText(const std::vector<char>& record, const wchar_t* name) {
    wchar_t query[128] = L"\\StringFileInfo\\040704B0\\";
    wcscat(query, name);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(record.data(), query, &value, &length) || !value) return L"<none>";
    // The value points into record; building the wstring copies it out.
    return static_cast<const wchar_t*>(value);
}

// The shipper's name, web address, icon and version record, written by the
// packer into the setup file's copy of the stub: what Windows reads of the
// setup file, and what the install writes into the list of programs.
TEST_F(Install, TheShippersNameIsOnTheSetupFileAndInTheListOfPrograms) {
    fs::path icon = work_ / "shipper.ico";
    WriteText(icon, ShipperIcon());
    packAdjust_ = [&](PackOptions& options) {
        options.checkStub = true;
        options.publisher = "Kestrel Werkzeuge GmbH";
        options.url = "https://tools.kestrel.example/support";
        options.copyright = "(C) 2026 Kestrel Werkzeuge GmbH";
        options.icon = icon;
    };
    fs::path setup = Pack(Package(), "NI1", "NTool.exe");
    // Cleared right after packing, so later packs fall back to the default options.
    packAdjust_ = nullptr;

    // Windows' own version API must find a record in the packed setup file, not only in the stub.
    DWORD size = GetFileVersionInfoSizeW(setup.wstring().c_str(), nullptr);
    ASSERT_NE(size, 0u) << "Windows reads no version record from the setup file";
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(setup.wstring().c_str(), 0, size, record.data()));
    EXPECT_EQ(VersionText(record, L"CompanyName"), L"Kestrel Werkzeuge GmbH");
    EXPECT_EQ(VersionText(record, L"ProductName"), L"Norvalent Tool");
    EXPECT_EQ(VersionText(record, L"ProductVersion"), L"3.1");
    EXPECT_EQ(VersionText(record, L"LegalCopyright"), L"(C) 2026 Kestrel Werkzeuge GmbH");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The fixed part holds the version as numbers: 3 in the high word and 1 in the low word of the
    // most significant DWORD.
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00030001u) << "3.1.0.0";
    HICON small = nullptr;
    // Asks for one small icon; the result is the number of icons extracted, so 1 means the setup
    // file carries an icon.
    EXPECT_EQ(ExtractIconExW(setup.wstring().c_str(), 0, nullptr, &small, 1), 1u) << "the setup file shows an icon";
    if (small) DestroyIcon(small);

    SetupRun run(setup.wstring());
    HWND dialog = Open(run);
    // The changed stub must still run through to a full install.
    ASSERT_NE(dialog, nullptr) << "the setup file with the shipper's resources runs";
    Screenshot(dialog, "shipper-" + UiLanguage());
    InstallAndConfirm(run, dialog);
    std::wstring key = std::wstring(kUninstallKey) + L"Norvalent Tool";
    // The install writes the shipper's details into the list of programs in place of the default
    // publisher.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"Publisher"), L"Kestrel Werkzeuge GmbH");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"URLInfoAbout"), L"https://tools.kestrel.example/support");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"DisplayVersion"), L"3.1");
}

// An earlier install's shortcut on the user's own desktop would show twice
// beside the new one for every user; one to another program is the user's.
TEST_F(Install, TheDesktopShortcutReplacesAnEarlierOneOnTheUsersOwnDesktop) {
    std::wstring own = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
    std::wstring everyone = SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    // The per-user and all-users desktops must differ, or both shortcuts would be one file.
    ASSERT_NE(own, everyone);
    struct Case {
        const char* what;
        std::wstring target;
        bool stays;
    } cases[] = {
        {"to the same program, in other letter case", destination_.wstring() + L"\\ntool.EXE", false},
        {"to another program", destination_.wstring() + L"\\Other.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Emptying the folder makes each case a new installation, so the shortcut boxes start
        // checked.
        fs::remove_all(destination_, ec);  // a new installation: the shortcut options start checked
        std::wstring link = own + L"\\Norvalent Tool.lnk";
        // The earlier shortcut points either at the program in other letter case, which must be
        // replaced, or at another program, which must stay.
        ASSERT_TRUE(MakeShortcut(link, c.target));
        SetupRun run(Pack(Package(), "NIA", "NTool.exe").wstring());
        HWND dialog = Open(run);
        ASSERT_NE(dialog, nullptr);
        InstallAndConfirm(run, dialog);
        EXPECT_TRUE(fs::exists(everyone + L"\\Norvalent Tool.lnk"));
        EXPECT_EQ(fs::exists(link), c.stays);
        // Both links are removed, so the next case starts with neither.
        fs::remove(link, ec);
        fs::remove(everyone + L"\\Norvalent Tool.lnk", ec);
    }
}

TEST_F(Install, ThePlatformFolderDecidesWhatIsInstalled) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> installed;
    } cases[] = {
        {"only 32", {{"32/NTool.exe", "32"}, {"FILE_ID.DIZ", "Norvalent Tool Version 1\r\n"}, {"Data/x.txt", "x"}},
         {"FILE_ID.DIZ", "NTool.exe"}},
        {"neither", {{"bin/NTool.exe", "n"}, {"FILE_ID.DIZ", "Norvalent Tool Version 1\r\n"}, {"Data/Sub/x.txt", "x"}},
         {"FILE_ID.DIZ", "NTool.exe", "x.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Both cases use the same product code, so the destination is emptied before each.
        fs::remove_all(destination_, ec);
        SetupRun run(Pack(c.files, "NI2", "NTool.exe").wstring());
        HWND dialog = Open(run);
        ASSERT_NE(dialog, nullptr);
        InstallAndConfirm(run, dialog);
        // With only a 32 folder, its program and the top-level file install and Data stays out;
        // with no platform folder every file installs at the top level, with subfolders dropped,
        // as "Data/Sub/x.txt" becoming "x.txt" shows.
        EXPECT_EQ(InstalledFiles(), c.installed);
        // The program's content shows which folder it was taken from.
        if (c.files.count("32/NTool.exe")) {
            EXPECT_EQ(ReadText(destination_ / "NTool.exe"), "32");
        }
    }
}

// The folder may be shared with other products: only this product's own
// files of an unchecked language go.
TEST_F(Install, UncheckedLanguagesAreLeftOutAndOnlyTheProductsOldFilesRemoved) {
    // Tool_DE.LNG and tool_de.chm are this product's files of a language about to be unchecked and
    // must go, whatever their letter case; Old_DE.CHM has another prefix and Tool_DE.TXT another
    // extension, so both stay.
    WriteText(destination_ / "Tool_DE.LNG", "old German");
    WriteText(destination_ / "tool_de.chm", "old German help");
    WriteText(destination_ / "Old_DE.CHM", "another product's German help");
    WriteText(destination_ / "Tool_DE.TXT", "stays");
    // An old English help file checks that English files survive unchecking.
    WriteText(destination_ / "Tool_US.CHM", "old English help");
    SetupRun run(Pack(Package(), "NI3", "NTool.exe").wstring());
    HWND dialog = Open(run);
    ASSERT_NE(dialog, nullptr);
    std::vector<ListItem> items = ListItems(dialog, 1010, run.processId());
    // Unchecks two languages; the expected list below shows their package files left out.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].code == 0x4544 || items[i].code == 0x5355)
            SetListItemChecked(dialog, 1010, run.processId(), static_cast<int>(i), false);
    InstallAndConfirm(run, dialog);
    // The unchecked languages' new files are not installed, and of the old files only the two this
    // product owns are gone.
    EXPECT_EQ(InstalledFiles(), (std::vector<std::string>{"FILE_ID.DIZ", "NTool.exe", "Old_DE.CHM", "ReadMe.txt",
                                                          "Tool_DE.TXT", "Tool_US.CHM", "UnInst.exe"}));
    EXPECT_EQ(ReadText(destination_ / "Tool_US.CHM"), "old English help") << "English files are never removed";
}

TEST_F(Install, TheMainProgramRule) {
    struct Case {
        const char* what;
        const char* headerProgram;
        std::map<std::string, std::string> files;
        bool shortcut;
        const wchar_t* displayIcon;
    } cases[] = {
        {"first N*.exe when the header names none", "",
         {{"a/Other.exe", "o"}, {"b/nMain.exe", "m"}, {"c/nLater.exe", "l"}, {"UnInst.exe", "u"},
          {"FILE_ID.DIZ", "Norvalent Tool Version 1\r\n"}},
         true, L"\\nMain.exe"},
        {"none at all", "",
         {{"Tool.exe", "t"}, {"UnInst.exe", "u"}, {"FILE_ID.DIZ", "Norvalent Tool Version 1\r\n"}}, false, L""},
    };
    // In the first case "a/Other.exe" does not start with N, and "nMain.exe" in folder b is taken
    // before "nLater.exe" in folder c, so a lower-case n counts and folder order decides.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Tearing down and setting up again gives each case the fixture's fresh start, including a
        // new destination_.
        TearDown();
        SetUp();
        // The header names no main program in either case, so the setup has to pick one itself.
        SetupRun run(Pack(c.files, "NI4", c.headerProgram).wstring());
        HWND dialog = Open(run);
        ASSERT_NE(dialog, nullptr);
        InstallAndConfirm(run, dialog);
        fs::path desktopLink = SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Norvalent Tool.lnk";
        EXPECT_EQ(fs::exists(desktopLink), c.shortcut);
        // Without a main program, neither the desktop shortcut nor the program group is made.
        EXPECT_EQ(fs::exists(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Norvalent Tool"), c.shortcut);
        std::wstring icon = RegistryText(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + L"Norvalent Tool", L"DisplayIcon");
        // An empty expected icon means the value exists but is empty, since a missing value would
        // read "<no value>".
        EXPECT_EQ(icon, c.displayIcon[0] ? destination_.wstring() + c.displayIcon : L"");
    }
}

TEST_F(Install, AnExistingGroupIsLeftUntouchedAndTheFolderRemembered) {
    std::wstring group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Norvalent Tool";
    // The program group exists beforehand and holds a file of the user's.
    WriteText(fs::path(group) / "Mine.txt", "the user's");
    SetupRun run(Pack(Package(), "NI5", "NTool.exe").wstring());
    HWND dialog = Open(run);
    ASSERT_NE(dialog, nullptr);
    InstallAndConfirm(run, dialog);
    std::vector<std::string> inGroup;
    for (const auto& entry : fs::directory_iterator(group)) inGroup.push_back(entry.path().filename().u8string());
    // No shortcut may be added to a group that already existed.
    EXPECT_EQ(inGroup, std::vector<std::string>{"Mine.txt"});

    // The next setup of the same product proposes the folder, as it exists now.
    SetupRun next(Pack(Package(), "NI5", "NTool.exe").wstring());
    HWND again = next.WaitForDialog();
    ASSERT_NE(again, nullptr);
    // The next setup of the same code proposes the folder just installed and, since it exists,
    // treats it as an existing installation with the group box unchecked.
    EXPECT_EQ(ControlText(again, 1032), destination_.wstring());
    EXPECT_FALSE(IsChecked(again, 1041));
    Press(again, 2);
    EXPECT_EQ(next.WaitForExit(), kExitUserEnded);
    HKEY key;
    // Deletes the remembered folder, so later runs with this code start without one.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Norvalent", 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"NI5");
        RegCloseKey(key);
    }
}

TEST_F(Install, AnOldPsapiIsMovedAside) {
    WriteText(destination_ / "PSAPI.DLL", "old");
    SetupRun run(Pack(Package(), "NI6", "NTool.exe").wstring());
    HWND dialog = Open(run);
    ASSERT_NE(dialog, nullptr);
    InstallAndConfirm(run, dialog);
    EXPECT_FALSE(fs::exists(destination_ / "PSAPI.DLL"));
    // The old DLL is renamed, not deleted: its content must reappear under the new name.
    EXPECT_EQ(ReadText(destination_ / "NVPSAPI.DLL"), "old");
}

TEST_F(Install, AnEmptyDestinationDoesNothing) {
    SetupRun run(Pack(Package(), "NI7", "NTool.exe").wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    SetControlText(dialog, 1032, L"");
    Press(dialog, 99);
    // OK with an empty destination must neither install nor show a message within 2 s, and the
    // dialog stays open.
    EXPECT_EQ(run.WaitForMessageBox(2000), nullptr) << "nothing is shown";
    EXPECT_TRUE(IsWindow(dialog)) << "the dialog stays open";
    Press(dialog, 2);
    EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
}

// The folder cannot be made: the message names the one in the way and says
// why in the system's words, under the setup's title; Cancel goes back to
// the dialog for another folder.
TEST_F(Install, AnUnwritableDestinationNamesTheFolderAndOkCanBePressedAgain) {
    // A plain file stands where the destination's parent folder should be, so creating the folder
    // fails.
    WriteText(work_ / "a file", "in the way");
    SetupRun run(Pack(Package(), "NI8", "NTool.exe").wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    std::wstring title = WindowText(dialog);
    SetControlText(dialog, 1032, (work_ / "a file" / "Tool").wstring());
    Press(dialog, 99);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    wchar_t expected[512] = {};
    // The expected reason is Windows' own text for ERROR_DIRECTORY in the user's default language
    // (0x400); the setup must show it below the blocking path and an empty line.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_DIRECTORY, 0x400,
                   expected, 512, nullptr);
    // System messages end with a line break, so trailing CR and LF are trimmed from both texts and
    // only the wording is compared.
    std::wstring shown = MessageBoxText(box), wanted = (work_ / "a file").wstring() + L"\r\n\r\n" + expected;
    while (!wanted.empty() && (wanted.back() == L'\n' || wanted.back() == L'\r')) wanted.pop_back();
    while (!shown.empty() && (shown.back() == L'\n' || shown.back() == L'\r')) shown.pop_back();
    EXPECT_EQ(shown, wanted);
    EXPECT_EQ(WindowText(box), title);
    Press(box, IDCANCEL);
    // Waits up to 10 s for OK to be enabled again, as the sign that the dialog is back for input.
    for (int waited = 0; waited < 10000 && !IsWindowEnabled(GetDlgItem(dialog, 99)); waited += 50) Sleep(50);
    ASSERT_TRUE(IsWindow(dialog)) << "the dialog stays open after a failure";
    // The blocking file must be left exactly as it was.
    EXPECT_EQ(ReadText(work_ / "a file"), "in the way");
    // A second OK in the same run, now with a writable folder, must install normally.
    SetControlText(dialog, 1032, destination_.wstring());
    InstallAndConfirm(run, dialog);
    EXPECT_EQ(ReadText(destination_ / "NTool.exe"), "64-bit program");
}

TEST_F(Install, QuickLaunchOnlyWhereTheSystemStillHasIt) {
    // The classic per-user Quick Launch folder under the roaming application data; while it
    // exists, box 1043 is shown and checked.
    fs::path quickLaunch = fs::path(SpecialFolder(CSIDL_APPDATA)) / "Microsoft" / "Internet Explorer" / "Quick Launch";
    fs::create_directories(quickLaunch);
    {
        SetupRun run(Pack(Package(), "NI9", "NTool.exe").wstring());
        HWND dialog = Open(run);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(IsShown(dialog, 1043));
        EXPECT_TRUE(IsChecked(dialog, 1043));
        InstallAndConfirm(run, dialog);
        std::string target = Narrow(destination_.wstring());
        EXPECT_EQ(ShortcutInfo(quickLaunch / "Norvalent Tool.lnk"), target + "\\NTool.exe | " + target);
    }
    // A system that pins to the taskbar instead gets no Quick Launch shortcut.
    fs::create_directories(quickLaunch / "User Pinned" / "TaskBar");
    {
        // Same product code, but now with the TaskBar folder present: the box must be hidden.
        SetupRun run(Pack(Package(), "NI9", "NTool.exe").wstring());
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(IsShown(dialog, 1043));
        Press(dialog, 2);
        EXPECT_EQ(run.WaitForExit(), kExitUserEnded);
    }
    std::error_code ec;
    // Removes the whole Internet Explorer folder made above, then the remembered folder of NI9.
    fs::remove_all(quickLaunch.parent_path(), ec);
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Norvalent", 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"NI9");
        RegCloseKey(key);
    }
}

// Every path an install writes must stay below Windows' limit of 260
// characters: a folder too long for the package's longest written name
// (here "~nvsetup63.dir\~nvsetup9.new", a replaced file's side name in the
// last side folder) is refused before anything is written, and one that
// just fits installs.
TEST_F(Install, ADestinationTooLongForThePackageIsRefusedBeforeAnythingIsWritten) {
    std::wstring base = work_.wstring() + L"\\";
    // Pads the work folder with x's to a path exactly length characters long; length must exceed
    // the base's size.
    auto folderOf = [&](size_t length) { return base + std::wstring(length - base.size(), L'x'); };
    SetupRun run(Pack(Package(), "NIB", "NTool.exe").wstring());
    HWND dialog = run.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // A 260-character path leaves no room for the terminating null within Windows' limit of 260,
    // so this folder must be refused.
    std::wstring tooLong = folderOf(231);  // 231 + 1 + 28 = 260
    SetControlText(dialog, 1032, tooLong);
    Press(dialog, 99);
    HWND box = run.WaitForMessageBox(30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), Expected().pathTooLong);
    Press(box, IDOK);
    // Gives the dialog a moment after the box closes before checking that it is still there.
    Sleep(300);
    ASSERT_TRUE(IsWindow(dialog)) << "the dialog stays for another folder";
    // The refusal comes before any write, so not even the folder exists.
    EXPECT_FALSE(fs::exists(tooLong)) << "nothing was written";

    // One character shorter, 230 + 1 + 28 = 259, just fits and must install.
    destination_ = folderOf(230);
    SetControlText(dialog, 1032, destination_.wstring());
    InstallAndConfirm(run, dialog);
    EXPECT_EQ(ReadText(destination_ / "NTool.exe"), "64-bit program");
}

// A package is made once and installed on every system: its names and texts
// are Windows-1252 whatever the system's code page (this test runs under a
// Japanese and a Russian locale too, where that is 932 and 1251).
TEST_F(Install, NamesAndTextsReadTheSameOnEverySystem) {
    std::map<std::string, std::string> files = Package();
    // The content is the single byte 0xE9 after "caf" and must come back byte for byte.
    files["Caf\u00e9.txt"] = "caf\xe9";
    // The literal is split after \xe7 because a hex escape would otherwise swallow the following
    // "a", which is a hex digit.
    files["Tool_FR.LNG"] = "Language=Fran\xe7" "ais\r\n";  // an ANSI language file
    SetupRun run(Pack(files, "NIC", "NTool.exe").wstring());
    HWND dialog = Open(run);
    ASSERT_NE(dialog, nullptr);
    std::vector<std::wstring> names;
    for (const ListItem& item : ListItems(dialog, 1010, run.processId())) names.push_back(item.text);
    EXPECT_NE(std::find(names.begin(), names.end(), L"Fran\u00e7ais"), names.end());
    // The image name takes the first five characters of LC_ALL, so each locale run keeps its own
    // file.
    Screenshot(dialog, "code-page-" + Narrow(Environment(L"LC_ALL")).substr(0, 5));
    InstallAndConfirm(run, dialog);
    // The file with the accented name must exist under that same name, with its content unchanged.
    EXPECT_EQ(ReadText(destination_ / L"Caf\u00e9.txt"), "caf\xe9");
    EXPECT_TRUE(fs::exists(destination_ / "Tool_FR.LNG"));
}

}  // namespace
