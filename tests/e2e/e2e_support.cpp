/*
 * Gives the end-to-end tests their shared tools: the run's UI language and the texts the setup
 * should show in it, file and environment helpers, and fixture setup packages built either through
 * the packer or entry by entry with the archive writer. The EndToEnd fixture makes a fresh work
 * folder per test in SetUp, and Pack, WriteRawSetup and MakeProduct write their inputs and outputs
 * there. MountRamDrive records the mount point and prefix only on success, so that TearDown knows
 * whether to unmount. TearDown then removes the work folder and everything an install of the test
 * product leaves elsewhere: shortcuts, program folders and registry keys.
 */
#include "e2e_support.h"

#include "archive_writer.h"

#include <shlobj.h>

#include <fstream>
#include <random>

// An unset or empty variable, or one of 1024 characters or more (GetEnvironmentVariableW then
// returns the size it needs), comes back as an empty string.
std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? value : L"";
}

// A case-sensitive prefix test on LC_ALL: "de_DE.UTF-8" gives "DE", "it_IT" gives "IT", and
// anything else, an unset LC_ALL included, gives "US".
std::string UiLanguage() {
    std::wstring locale = Environment(L"LC_ALL");
    if (locale.rfind(L"de", 0) == 0) return "DE";
    if (locale.rfind(L"it", 0) == 0) return "IT";
    return "US";
}

// The three tables are built on the first call and kept; the language is chosen anew on each call.
// Their order must follow the fields of Texts one to one, because aggregate initialization fills
// them by position.
const Texts& Expected() {
    static const Texts us = {L"Setup", L"Cancel", L"Destination folder", L"Put entry to Start Menu",
                             L"Broken file, please download again.", L"English", L"German",
                             L" has been successfully installed.",
                             L"The destination folder's path is too long for the files of Norvalent Tool. Please choose "
                             L"a shorter one.",
                             L"The file is in use by another program. Close that program, then click Retry.",
                             L"Stop the installation? What has been installed so far will be removed.",
                             L"Stop the installation? What has been installed so far will be removed and the folder "
                             L"restored as it was.",
                             L"There is not enough space on the drive: the files need ",
                             L"An interrupted installation was undone: the folder is as it was before.",
                             L"An interrupted installation was completed.", L"Checking the package...",
                             L"Nothing was changed: the installed version is as before.", L"Nothing was installed.",
                             L"The files cannot be installed into %s itself. Please choose a folder of the product's "
                             L"own.",
                             L"Checking the space needed...",
                             L"%s could not be changed: setup finishes the work at its next start."};
    static const Texts de = {L"Installation", L"Abbruch", L"Zielpfad:", L"Programmgruppe erstellen",
                             L"Die Datei ist besch\u00e4digt, bitte nochmal herunterladen!", L"Englisch", L"Deutsch",
                             L" wurde erfolgreich installiert.",
                             L"Der Zielpfad ist f\u00fcr die Dateien von Norvalent Tool zu lang. Bitte w\u00e4hlen Sie "
                             L"einen k\u00fcrzeren.",
                             L"Die Datei wird von einem anderen Programm verwendet. Schlie\u00dfen Sie das Programm und "
                             L"klicken Sie dann auf Wiederholen.",
                             L"Installation abbrechen? Was bisher installiert wurde, wird wieder entfernt.",
                             L"Installation abbrechen? Was bisher installiert wurde, wird wieder entfernt und der Ordner "
                             L"in den vorherigen Zustand zur\u00fcckversetzt.",
                             L"Auf dem Laufwerk ist nicht genug Platz: Die Dateien ben\u00f6tigen ",
                             L"Eine unterbrochene Installation wurde r\u00fcckg\u00e4ngig gemacht: Der Ordner ist wieder "
                             L"wie vorher.",
                             L"Eine unterbrochene Installation wurde abgeschlossen.", L"Das Paket wird gepr\u00fcft...",
                             L"Es wurde nichts ver\u00e4ndert: Die installierte Version ist wie vorher.",
                             L"Es wurde nichts installiert.",
                             L"Die Dateien k\u00f6nnen nicht direkt in %s installiert werden. Bitte w\u00e4hlen Sie "
                             L"einen eigenen Ordner f\u00fcr das Produkt.",
                             L"Der ben\u00f6tigte Platz wird gepr\u00fcft...",
                             L"%s konnte nicht ge\u00e4ndert werden: Setup beendet die Arbeit beim n\u00e4chsten "
                             L"Start."};
    static const Texts it = {L"Installazione", L"Annulla", L"Destinazione", L"Aggiungi collegamento nel menu Programmi",
                             L"File danneggiato, esegui di nuovo il download.", L"English", L"German",
                             L" \u00e8 stato installato correttamente.",
                             L"Il percorso di destinazione \u00e8 troppo lungo per i file di Norvalent Tool. Sceglierne "
                             L"uno pi\u00f9 breve.",
                             L"Il file \u00e8 utilizzato da un altro programma. Chiudere il programma, quindi fare "
                             L"clic su Riprova.",
                             L"Interrompere l'installazione? Quanto installato finora verr\u00e0 rimosso.",
                             L"Interrompere l'installazione? Quanto installato finora verr\u00e0 rimosso e la cartella "
                             L"ripristinata com'era.",
                             L"Spazio insufficiente sull'unit\u00e0: i file richiedono ",
                             L"Un'installazione interrotta \u00e8 stata annullata: la cartella \u00e8 tornata com'era.",
                             L"Un'installazione interrotta \u00e8 stata completata.",
                             L"Verifica del pacchetto in corso...",
                             L"Non \u00e8 stato modificato nulla: la versione installata \u00e8 come prima.",
                             L"Non \u00e8 stato installato nulla.",
                             L"I file non possono essere installati direttamente in %s. Scegliere una cartella propria "
                             L"per il prodotto.",
                             L"Verifica dello spazio necessario in corso...",
                             L"%s non si \u00e8 potuto modificare: il setup finir\u00e0 il lavoro al prossimo avvio."};
    std::string language = UiLanguage();
    return language == "DE" ? de : language == "IT" ? it : us;
}

// Replaces %s and %1 with first and %2 with second, and copies every other character as it is. For
// example, "%s could not be changed" with first "C:\a.dll" gives "C:\a.dll could not be changed".
// A '%' followed by anything else, or at the very end, stays literally.
std::wstring Filled(const wchar_t* pattern, const std::wstring& first, const std::wstring& second) {
    std::wstring text;
    for (const wchar_t* c = pattern; *c; ++c) {
        if (c[0] == L'%' && (c[1] == L's' || c[1] == L'1' || c[1] == L'2')) {
            text += c[1] == L'2' ? second : first;
            // Skips the placeholder letter, so the loop's own increment moves past the pair.
            ++c;
            continue;
        }
        text += *c;
    }
    return text;
}

// Through the wide calls: the C++ streams of this runtime take a path's
// narrow form, which loses names beyond the system's code page.
void WriteText(const fs::path& path, const std::string& text) {
    // CREATE_ALWAYS truncates an existing file. The share mode of 0 keeps others out until
    // CloseHandle. The ASSERT below ends only this function, not the test that called it.
    fs::create_directories(path.parent_path());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path.u8string() << ": error " << GetLastError();
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(written, text.size()) << path.u8string();
}

// Each generator word fills four bytes, lowest byte first. For size 6, two words are drawn and
// only the low two bytes of the second are used. The same seed always gives the same bytes.
std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 4) {
        uint32_t word = random();
        for (size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    return bytes;
}

// Leaves `leave` bytes free as measured before the write: with 10 MB free and leave of 1 MB,
// Filler.bin gets 9 MB. It returns false when R: is missing or already has no more than `leave`
// free.
bool FillRamDrive(uint64_t leave) {
    ULARGE_INTEGER free = {};
    if (!GetDiskFreeSpaceExW(L"R:\\", &free, nullptr, nullptr) || free.QuadPart <= leave) return false;
    WriteText(L"R:\\Filler.bin", std::string(static_cast<size_t>(free.QuadPart - leave), 'f'));
    return true;
}

// Polls every 20 ms for at most about 10 seconds, then returns whether or not the window is gone;
// callers must check again themselves.
void WaitUntilGone(HWND window) {
    for (int waited = 0; waited < 10000 && IsWindow(window); waited += 20) Sleep(20);
}

// Sharing read, write and delete lets this read a log that another process still holds open. A
// missing file and an empty one both give an empty string.
std::string ReadText(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// The work folder's name joins the process id and the test's name, so that concurrent runs and
// different tests never share one. Anything left from an earlier run of the same name is removed
// first.
void EndToEnd::SetUp() {
    // A run meant for another language must really be in it, or it would
    // pass in English without anyone noticing.
    std::wstring wanted = Environment(L"WINE_LC_ALL");
    ASSERT_TRUE(wanted.empty() || wanted == Environment(L"LC_ALL")) << "LC_ALL did not reach the Windows side";
    stub_ = Environment(L"SETUP_STUB");
    ASSERT_FALSE(stub_.empty()) << "SETUP_STUB names the setup.exe to test";
    work_ = fs::temp_directory_path() / ("setup-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ec;
    fs::remove_all(work_, ec);
    fs::create_directories(work_);
}

std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
    return path;
}

fs::path JournalFolder() { return fs::path(SpecialFolder(CSIDL_COMMON_APPDATA)) / L"Norvalent Setup"; }

fs::path JournalOf(const std::string& productCode) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(JournalFolder(), ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(productCode + "-", 0) == 0 && name.size() > 8 && name.substr(name.size() - 8) == ".journal")
            return entry.path();
    }
    return fs::path();
}

// The prefix is read first because the drive letter is made by a link inside its dosdevices
// folder. Only mktemp's first line is kept as the mount point.
std::string EndToEnd::MountRamDrive(int kilobytes) {
    prefix_ = RunUnix("printf %s \\\"$WINEPREFIX\\\"");
    std::string point = RunUnix("mktemp -d /tmp/nv-ramdrive-XXXXXX");
    point = point.substr(0, point.find('\n'));
    std::string mounted = RunUnix("mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs " + point +
                                  " && ln -sfn " + point + " \\\"" + prefix_ + "/dosdevices/r:\\\" && echo mounted");
    // "mounted" is echoed only when both the mount and the link succeeded. On failure the
    // temporary folder goes away and the shell's output becomes the reason, or "?" when there was
    // none, so the result is never empty then. mountPoint_ stays empty, so TearDown will not
    // unmount.
    if (mounted.find("mounted") == std::string::npos || prefix_.empty() || point.empty()) {
        RunUnix("rmdir " + point);
        return mounted.empty() ? "?" : mounted;
    }
    mountPoint_ = point;
    return "";
}

// Read-only files (a user's, an old version's) stop a plain removal.
void RemoveAll(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(folder, ec);
}

// What an install of the test product leaves outside its folder.
void EndToEnd::TearDown() {
    // The RAM drive is unlinked and unmounted before anything else is removed. Every removal below
    // ignores errors, because a test may not have created what it targets.
    std::error_code ec;
    if (!mountPoint_.empty()) {
        RunUnix("rm -f \\\"" + prefix_ + "/dosdevices/r:\\\"; umount " + mountPoint_ + "; rmdir " + mountPoint_);
        mountPoint_.clear();
    }
    RemoveAll(work_);
    fs::remove_all(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Norvalent Tool", ec);
    // A test that installs into the folder proposed.
    fs::remove_all(Environment(L"ProgramFiles") + L"\\Norvalent Tool", ec);
    fs::remove(SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Norvalent Tool.lnk", ec);
    fs::remove(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Norvalent Tool.lnk", ec);
    // RegDeleteKeyW removes only a key without subkeys, while RegDeleteTreeW takes the whole
    // Software\Norvalent tree of the current user.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                  L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvalent Tool");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Norvalent");
}

// The product folder is wiped first so that files from an earlier Pack in the same test do not get
// into this package. u8path maps UTF-8 names to their wide form.
fs::path EndToEnd::Pack(const std::map<std::string, std::string>& files, const std::string& productCode,
                        const std::string& mainProgram, const std::string& windowClass, int level,
                        const std::string& order) {
    fs::path folder = work_ / "product";
    std::error_code ec;
    fs::remove_all(folder, ec);
    for (const auto& file : files) WriteText(folder / fs::u8path(file.first), file.second);
    PackOptions options;
    options.stub = stub_;
    options.folder = folder;
    options.output = work_ / "ToolSetup.exe";
    options.productCode = productCode;
    options.windowClass = windowClass;
    options.mainProgram = mainProgram;
    // A fixed package date keeps packages independent of the clock. The 1 MiB dictionary (1 << 20)
    // applies to every call.
    options.year = 2026, options.month = 12, options.day = 11;
    options.lzma.level = level;
    options.lzma.dictionarySize = 1 << 20;
    if (!order.empty()) {
        options.orderFile = work_ / "order.txt";
        WriteText(options.orderFile, order);
    }
    // Runs after all defaults, so the hook can override any of them, the output path included. The
    // path is returned even when packing failed, but the EXPECT has then marked the test as
    // failed.
    if (packAdjust_) packAdjust_(options);
    EXPECT_EQ(PackSetup(options), "");
    return options.output;
}

fs::path EndToEnd::WriteRawSetup(const std::vector<std::pair<std::string, std::string>>& entries,
                                 const std::string& productCode, int32_t checksumOffset) {
    std::string stubText = ReadText(stub_);
    Bytes stub(stubText.begin(), stubText.end());
    ArchiveHeaderFields header;
    header.productCode = productCode;
    header.date = PackageDateValue(2026, 12, 11);
    uint32_t checksum = 0;
    // The header checksum is the uint32 sum, wrapping on overflow, of EntryChecksum over the
    // entries with their 1-based index, name, size and byte sum. A nonzero checksumOffset makes it
    // disagree with the entries by exactly that amount.
    for (size_t k = 0; k < entries.size(); ++k) {
        uint64_t sum = 0;
        for (char c : entries[k].second) sum += static_cast<uint8_t>(c);
        checksum += EntryChecksum(static_cast<uint32_t>(k + 1), entries[k].first, entries[k].second.size(), sum);
    }
    header.checksum = checksum + static_cast<uint32_t>(checksumOffset);
    Bytes stream;
    AppendArchiveHeader(stream, header);
    // Each entry is stored as size, then name, then data, in the order given; names are written
    // exactly as passed in.
    for (const auto& entry : entries) {
        AppendStoredNumber(stream, static_cast<uint32_t>(entry.second.size()));
        AppendStoredText(stream, entry.first);
        AppendStoredData(stream, reinterpret_cast<const uint8_t*>(entry.second.data()), entry.second.size());
    }
    Bytes setup;
    LzmaSettings settings;
    settings.dictionarySize = 1 << 16;
    EXPECT_EQ(BuildSetupFile(stub, stream, settings, &setup), "");
    fs::path path = work_ / "RawSetup.exe";
    WriteText(path, std::string(setup.begin(), setup.end()));
    return path;
}

// Seven files: 32- and 64-bit programs in their own folders, a description, and four language
// files.
fs::path EndToEnd::MakeProduct(const std::string& productCode, const std::string& windowClass) {
    return Pack({{"32/Tool.exe", "32-bit program"},
                 {"64/Tool.exe", "64-bit program"},
                 {"FILE_ID.DIZ", "Norvalent Tool Version 3.1 (build 9)\r\nfor 32/64 bit Windows 10 and 11\r\n"},
                 {"Tool_US.LNG", "Language=English\r\n"},
                 {"Tool_DE.LNG", "Language=Deutsch (German)\r\n"},
                 {"Tool_IT.LNG", "Language=Italiano\r\n"},
                 {"Tool_FR.LNG", "Language=Fran\xe7" "ais\r\n"}},
                productCode, "Tool.exe", windowClass);
}

// Does nothing unless SCREENSHOT_DIR is set. The name is widened character by character, so only
// ASCII names come out as written.
void EndToEnd::Screenshot(HWND window, const std::string& name) {
    std::wstring folder = Environment(L"SCREENSHOT_DIR");
    if (folder.empty()) return;
    // The window's own thread paints it when its queue runs dry: give it a moment.
    Sleep(300);
    std::wstring file = folder + L"\\" + std::wstring(name.begin(), name.end()) + L".bmp";
    EXPECT_TRUE(SaveScreenshot(window, file));
}
