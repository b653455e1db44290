// OK pressed before the check has ended: the install writes while the check
// decodes, following the stream and the index that the check keeps, and
// commits only once the check has ended well. The check runs on a thread of
// its own, the install on another, and this test's thread plays the dialog:
// it learns the choices from the check's events, starts the install at a
// chosen point, and answers its commit as the dialog does.
//
// The check can be held in the middle of the package (its progress event
// waits), so that the install is seen writing while the check has not
// ended. Real files (natively POSIX ones, under Wine Windows' own); the
// native build runs these under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "core/installer_state.h"
#include "passes/install_journal.h"
#include "passes/install_run.h"
#include "passes/scan_job.h"
#include "test_support.h"

namespace {

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

enum PressAt { AT_HEAD, MID_WAY, AT_END };

// The dialog's side of the check: what its events have told so far.
class CheckSide {
public:
    CheckSide() {
        languages_ = {{LANGUAGE_US, true}, {LANGUAGE_DE, true}};
    }
    PassEventSink Sink() { return PassEventSink{this, Post}; }

    // The check waits at its first progress event past half the stream,
    // until Release.
    void HoldMidWay() { holdMidWay_ = true; }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdMidWay_ = false;
        changed_.notify_all();
    }
    // Languages that the dialog's presets leave unchecked when they arrive.
    void Unchecked(LanguageCode code) { unchecked_.push_back(code); }

    // Waits until the check has reached the point; false after ten seconds.
    bool WaitFor(PressAt point) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return ended_ || (point == AT_HEAD && known_) || (point == MID_WAY && held_);
        });
    }
    bool WaitForEnd(int32_t* result) {
        std::unique_lock<std::mutex> lock(mutex_);
        bool ended = changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
        *result = result_;
        return ended;
    }
    bool ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

    // The install's context as the dialog would make it now.
    void FillContext(InstallContext* context, std::vector<LanguageChoice>* languages) {
        std::lock_guard<std::mutex> lock(mutex_);
        ChoosePlatformFolder(platformFolders_, context->platformFolder, 4);
        std::copy(stem_.begin(), stem_.end(), context->languageFileBase);
        context->languageFileBase[stem_.size()] = 0;
        *languages = languages_;
        context->languages = languages->data();
        context->languageCount = static_cast<int>(languages->size());
    }

private:
    static bool Post(void* self, PassEvent* event) {
        CheckSide* side = static_cast<CheckSide*>(self);
        std::unique_lock<std::mutex> lock(side->mutex_);
        switch (event->kind) {
            case EVENT_PLATFORM_FOLDERS: side->platformFolders_ = static_cast<uint8_t>(event->value); break;
            case EVENT_LANGUAGE_FILE_BASE: side->stem_ = event->Wide(); break;
            case EVENT_LANGUAGE: {
                LanguageCode code = static_cast<LanguageCode>(event->value);
                bool unchecked = std::count(side->unchecked_.begin(), side->unchecked_.end(), code) > 0;
                side->languages_.push_back(LanguageChoice{code, !unchecked});
                break;
            }
            case EVENT_CONTENT_KNOWN: side->known_ = true; break;
            case EVENT_PROGRESS:
                if (side->holdMidWay_ && uint64_t{event->done} * 2 >= event->total) {
                    side->held_ = true;
                    side->changed_.notify_all();
                    side->changed_.wait(lock, [&] { return !side->holdMidWay_; });
                }
                break;
            case EVENT_DONE:
                side->ended_ = true;
                side->result_ = event->value;
                break;
            default: break;
        }
        side->changed_.notify_all();
        FreePassEvent(event);
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    uint8_t platformFolders_ = 0;
    WideString stem_;
    std::vector<LanguageChoice> languages_;
    std::vector<LanguageCode> unchecked_;
    bool holdMidWay_ = false, held_ = false, known_ = false, ended_ = false;
    int32_t result_ = 0;
};

// The dialog's side of one install: a commit is answered once the check has
// ended, with its verdict, or with a redo when the whole package changes
// what the install was started with.
struct InstallSide {
    CheckSide* check;
    ExtractJob* job;
    const InstallContext* whole;  // the context made from the whole package, once the check ended
    std::function<void(InstallContext*)> makeWhole;
    int questions = 0;
    static bool Post(void* self, PassEvent* event) {
        InstallSide* side = static_cast<InstallSide*>(self);
        if (event->kind == EVENT_QUESTION) {
            ++side->questions;
            AnswerQuestion(side->job, false);
        }
        if (event->kind == EVENT_COMMIT) {
            int32_t checked = 0;
            CommitVerdict verdict = COMMIT_STOP;
            if (side->check->WaitForEnd(&checked)) {
                InstallContext* whole = static_cast<InstallContext*>(MemAlloc(sizeof(InstallContext)));
                memset(whole, 0, sizeof *whole);
                side->makeWhole(whole);
                verdict = checked != 0                                           ? COMMIT_BROKEN
                          : FilterDecisionsDiffer(&side->job->context, whole) ? COMMIT_REDO
                                                                               : COMMIT_YES;
                MemFree(whole);
            }
            AnswerCommit(side->job, verdict);
        }
        FreePassEvent(event);
        return true;
    }
};

// A folder's files by name, each as its size and a hash of its bytes, so
// that a difference reads in a line.
using Folder = std::map<std::string, std::string>;

std::string Digest(const Bytes& bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return std::to_string(bytes.size()) + ":" + std::to_string(hash);
}

Folder Read(const fs::path& folder) {
    Folder files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = Digest(ReadBytes(entry.path()));
    return files;
}

class InstallWhileChecking : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(CreateInstallerState(), nullptr); }
    void TearDown() override {
        if (setupFile_ != NO_FILE) FileClose(setupFile_);
        ReleaseInstallerState();
    }

    // A product as the packer orders it: the head, then the bulk; large
    // enough that the check takes many blocks.
    static TestArchive Product() {
        TestArchive archive;
        archive.header.productCode = "NWC";
        archive.Add("32\\s.dll", B("32"))
            .Add("FILE_ID.DIZ", B("Tool Version 2\r\nfor 32 bit Windows\r\n"))
            .Add("Tool_US.LNG", B("Language=English\r\n"))
            .Add("Tool_FR.LNG", B("Language=Francais\r\n"));
        for (int i = 0; i < 24; ++i) archive.Add("File" + std::to_string(i) + ".bin", Sequence(150000, i));
        archive.Add("Tool_FR.CHM", B("aide")).Add("32\\Tool.exe", Sequence(70000, 99));
        return archive;
    }

    // What an install of the archive writes with these choices, worked out
    // from the entries alone.
    static Folder Expected(const TestArchive& archive, const std::string& platform, const std::string& noLanguage) {
        Folder files;
        for (const TestEntry& entry : archive.entries) {
            std::string name = entry.name;
            size_t slash = name.find('\\');
            if (slash != std::string::npos) {
                if (name.substr(0, slash) != platform) continue;
                name = name.substr(slash + 1);
            }
            if (!noLanguage.empty() && name.find("_" + noLanguage + ".") != std::string::npos) continue;
            files[name] = Digest(entry.data);
        }
        return files;
    }

    void Write(const Bytes& setup) {
        fs::path path = dir.path() / "Setup.exe";
        // Windows keeps a file that is open from being written.
        if (setupFile_ != NO_FILE) FileClose(setupFile_);
        setupFile_ = NO_FILE;
        WriteBytes(path, setup);
        setupFile_ = FileOpenRead(Wide(path).c_str());
        ASSERT_NE(setupFile_, NO_FILE);
    }

    // The check on its thread, OK pressed at the point; every install
    // attempt's result, the last one's last.
    std::vector<int32_t> Run(CheckSide* check, PressAt press) {
        StreamCache cache = {};
        PackageIndex index = {};
        cache.budget = 1u << 26;
        EXPECT_TRUE(ShareStreamCache(&cache));
        EXPECT_TRUE(ShareIndex(&index));
        ScanJob* scan = CreateScanJob(setupFile_, 0, "Setup", check->Sink(), &cache, &index);
        ThreadHandle scanner = ThreadStart(RunScanJob, scan);
        EXPECT_NE(scanner, nullptr);
        EXPECT_TRUE(check->WaitFor(press == AT_END ? MID_WAY : press));
        if (press == AT_END) {
            check->Release();
            int32_t ignored = 0;
            EXPECT_TRUE(check->WaitForEnd(&ignored));
        }
        writtenWhileHeld = false;
        std::vector<int32_t> results;
        for (int attempt = 0; attempt < 3; ++attempt) {
            int32_t result = Install(check, &cache, &index);
            results.push_back(result);
            if (result != INSTALL_REDO) break;
        }
        check->Release();
        ThreadJoin(scanner);
        FreeScanJob(scan);
        ReleaseStreamCache(&cache);
        ReleasePackageIndex(&index);
        return results;
    }

    int32_t Install(CheckSide* check, StreamCache* cache, PackageIndex* index) {
        InstallSide side{check, nullptr, nullptr, {}};
        std::vector<LanguageChoice> languages, wholeLanguages;
        side.makeWhole = [&](InstallContext* whole) { check->FillContext(whole, &wholeLanguages); };
        ExtractJob* job = NewExtractJob(setupFile_, PassEventSink{&side, InstallSide::Post});
        EXPECT_NE(job, nullptr);
        if (!job) return -1;
        side.job = job;
        job->replay = cache;
        job->index = index;
        memcpy(job->facts.productCode, "NWC", 4);
        WideString wide = Wide(folder());
        std::copy(wide.begin(), wide.end(), job->context.destinationFolder);
        check->FillContext(&job->context, &languages);
        std::thread watcher;
        if (!check->ended()) {
            // While the check is held, the install must get on with the
            // files the check has passed.
            watcher = std::thread([&] {
                for (int i = 0; i < 1000 && !check->ended(); ++i) {
                    // A file that the old version lacks is written under its own name.
                    if (fs::exists(folder() / "File1.bin")) {
                        writtenWhileHeld = !check->ended();
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                check->Release();
            });
        }
        int32_t result = InstallToTheEnd(job);
        if (watcher.joinable()) watcher.join();
        DeleteExtractJob(job);
        return result;
    }

    void OldVersion() {
        fs::create_directories(folder());
        WriteBytes(folder() / "File0.bin", B("old zero"));
        WriteBytes(folder() / "Keep.txt", B("the user's"));
        WriteBytes(folder() / "Tool.exe", B("old tool"));
    }

    fs::path folder() const { return dir.path() / "Product"; }

    TempDir dir;
    FileHandle setupFile_ = NO_FILE;
    bool writtenWhileHeld = false;
};

TEST_F(InstallWhileChecking, ASoundPackageIsInstalledWholeWhereverOkWasPressed) {
    TestArchive archive = Product();
    Write(MakeSetup(archive.Stream()));
    Folder expected = Expected(archive, "32", "");
    expected["Keep.txt"] = Digest(B("the user's"));
    for (PressAt press : {AT_HEAD, MID_WAY, AT_END}) {
        SCOPED_TRACE("OK pressed " + std::string(press == AT_HEAD ? "after the head" : press == MID_WAY ? "mid-way" : "at the end"));
        fs::remove_all(folder());
        OldVersion();
        CheckSide check;
        if (press != AT_END) check.HoldMidWay();
        EXPECT_EQ(Run(&check, press), std::vector<int32_t>{0});
        EXPECT_EQ(Read(folder()), expected);
        if (press != AT_END) {
            EXPECT_TRUE(writtenWhileHeld) << "files were written while the check was held";
        }
    }
}

// A package damaged near its end: the check finds it only after the install
// has written most of it. Both ways it can be damaged (the checksum, the
// compressed data) roll the install back to the old version exactly.
TEST_F(InstallWhileChecking, APackageFoundBrokenLateRollsBackToTheOldVersion) {
    TestArchive archive = Product();
    Bytes stream = archive.Stream();
    Bytes wrongSum = stream;
    wrongSum[wrongSum.size() - 10] ^= 0x40;
    Bytes damagedData = MakeSetup(stream);
    damagedData[damagedData.size() - 2000] ^= 0x5A;
    struct Case {
        const char* name;
        Bytes setup;
    } cases[] = {{"a wrong checksum", MakeSetup(wrongSum)}, {"damaged compressed data", damagedData}};
    for (const Case& c : cases) {
        for (PressAt press : {AT_HEAD, MID_WAY}) {
            SCOPED_TRACE(std::string(c.name) + (press == AT_HEAD ? ", OK after the head" : ", OK mid-way"));
            Write(c.setup);
            fs::remove_all(folder());
            OldVersion();
            Folder old = Read(folder());
            CheckSide check;
            check.HoldMidWay();
            std::vector<int32_t> results = Run(&check, press);
            ASSERT_EQ(results.size(), 1u);
            EXPECT_TRUE(results[0] < 0 && results[0] != INSTALL_STOPPED && results[0] != INSTALL_REDO) << results[0];
            EXPECT_EQ(Read(folder()), old);
        }
    }
}

// Packages from other writers may put a platform folder or a language file
// late: the install started with what OK knew is rolled back and done once
// more with the whole package known.
TEST_F(InstallWhileChecking, ALatePlatformFolderOrLanguageFileRedoesTheInstallOnce) {
    TestArchive late64 = Product();
    late64.Add("64\\Tool.exe", Sequence(90000, 64)).Add("64\\s.dll", B("64"));
    TestArchive lateLanguage = Product();
    lateLanguage.entries.insert(lateLanguage.entries.begin() + 6, TestEntry{"Tool_IT.CHM", B("guida")});
    lateLanguage.Add("Tool_IT.LNG", B("Language=Italiano\r\n"));
    struct Case {
        const char* name;
        TestArchive archive;
        std::string platform, noLanguage;
    } cases[] = {{"a late 64 folder", late64, "64", ""}, {"a late language, unchecked by its preset", lateLanguage, "32", "IT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(MakeSetup(c.archive.Stream()));
        fs::remove_all(folder());
        OldVersion();
        CheckSide check;
        check.Unchecked(0x5449);  // IT
        check.HoldMidWay();
        EXPECT_EQ(Run(&check, AT_HEAD), (std::vector<int32_t>{INSTALL_REDO, 0}));
        Folder expected = Expected(c.archive, c.platform, c.noLanguage);
        expected["Keep.txt"] = Digest(B("the user's"));
        EXPECT_EQ(Read(folder()), expected);
    }
}

}  // namespace
