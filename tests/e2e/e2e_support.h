// What the end-to-end tests share: the UI language of the run and its
// texts, fixture packages made with the packer, and a fixture class.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>
#include <string>

#include "pack.h"
#include "setup_driver.h"

namespace fs = std::filesystem;

std::wstring Environment(const wchar_t* name);
// "US", "DE" or "IT", from the LC_ALL this run was started with.
std::string UiLanguage();

struct Texts {
    const wchar_t* title;
    const wchar_t* cancel;
    const wchar_t* destination;
    const wchar_t* group;
    const wchar_t* broken;
    const wchar_t* english;
    const wchar_t* german;
    const wchar_t* installed;
    const wchar_t* pathTooLong;  // for the product "Norvalent Tool"
    const wchar_t* fileInUse;
    const wchar_t* stopInstall;
    const wchar_t* stopUpgrade;
    const wchar_t* noSpace;      // its start, up to the space needed
    const wchar_t* recoveredBack;
    const wchar_t* recoveredForward;
    const wchar_t* checking;
    const wchar_t* nothingChanged;    // after a rollback over an earlier installation
    const wchar_t* nothingInstalled;  // after a rollback of a new one
    const wchar_t* systemFolder;      // %s: the folder
    const wchar_t* checkingSpace;
    const wchar_t* recoveryLeft;      // %s: the file a recovery could not change
};
const Texts& Expected();
// A text with %s (or %1) and %2 filled in.
std::wstring Filled(const wchar_t* pattern, const std::wstring& first, const std::wstring& second = L"");

// What the setup's process returns.
constexpr long kExitInstalled = 0;
constexpr long kExitUserEnded = 1602;  // ended by the user without an install
constexpr long kExitFailed = 1603;     // an error the setup could not get past
constexpr long kExitAnotherSetup = 1618;  // another setup was running: this one did nothing

void WriteText(const fs::path& path, const std::string& text);
// The file-system path of a shell folder (a CSIDL).
std::wstring SpecialFolder(int csidl);
std::string ReadText(const fs::path& path);
// Incompressible data, so that checking and installing take their time.
std::string Noise(size_t size, uint32_t seed);
// Waits (up to ten seconds) until a window is gone.
void WaitUntilGone(HWND window);
// Another program takes all but `leave` bytes of the RAM drive R: (a file
// R:\Filler.bin); false when it could not.
bool FillRamDrive(uint64_t leave);

// Where the setup keeps its journals: a folder of its own under the
// all-users application data.
fs::path JournalFolder();
// The journal of a product's install there, by its code; empty when there is none.
fs::path JournalOf(const std::string& productCode);

// The product's main window class in the tests' packages that name one.
constexpr char kProductClass[] = "NorvalentToolMain";

// The product's running copy: the stand-in program with the product's class.
class StandIn {
public:
    StandIn(const fs::path& log, const char* mode) : log_(log) {
        std::wstring program = Environment(L"STANDIN_PRODUCT");
        std::wstring commandLine = L"\"" + program + L"\" " + Wide(kProductClass) + L" \"" + log.wstring() + L"\" " +
                                   Wide(mode);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info))
            return;
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        for (int waited = 0; waited < 10000 && !ready(); waited += 50) Sleep(50);
    }
    ~StandIn() { Kill(); }
    bool ready() const { return process_ && ReadText(log_).find("ready") != std::string::npos; }
    // What it was told, one event a line, after "ready".
    std::string Log() const {
        std::string text = ReadText(log_);
        size_t ready = text.find("ready\n");
        return ready == std::string::npos ? "" : text.substr(ready + 6);
    }
    bool Ended(DWORD milliseconds) const { return WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0; }
    void Kill() {
        if (!process_) return;
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
        process_ = nullptr;
    }

private:
    static std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }
    fs::path log_;
    HANDLE process_ = nullptr;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Packs files (relative name -> content) into a setup file; order: an
    // order file's text, or empty for the packer's own order.
    fs::path Pack(const std::map<std::string, std::string>& files, const std::string& productCode,
                  const std::string& mainProgram = "Tool.exe", const std::string& windowClass = "", int level = 1,
                  const std::string& order = "");
    // A setup file written entry by entry, as another writer than our packer
    // might, names and all: (name as stored, content) in archive order.
    fs::path WriteRawSetup(const std::vector<std::pair<std::string, std::string>>& entries,
                           const std::string& productCode, int32_t checksumOffset = 0);
    // The standard product: description, four languages, 32/64 folders.
    fs::path MakeProduct(const std::string& productCode, const std::string& windowClass = "");
    std::wstring ProgramFiles() { return Environment(L"ProgramFiles"); }
    // A RAM drive R: of that many kilobytes (a tmpfs, mounted as root, gone
    // with the test); empty, or why not when this machine cannot make one.
    std::string MountRamDrive(int kilobytes);
    void Screenshot(HWND window, const std::string& name);

    std::wstring stub_;
    fs::path work_;
    // When set, Pack lets it change the options before packing (the
    // shipper's texts and icon, for one).
    std::function<void(PackOptions&)> packAdjust_;
    std::string mountPoint_, prefix_;
};
