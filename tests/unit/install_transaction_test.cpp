// An install as one transaction: whatever fails, and wherever, the folder
// ends as the old version or the new one, exactly (names as spelled, bytes,
// times, attributes), with no file of the install's own left.
//
// Faults are the platform layer's fault injection (the nth operation of any
// kind fails), on the files in memory (memory_unit_tests) and on Windows'
// own files under Wine (unit_tests.exe); POSIX files have neither Windows'
// letter case nor its locks, and are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/installer_state.h"
#include "passes/install_journal.h"
#include "passes/install_run.h"
#include "payload/archive_pass.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#define TRANSACTION_TESTS 1
#elif defined(SETUP_MEMORY_FILES_TESTS)
#include "platform/memory_files.h"
#define TRANSACTION_TESTS 1
#endif

#ifdef TRANSACTION_TESTS

namespace {

using Text = std::basic_string<WideChar>;

Text W(const std::string& text) { return Text(text.begin(), text.end()); }
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One file of the folder as the user could tell it from another.
struct FileState {
    Bytes data;
    uint64_t lastWrite;
    uint32_t attributes;
    bool operator==(const FileState& o) const {
        return data == o.data && lastWrite == o.lastWrite && attributes == o.attributes;
    }
};
using FolderState = std::map<std::string, FileState>;  // by name as spelled, "sub\" for folders

// The scratch place: files in memory under C:\, or a temporary folder.
class Disk {
public:
    Disk() {
#ifdef _WIN32
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root_ = Text(temp) + WIDE("setup-transaction-") + W(std::to_string(GetCurrentProcessId()));
        Clear(root_);
        CreateDirectoryW(root_.c_str(), nullptr);
#else
        MemoryFilesReset();
        root_ = WIDE("C:\\scratch");
        MemoryFolderCreate(root_.c_str());
#endif
    }
    ~Disk() {
#ifdef _WIN32
        Clear(root_);
#endif
    }
    Text At(const std::string& name) const { return root_ + WIDE("\\") + W(name); }
    const Text& Root() const { return root_; }

    void Put(const Text& path, const Bytes& data, uint64_t lastWrite, uint32_t attributes = 0) {
        FileSetAttributes(path.c_str(), FILE_ATTRIBUTES_NORMAL);
        FileHandle file = FileCreateAlways(path.c_str());
        ASSERT_NE(file, NO_FILE);
        uint32_t done = 0;
        if (!data.empty()) {
            ASSERT_TRUE(FileWrite(file, data.data(), static_cast<uint32_t>(data.size()), &done));
        }
        FileTime time = {static_cast<uint32_t>(lastWrite), static_cast<uint32_t>(lastWrite >> 32)};
        FileSetTimes(file, &time);
        FileClose(file);
        if (attributes) FileSetAttributes(path.c_str(), attributes);
    }

    FolderState State(const Text& folder) {
        FolderState state;
#ifdef _WIN32
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return state;
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::string key = Utf8(name.c_str());
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                state[key + "\\"] = FileState{};
                continue;
            }
            uint64_t time = (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime;
            state[key] = FileState{Read(folder + L"\\" + name),
                                   time, found.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)};
        } while (FindNextFileW(search, &found));
        FindClose(search);
#else
        if (!FileOrFolderExists(folder.c_str())) return state;
        for (const MemoryFile& file : MemoryFilesList(folder.c_str())) {
            std::u16string name = file.path.substr(folder.size() + 1);
            size_t separator = name.find(u'\\');
            if (separator != std::u16string::npos) {
                state[Utf8(name.substr(0, separator).c_str()) + "\\"] = FileState{};
                continue;
            }
            uint32_t attributes = (file.readOnly ? 1u : 0u) | (file.hidden ? 2u : 0u);
            state[Utf8(name.c_str())] = FileState{file.data, file.lastWrite, attributes};
        }
        // Empty folders too, which hold no file to list.
        FolderList(
            folder.c_str(),
            [](void* self, const WideChar* name, uint32_t attributes) {
                if (attributes & FILE_ATTRIBUTES_FOLDER) (*static_cast<FolderState*>(self))[Utf8(name) + "\\"] = FileState{};
            },
            &state);
#endif
        return state;
    }

    // Everything on the disk, as the fixture's files would be.
    void Sync() {
#ifndef _WIN32
        MemoryFilesSync();
#endif
    }
    // The process dies (its handles go); with a power cut, what had not
    // reached the disk is lost. Windows' own files here only lose the process.
    void Crash(bool powerCut) {
#ifndef _WIN32
        MemoryFilesCrash(powerCut);
#else
        (void)powerCut;
#endif
    }

    void Clear(const Text& folder) {
#ifdef _WIN32
        for (const auto& entry : State(folder)) {
            Text path = folder + L"\\" + W(entry.first);
            if (path.back() == L'\\') {
                path.pop_back();
                Clear(path);
                continue;
            }
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
        RemoveDirectoryW(folder.c_str());
#else
        std::vector<Text> inner;
        FolderList(
            folder.c_str(),
            [](void* self, const WideChar* name, uint32_t attributes) {
                if (attributes & FILE_ATTRIBUTES_FOLDER) static_cast<std::vector<Text>*>(self)->push_back(name);
            },
            &inner);
        for (const Text& name : inner) Clear(folder + WIDE("\\") + name);
        for (const MemoryFile& file : MemoryFilesList(folder.c_str())) {
            MemoryFileSetReadOnly(file.path.c_str(), false);
            DeleteFileAt(file.path.c_str());
        }
        FolderRemove(folder.c_str());
#endif
    }

private:
    static Bytes Read(const Text& path) {
        Bytes bytes;
        FileHandle file = FileOpenRead(path.c_str());
        if (file == NO_FILE) return bytes;
        uint8_t buffer[4096];
        uint32_t got = 0;
        while (FileRead(file, buffer, sizeof buffer, &got) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
        FileClose(file);
        return bytes;
    }

    Text root_;
};

// The dialog's side for a job run on this thread: a question is answered at
// once, as scripted, and remembered.
struct Answers {
    ExtractJob* job = nullptr;
    bool retry = false;
    int retriesLeft = 1000;
    bool stopBeforeCommit = false;
    std::vector<std::pair<std::string, int32_t>> asked;  // file, code
    std::vector<uint64_t> stillToWrite;                 // with each question
    static bool Post(void* self, PassEvent* event) {
        Answers* answers = static_cast<Answers*>(self);
        if (event->kind == EVENT_QUESTION) {
            answers->asked.emplace_back(Utf8(event->Wide()), event->value);
            answers->stillToWrite.push_back(event->bytes);
            bool retry = answers->retry && answers->retriesLeft-- > 0;
            AnswerQuestion(answers->job, retry);
        }
        if (event->kind == EVENT_COMMIT) AnswerQuestion(answers->job, !answers->stopBeforeCommit);
        FreePassEvent(event);
        return true;
    }
};

const uint64_t kOldTime = 131000000000000000ULL;

class Transaction : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(CreateInstallerState(), nullptr);
        folder = disk.At("Product");
        setupPath = disk.At("Setup.exe");
        FolderCreate(Journals().c_str());
        TestArchive archive;
        archive.header.productCode = "NTX";
        archive.header.date = PackageDateValue(2026, 12, 12);
        archive.Add("FILE_ID.DIZ", B("Tool Version 2\r\n"))
            .Add("Tool_US.LNG", B("Language=English\r\n"))
            .Add("Tool_FR.LNG", B("Language=Fran\xe7" "ais\r\n"))
            .Add("App.exe", Sequence(5000, 1))
            .Add("ReadOnly.dll", Sequence(300, 2))
            .Add("Hidden.dat", B("new hidden"))
            .Add("New.txt", B("new"))
            .Add("Empty.txt", Bytes())
            .Add("Data\\Twice.txt", B("first of two"))
            .Add("PSAPI.DLL", B("new psapi"))
            .Add("TWICE.TXT", B("second of two"));
        for (const TestEntry& entry : archive.entries)
            IndexEntry(&index, W(entry.name).c_str(), static_cast<uint32_t>(entry.data.size()));
        Bytes setup = MakeSetup(archive.Stream());
        disk.Put(setupPath, setup, kOldTime);
        FileHandle file = FileOpenRead(setupPath.c_str());
        ASSERT_NE(file, NO_FILE);
        // The stream kept, as the check keeps it, so that every run makes the
        // same calls in the same order.
        kept.budget = 1u << 24;
        ArchiveReader* reader = new ArchiveReader();
        PassOptions options = {};
        options.keep = &kept;
        ASSERT_EQ(RunPass(reader, file, [](WideChar*, const uint8_t*, uint32_t, void*) { return 0; }, nullptr,
                          &options),
                  0);
        delete reader;
        setupFile = file;
    }
    void TearDown() override {
        FileClose(setupFile);
        ReleaseStreamCache(&kept);
        ReleasePackageIndex(&index);
        PlatformClearFaults();
        ReleaseInstallerState();
    }

    // The old version, as an earlier install and its user left it.
    void OldVersion() {
        disk.Clear(folder);
        FolderCreate(folder.c_str());
        disk.Put(folder + WIDE("\\Keep.txt"), B("the user's"), kOldTime);
        disk.Put(folder + WIDE("\\App.exe"), B("old app"), kOldTime + 1);
        disk.Put(folder + WIDE("\\ReadOnly.dll"), B("old dll"), kOldTime + 2, FILE_ATTRIBUTES_READ_ONLY);
        disk.Put(folder + WIDE("\\hidden.DAT"), B("old hidden"), kOldTime + 3, FILE_ATTRIBUTES_HIDDEN);
        disk.Put(folder + WIDE("\\Twice.txt"), B("old twice"), kOldTime + 4);
        disk.Put(folder + WIDE("\\Tool_FR.LNG"), B("old French"), kOldTime + 5);
        disk.Put(folder + WIDE("\\tool_fr.chm"), B("old French help"), kOldTime + 6);
        disk.Put(folder + WIDE("\\Other_FR.CHM"), B("another product's"), kOldTime + 7);
        disk.Put(folder + WIDE("\\PSAPI.DLL"), B("old psapi"), kOldTime + 8);
    }

    // The folder of the old version, and what a clean install makes of it.
    void OldAndNew(FolderState* old, FolderState* fresh) {
        OldVersion();
        *old = disk.State(folder);
        Answers clean;
        PlatformClearFaults();
        ASSERT_EQ(Install(&clean), 0);
        *fresh = disk.State(folder);
    }

    // One install with French unchecked; its result.
    int32_t Install(Answers* answers, bool (*post)(void*, PassEvent*) = Answers::Post, bool replay = true) {
        ExtractJob* job = NewExtractJob(setupFile, PassEventSink{answers, post});
        EXPECT_NE(job, nullptr);
        if (!job) return -1;
        answers->job = job;
        job->replay = replay ? &kept : nullptr;
        job->index = planAhead ? &index : nullptr;
        memcpy(job->facts.productCode, "NTX", 4);
        InstallContext& context = job->context;
        std::copy(folder.begin(), folder.end(), context.destinationFolder);
        job->held = holdDestination;
        job->heldLength = holdDestination ? static_cast<int>(folder.size()) : 0;
        Text journals = Journals();
        std::copy(journals.begin(), journals.end(), job->journalFolder);
        Text stem = WIDE("Tool");
        std::copy(stem.begin(), stem.end(), context.languageFileBase);
        LanguageChoice languages[] = {{LANGUAGE_US, true}, {LANGUAGE_DE, true}, {0x5246, false}};
        context.languages = languages;
        context.languageCount = 3;
        int32_t result = keepJournal ? RunInstallTransaction(job) : InstallToTheEnd(job);
        undoError = job->undoError;
        undoFailedPath = Utf8(job->undoFailedPath);
        DeleteExtractJob(job);
        return result;
    }

    // The next start of the setup: a journal left behind is recovered;
    // after a roll forward the installer makes what follows the files and
    // finishes it (deleted, or kept for its leftovers).
    RecoveryOutcome NextStart() {
        JournalCommit commit = {};
        WideChar journal[PATH_CAPACITY];
        RecoveryOutcome outcome = RecoverProductJournals(Journals().c_str(), folder.c_str(), "NTX", &commit, &left, journal);
        if (outcome == RECOVERY_ROLLED_FORWARD) {
            EXPECT_STREQ(commit.productCode, "NTX");
            JournalFinished(journal, left.leftovers);
        }
        return outcome;
    }

    // The process dies at the fault set (and with a power cut the machine):
    // the next start's view of the disk, the setup file opened again (the
    // dead process's handles are gone, this one's too).
    void Die(bool powerCut = false) {
        PlatformClearFaults();
        disk.Crash(powerCut);
#ifndef _WIN32
        setupFile = FileOpenRead(setupPath.c_str());
#endif
    }

    // How many renames the commit of a clean upgrade makes.
    uint32_t CommitRenames() {
        OldVersion();
        Answers clean;
        PlatformClearFaults();
        EXPECT_EQ(Install(&clean), 0);
        uint32_t renames = PlatformOperationCountOf(FAULT_MOVE);
        PlatformClearFaults();
        return renames;
    }

    // Where the installs of the fixture keep their journals.
    Text Journals() const { return disk.At("Journals");
    }

    Disk disk;
    Text folder, setupPath;
    FileHandle setupFile = NO_FILE;
    StreamCache kept = {};
    PackageIndex index = {};
    bool keepJournal = false;  // stop where the installer does what follows the files, its journal still there
    bool planAhead = true;  // the install plans every file from the index; else as the pass meets them
    FileHandle holdDestination = nullptr;  // the destination as OK holds it, lent to the install
    RecoveryLeft left = {};  // what the last start could not finish
    int32_t undoError = 0;  // the last install's rollback: what it could not put back
    std::string undoFailedPath;
};

std::string Describe(const FolderState& state) {
    std::string text;
    for (const auto& file : state)
        text += file.first + "(" + std::to_string(file.second.data.size()) + "," +
                std::to_string(file.second.attributes) + ") ";
    return text;
}

// The old version, with nothing but empty files at names that only the new
// version has: what a kill between the making of a new file and the proof
// of it in the journal leaves (or a power cut before the proofs reached the
// disk). Such a file is not shown to be the install's, so it stays; it holds
// nothing, and the next install of the product replaces it.
// Answers that kill the process that many operations after a question is
// asked, or after the commit begins (0: not then).
struct KillingAnswers : Answers {
    uint32_t atQuestion = 0, atCommit = 0;
    static bool Post(void* self, PassEvent* event) {
        KillingAnswers* killing = static_cast<KillingAnswers*>(self);
        if (event->kind == EVENT_QUESTION && killing->atQuestion) PlatformKillAfter(killing->atQuestion);
        if (event->kind == EVENT_COMMIT && killing->atCommit) PlatformKillAfter(killing->atCommit);
        return Answers::Post(self, event);
    }
};

// The old version whole, and beside it files at names that only the new
// version has: empty ones (a kill between a create and its proof), or,
// after a power cut, any of the new version's (written back by the
// system's cache before their proofs reached the disk).
bool OldWithNewNamesBeside(const FolderState& now, const FolderState& old, const FolderState& fresh, bool emptyOnly) {
    if (now == old) return false;
    for (const auto& file : old) {
        auto found = now.find(file.first);
        if (found == now.end() || !(found->second == file.second)) return false;
    }
    for (const auto& file : now)
        if (!old.count(file.first) && (!fresh.count(file.first) || (emptyOnly && !file.second.data.empty())))
            return false;
    return true;
}

bool OldWithEmptyNewNames(const FolderState& now, const FolderState& old, const FolderState& fresh) {
    return OldWithNewNamesBeside(now, old, fresh, true);
}

TEST_F(Transaction, AnUpgradeReplacesRemovesAndMovesAsidePackageNamesTwiceAreOneFile) {
    OldVersion();
    Answers answers;
    ASSERT_EQ(Install(&answers), 0);
    EXPECT_TRUE(answers.asked.empty());
    FolderState after = disk.State(folder);
    std::vector<std::string> names;
    for (const auto& file : after) names.push_back(file.first);
    EXPECT_EQ(names, (std::vector<std::string>{"App.exe", "Empty.txt", "FILE_ID.DIZ", "Hidden.dat", "Keep.txt",
                                               "NVPSAPI.DLL", "New.txt", "Other_FR.CHM", "PSAPI.DLL", "ReadOnly.dll",
                                               "TWICE.TXT", "Tool_US.LNG"}))
        << "the unchecked language's old files are gone, no side file is left";
    EXPECT_EQ(after["App.exe"].data, Sequence(5000, 1));
    EXPECT_EQ(after["ReadOnly.dll"].attributes, 0u) << "the new version is a plain file";
    EXPECT_EQ(after["TWICE.TXT"].data, B("second of two")) << "the later of two entries";
    EXPECT_EQ(after["NVPSAPI.DLL"].data, B("old psapi"));
    EXPECT_EQ(after["PSAPI.DLL"].data, B("new psapi"));
    EXPECT_EQ(after["Keep.txt"].lastWrite, kOldTime);
}

TEST_F(Transaction, ANewInstallThatFailsLeavesNothing) {
    disk.Clear(folder);
    folder = disk.At("Outer\\Inner\\Product");
    FolderState before = disk.State(disk.Root());
    Answers answers;
    PlatformFailNth(FAULT_WRITE, 3, ERROR_CODE_DISK_FULL);
    EXPECT_EQ(Install(&answers), INSTALL_CANCELLED);
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].second, ERROR_CODE_DISK_FULL);
    EXPECT_NE(answers.asked[0].first.find("Product"), std::string::npos) << answers.asked[0].first;
    EXPECT_FALSE(FileOrFolderExists(disk.At("Outer").c_str())) << "the folders it made are gone";
    EXPECT_EQ(Describe(disk.State(disk.Root())), Describe(before));
}

// A new install into folders it makes (Outer\\Inner\\Product), rolled back: by
// the undo of a Cancel, or by the next start after a kill before the commit
// record. Killed at any operation of that undo, the start after leaves no
// folder of the install's. The folders go before the journal that lists
// them: a journal gone first leaves nothing that would remove them.
TEST_F(Transaction, AnUndoKilledAnywhereLeavesNoFolderTheInstallMade) {
    disk.Clear(folder);
    folder = disk.At("Outer\\Inner\\Product");
    Text outer = disk.At("Outer");
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "the undo of a Cancel" : "the next start's undo");
        int points = 0;
        std::string example;
        for (uint32_t n = 1; n <= 40; ++n) {
            disk.Clear(folder);
            disk.Clear(disk.At("Outer\\Inner"));
            disk.Clear(outer);
            PlatformClearFaults();
            KillingAnswers answers;
            // A write fails and the user cancels; or the install dies once
            // the volume is flushed, before the commit record.
            if (live) {
                PlatformFailNth(FAULT_WRITE, 12, ERROR_CODE_DISK_FULL);
                answers.atQuestion = n;
            } else {
                answers.atCommit = 1;
            }
            Install(&answers, KillingAnswers::Post);
            Die();
            if (!live) {
                PlatformKillAfter(n);
                NextStart();
                Die();
            }
            NextStart();
            ++points;
            if (FileOrFolderExists(outer.c_str()) && example.empty())
                example = "killed after operation " + std::to_string(n) + ": " +
                          (FileOrFolderExists(folder.c_str()) ? "Product\\ " : "Outer\\ ") +
                          Describe(disk.State(folder));
        }
        EXPECT_TRUE(example.empty()) << "of " << points << " kill points; e.g. " << example;
    }
}

// A new install into folders it makes, killed at any operation: the next
// start leaves the new version, or no folder of the install's (but for the
// accepted empty file of a kill between a create and its proof, and the
// folders around it). The plan lists the folders before the first is made.
TEST_F(Transaction, ANewInstallKilledAnywhereLeavesNoFolderItMade) {
    disk.Clear(folder);
    folder = disk.At("Outer\\Inner\\Product");
    Text outer = disk.At("Outer");
    Answers clean;
    PlatformClearFaults();
    ASSERT_EQ(Install(&clean), 0);
    uint32_t operations = PlatformOperationCount();
    FolderState fresh = disk.State(folder);
    int nothing = 0, installed = 0;
    std::string example;
    for (uint32_t n = 1; n <= operations; ++n) {
        disk.Clear(folder);
        disk.Clear(disk.At("Outer\\Inner"));
        disk.Clear(outer);
        PlatformClearFaults();
        PlatformKillAfter(n);
        Answers answers;
        Install(&answers);
        Die();
        NextStart();
        FolderState now = disk.State(folder);
        bool emptyNew = !now.empty();
        for (const auto& file : now) {
            bool planned = false;
            for (const auto& name : fresh) planned = planned || EqualsIgnoringCase(W(name.first).c_str(), W(file.first).c_str());
            emptyNew = emptyNew && planned && file.second.data.empty();
        }
        if (!FileOrFolderExists(outer.c_str())) {
            ++nothing;
        } else if (now == fresh) {
            ++installed;
        } else if (!emptyNew && example.empty()) {
            example = "killed after operation " + std::to_string(n) + ": " +
                      (FileOrFolderExists(folder.c_str()) ? "Product\\ " : "Outer\\ ") + Describe(now);
        }
    }
    EXPECT_GT(nothing, 0);
    EXPECT_GT(installed, 0);
    EXPECT_TRUE(example.empty()) << "of " << operations << " kill points; e.g. " << example;
}

// A file that another program holds is found before anything is written
// over it; Cancel gives back the old version, Retry once it is free goes on.
TEST_F(Transaction, AFileInUseIsNamedAndRetryGoesOnOnceItIsFree) {
    OldVersion();
    FolderState old = disk.State(folder);
    Text held = folder + WIDE("\\ReadOnly.dll");
    FileHandle holder = FileOpenExclusive(held.c_str());
    ASSERT_NE(holder, NO_FILE);
    Answers cancel;
    EXPECT_EQ(Install(&cancel), INSTALL_CANCELLED);
    ASSERT_EQ(cancel.asked.size(), 1u);
    EXPECT_EQ(cancel.asked[0].second, ERROR_CODE_SHARING_VIOLATION);
    EXPECT_EQ(cancel.asked[0].first, Utf8(held.c_str()));
    FileClose(holder);
    EXPECT_TRUE(disk.State(folder) == old) << Describe(disk.State(folder));

    // The program lets the file go while the question is open.
    struct Letting : Answers {
        FileHandle holder;
        static bool Post(void* self, PassEvent* event) {
            Letting* letting = static_cast<Letting*>(self);
            if (event->kind == EVENT_QUESTION && letting->holder != NO_FILE) {
                FileClose(letting->holder);
                letting->holder = NO_FILE;
            }
            return Answers::Post(self, event);
        }
    } retry;
    retry.holder = FileOpenExclusive(held.c_str());
    ASSERT_NE(retry.holder, NO_FILE);
    retry.retry = true;
    EXPECT_EQ(Install(&retry, Letting::Post), 0);
    EXPECT_EQ(retry.asked.size(), 1u);
    EXPECT_EQ(retry.holder, NO_FILE);
    EXPECT_EQ(disk.State(folder)["ReadOnly.dll"].data, Sequence(300, 2));
}

// A rollback that cannot put a file back says which, and keeps the journal:
// the next start gives back the old version.
TEST_F(Transaction, ARollbackThatCannotFinishSaysSoAndTheNextStartDoes) {
    OldVersion();
    FolderState old = disk.State(folder);
    // A rename of the commit fails; while the question is open, the first
    // move of the undo is made to fail too.
    struct Stubborn : Answers {
        static bool Post(void* self, PassEvent* event) {
            if (event->kind == EVENT_QUESTION) PlatformFailNth(FAULT_MOVE, 1, ERROR_CODE_ACCESS_DENIED);
            return Answers::Post(self, event);
        }
    } cancel;
    PlatformFailNth(FAULT_MOVE, 3, ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(Install(&cancel, Stubborn::Post), INSTALL_CANCELLED);
    EXPECT_EQ(undoError, ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(undoFailedPath.rfind(Utf8(folder.c_str()), 0), 0u) << undoFailedPath;
    EXPECT_FALSE(disk.State(folder) == old) << "the undo was cut short";
    WideChar journal[PATH_CAPACITY];
    JournalPath(Journals().c_str(), "NTX", folder.c_str(), journal);
    EXPECT_TRUE(FileOrFolderExists(journal)) << "the journal stays for the next try";
    PlatformClearFaults();
    EXPECT_EQ(NextStart(), RECOVERY_ROLLED_BACK);
    EXPECT_TRUE(disk.State(folder) == old) << Describe(disk.State(folder));
    // An undo that went through says nothing.
    Answers plain;
    PlatformFailNth(FAULT_MOVE, 3, ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(Install(&plain), INSTALL_CANCELLED);
    EXPECT_EQ(undoError, 0);
    EXPECT_TRUE(disk.State(folder) == old) << Describe(disk.State(folder));
}

#ifndef _WIN32
// Another program fills the drive while the install writes: the question
// names the file and what is still to write from it on; Retry, once there
// is room, finishes the install.
TEST_F(Transaction, ADriveThatFillsIsAskedAboutWithWhatIsStillToWrite) {
    OldVersion();
    struct Filling : Answers {
        static bool Post(void* self, PassEvent* event) {
            if (event->kind == EVENT_QUESTION) MemoryFilesSetCapacity(0);
            return Answers::Post(self, event);
        }
    } answers;
    answers.retry = true;
    // Room for the setup file, the old version and about half the new App.exe.
    MemoryFilesSetCapacity(MemoryFilesUsed() + 2500);
    EXPECT_EQ(Install(&answers, Filling::Post), 0);
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].second, ERROR_CODE_DISK_FULL);
    EXPECT_EQ(answers.asked[0].first, Utf8((folder + WIDE("\\App.exe")).c_str()));
    // From App.exe on, with French unchecked: App.exe, ReadOnly.dll,
    // Hidden.dat, New.txt, Empty.txt, Twice.txt, PSAPI.DLL, TWICE.TXT, and
    // the journal's record of each (the files in memory have no clusters).
    uint64_t rest = 5000 + 300 + 10 + 3 + 0 + 12 + 9 + 13;
    for (const char* name : {"App.exe", "ReadOnly.dll", "Hidden.dat", "New.txt", "Empty.txt", "Twice.txt",
                             "PSAPI.DLL", "TWICE.TXT"})
        rest += JournalBytesFor(static_cast<int>(strlen(name)));
    EXPECT_EQ(answers.stillToWrite[0], rest);
    EXPECT_EQ(disk.State(folder)["App.exe"].data, Sequence(5000, 1));
}
#endif

// The process killed at any operation (everything after it never happens),
// and on the files in memory the machine too, losing what had not reached
// the disk: the next start gives back one whole version, and a second
// start changes nothing more.
//
// Where the volume cannot be flushed at once (under Wine, for one), each
// file is flushed on a thread of its own before the commit record; on the
// files in memory both ways are swept.
TEST_F(Transaction, AKillAtAnyOperationIsUndoneOrFinishedByTheNextStart) {
#ifdef _WIN32
    const bool kPowerCuts[] = {false};
    const bool kVolumeFlushes[] = {false};
#else
    const bool kPowerCuts[] = {false, true};
    const bool kVolumeFlushes[] = {true, false};
#endif
  // With the whole index at OK, and with one that is not yet complete: the
  // names are then planned as the pass meets them (a late PSAPI.DLL that was
  // to be moved aside and is now replaced).
  for (bool whole : {true, false})
  for (bool volumeFlush : kVolumeFlushes) {
    planAhead = whole;
    SCOPED_TRACE(whole ? "the index whole at OK" : "the index still growing");
#ifndef _WIN32
    // A disk's flushes take their time: the closer lags behind the pass.
    MemoryFilesVolumeFlush(volumeFlush);
    MemoryFilesFlushDelay(volumeFlush ? 0 : 2);
#endif
    SCOPED_TRACE(volumeFlush ? "the volume flushed at once" : "each file flushed on the closer's thread");
    OldVersion();
    FolderState old = disk.State(folder);
    Answers clean;
    PlatformClearFaults();
    ASSERT_EQ(Install(&clean), 0);
    uint32_t operations = PlatformOperationCount();
    FolderState fresh = disk.State(folder);
    int oldCount = 0, newCount = 0, forward = 0, empty = 0;
    for (bool powerCut : kPowerCuts) {
        for (uint32_t n = 1; n <= operations; ++n) {
            SCOPED_TRACE((powerCut ? "power cut after operation " : "killed after operation ") + std::to_string(n));
            OldVersion();
            disk.Sync();
            PlatformClearFaults();
            PlatformKillAfter(n);
            Answers answers;
            Install(&answers);
            Die(powerCut);
            forward += NextStart() == RECOVERY_ROLLED_FORWARD ? 1 : 0;
            FolderState now = disk.State(folder);
            if (now == old) {
                ++oldCount;
            } else if (now == fresh) {
                ++newCount;
            } else if (OldWithEmptyNewNames(now, old, fresh)) {
                ++empty;
                EXPECT_TRUE(powerCut || now.size() == old.size() + 1) << "a kill leaves one at the most";
            } else {
                ADD_FAILURE() << "neither version: " << Describe(now);
            }
            EXPECT_EQ(NextStart(), RECOVERY_NONE) << "nothing left to recover";
            EXPECT_TRUE(disk.State(folder) == now) << "a second start changes nothing";
        }
    }
    printf("[ kills    ] %u operations (%s, %s): %d old, %d new, %d finished by the next start, %d old with "
           "empty new files\n",
           operations, volumeFlush ? "volume flush" : "file flushes", whole ? "whole index" : "growing index", oldCount,
           newCount, forward, empty);
    EXPECT_GT(oldCount, 0);
    EXPECT_GT(newCount, 0);
    EXPECT_GT(forward, 0);
  }
}

// The old program holds App.exe at the next start, after a kill at any
// operation: the recovery does what it can, keeps the journal and names the
// file; the start after the program has ended finishes the work.
TEST_F(Transaction, AFileHeldAtTheNextStartIsNamedAndTheStartAfterFinishes) {
    OldVersion();
    FolderState old = disk.State(folder);
    Answers clean;
    PlatformClearFaults();
    ASSERT_EQ(Install(&clean), 0);
    uint32_t operations = PlatformOperationCount();
    FolderState fresh = disk.State(folder);
    Text app = folder + WIDE("\\App.exe");
    int leftCount = 0;
    for (uint32_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE("killed after operation " + std::to_string(n));
        OldVersion();
        PlatformClearFaults();
        PlatformKillAfter(n);
        Answers answers;
        Install(&answers);
        Die();
        // Between its two renames App.exe has no file to hold.
        FileHandle holder = FileOpenExclusive(app.c_str());
        if (NextStart() == RECOVERY_LEFT) {
            ++leftCount;
            EXPECT_EQ(Utf8(left.path), Utf8(app.c_str()));
            EXPECT_EQ(left.code, ERROR_CODE_SHARING_VIOLATION);
            // OK into the folder meanwhile asks about the file, and Cancel
            // installs nothing over the unfinished one.
            FolderState before = disk.State(folder);
            Answers cancel;
            EXPECT_EQ(Install(&cancel), INSTALL_CANCELLED);
            ASSERT_EQ(cancel.asked.size(), 1u);
            EXPECT_EQ(cancel.asked[0], std::make_pair(Utf8(app.c_str()), int32_t{ERROR_CODE_SHARING_VIOLATION}));
            EXPECT_TRUE(disk.State(folder) == before);
        }
        if (holder != NO_FILE) FileClose(holder);
        NextStart();
        FolderState now = disk.State(folder);
        EXPECT_TRUE(now == old || now == fresh || OldWithEmptyNewNames(now, old, fresh))
            << "neither version: " << Describe(now);
        EXPECT_EQ(NextStart(), RECOVERY_NONE) << "nothing left to recover";
    }
    printf("[ held     ] %u kill points: %d left for the start after\n", operations, leftCount);
    EXPECT_GT(leftCount, 0);
}

// After a kill at any operation, the user (or the old program) makes a file
// at a name the new version brings too, before the next start: it is not
// the install's, and the recovery leaves it whatever the journal planned.
TEST_F(Transaction, AFileMadeAtAPlannedNameAfterAKillStays) {
    OldVersion();
    Answers clean;
    PlatformClearFaults();
    ASSERT_EQ(Install(&clean), 0);
    uint32_t operations = PlatformOperationCount();
    int made = 0;
    for (uint32_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE("killed after operation " + std::to_string(n));
        OldVersion();
        PlatformClearFaults();
        PlatformKillAfter(n);
        Answers answers;
        Install(&answers);
        Die();
        std::vector<Text> mine;
        for (const char* name : {"FILE_ID.DIZ", "Tool_US.LNG", "New.txt", "Empty.txt"}) {
            Text path = folder + WIDE("\\") + W(name);
            if (FileOrFolderExists(path.c_str())) continue;
            disk.Put(path, B("the user's own"), kOldTime + 9);
            mine.push_back(path);
        }
        made += mine.empty() ? 0 : 1;
        NextStart();
        for (const Text& path : mine)
            EXPECT_EQ(disk.State(folder)[Utf8(path.c_str() + folder.size() + 1)].data, B("the user's own"))
                << Utf8(path.c_str());
    }
    EXPECT_GT(made, 0);
}

// The process dies at any operation of an upgrade, of the undo of one whose
// commit was given up, or of the next start's roll forward or undo. Then
// another account puts files at the setup's side names (~nvsetupN.new and
// ~nvsetupN.old) wherever none is, and the user makes a file at every name
// of the product that has none. The next two starts never give a product's
// name to a planted file, and leave the user's files as they are.
TEST_F(Transaction, FilesMadeAfterAKillAreNeverTakenForTheInstallsOwn) {
    OldVersion();
    Answers clean;
    PlatformClearFaults();
    ASSERT_EQ(Install(&clean), 0);
    uint32_t operations = PlatformOperationCount();
    const char* const kNames[] = {"FILE_ID.DIZ", "Tool_US.LNG", "Tool_FR.LNG", "tool_fr.chm", "App.exe",
                                  "ReadOnly.dll", "hidden.DAT",  "New.txt",     "Empty.txt",   "Twice.txt",
                                  "PSAPI.DLL",    "NVPSAPI.DLL", "Keep.txt",    "Other_FR.CHM"};
    enum Scenario { UPGRADE, CANCELLED, ROLLING_FORWARD, UNDOING };
    const char* const kScenarios[] = {"an upgrade", "the undo of a commit given up", "the next start's roll forward",
                                      "the next start's undo of a commit given up"};
    for (Scenario scenario : {UPGRADE, CANCELLED, ROLLING_FORWARD, UNDOING}) {
        SCOPED_TRACE(kScenarios[scenario]);
        int points = 0, taken = 0, lost = 0;
        std::string example;
        for (uint32_t k = 1; k <= (scenario == UPGRADE ? operations : 60u); ++k) {
            // A journal that the last round's plants left for good is not this round's.
            disk.Clear(Journals());
            FolderCreate(Journals().c_str());
            OldVersion();
            PlatformClearFaults();
            KillingAnswers answers;
            // The commit's second rename (of an old version aside) fails;
            // Cancel gives the commit up.
            if (scenario == CANCELLED || scenario == UNDOING) PlatformFailNth(FAULT_MOVE, 2, ERROR_CODE_SHARING_VIOLATION);
            if (scenario == UPGRADE) PlatformKillAfter(k);
            if (scenario == CANCELLED) answers.atQuestion = k;
            if (scenario == UNDOING) answers.atQuestion = 2;  // the abort record written, nothing undone
            if (scenario == ROLLING_FORWARD) answers.atCommit = 3;  // the volume flushed, the commit record, no rename
            Install(&answers, KillingAnswers::Post);
            Die();
            if (scenario == ROLLING_FORWARD || scenario == UNDOING) {
                PlatformKillAfter(k);
                NextStart();
                Die();
            }
            // In the side folder too, made by the planter when the kill left none.
            Text sides = folder + WIDE("\\~nvsetup0.dir");
            if (!FileOrFolderExists(sides.c_str())) FolderCreate(sides.c_str());
            for (const Text& in : {folder, sides})
                for (uint32_t n = 0; n < 16; ++n)
                    for (const char* extension : {".new", ".old"}) {
                        Text side = in + WIDE("\\~nvsetup") + W(std::to_string(n) + extension);
                        if (!FileOrFolderExists(side.c_str())) disk.Put(side, B("planted"), kOldTime + 10);
                    }
            std::vector<std::string> mine;
            for (const char* name : kNames) {
                Text path = folder + WIDE("\\") + W(name);
                if (FileOrFolderExists(path.c_str())) continue;
                disk.Put(path, B("the user's own"), kOldTime + 9);
                mine.push_back(name);
            }
            RecoveryOutcome first = NextStart();
            RecoveryOutcome second = NextStart();
            FolderState now = disk.State(folder);
            ++points;
            std::string wrong;
            for (const std::string& name : mine)
                if (!now.count(name) || now[name].data != B("the user's own")) ++lost, wrong += name + " lost ";
            for (const auto& file : now)
                if (!IsTransactionSideName(W(file.first).c_str()) && file.second.data == B("planted"))
                    ++taken, wrong += file.first + " planted ";
            if (!wrong.empty() && example.empty())
                example = "kill " + std::to_string(k) + ", outcomes " + std::to_string(first) + " " +
                          std::to_string(second) + ": " + wrong;
        }
        EXPECT_EQ(taken + lost, 0) << points << " kill points: " << taken << " planted files under a product's name, "
                                   << lost << " of the user's files gone; e.g. " << example;
    }
}

#ifndef _WIN32
// A write fails or is cut short, once, at each write in turn (among them the
// journal's record that a new name's file was made, its proof, written
// without a flush), and the process dies when the commit is asked for,
// before its record. Of the installs that got there without a question, the
// next start gives back the old version: a file that the install made and
// wrote whole is never left behind for want of its proof. On the files in
// memory only, where the volume is flushed at once, so that the kill lands
// right before the commit record.
TEST_F(Transaction, ANewFileWhoseProofWasNotWrittenIsGoneAfterAKillBeforeTheCommit) {
    FolderState old, fresh;
    OldAndNew(&old, &fresh);
    for (PlatformOperation fault : {FAULT_WRITE, FAULT_SHORT_WRITE}) {
        SCOPED_TRACE(fault == FAULT_WRITE ? "a write that fails" : "a write cut short");
        int unasked = 0, neither = 0;
        std::string example;
        for (uint32_t nth = 1; nth <= 30; ++nth) {
            OldVersion();
            PlatformClearFaults();
            PlatformFailNth(fault, nth, ERROR_CODE_DISK_FULL);
            struct DieAtCommit : Answers {
                bool unasked = false;  // the commit reached with no question before it
                static bool Post(void* self, PassEvent* event) {
                    DieAtCommit* answers = static_cast<DieAtCommit*>(self);
                    // Only the volume's flush before the commit record is done.
                    if (event->kind == EVENT_COMMIT) answers->unasked = answers->asked.empty(), PlatformKillAfter(1);
                    return Answers::Post(self, event);
                }
            } answers;
            Install(&answers, DieAtCommit::Post);
            Die();
            NextStart();
            if (!answers.unasked) continue;
            ++unasked;
            FolderState now = disk.State(folder);
            if (!(now == old || OldWithEmptyNewNames(now, old, fresh))) {
                ++neither;
                if (example.empty()) example = "write " + std::to_string(nth) + ": " + Describe(now);
            }
        }
        EXPECT_GT(unasked, 0);
        EXPECT_EQ(neither, 0) << "of " << unasked << " installs that reached the commit unasked; e.g. " << example;
    }
}
#endif

// A power cut at any operation of an upgrade, with the system's cache
// having written the made files' bytes back to the disk on its own, as it
// does within seconds of a write, while the journal's tail was not: no
// order between two files' cached writes holds unless a flush makes it.
// The next start leaves one version, or the old one whole with files at
// names that only the new version has: a new name's file whose proof was
// still in the journal's unflushed tail is not shown to be the install's,
// and stays. Closing that would take a flush of the journal before each
// such file's first byte; what is left instead touches nothing of the old
// version, and the next install replaces such a file like any other.
TEST_F(Transaction, AFileWrittenBackBeforeItsProofStaysOnlyAtANewNameAfterAPowerCut) {
    FolderState old, fresh;
    OldAndNew(&old, &fresh);
    uint32_t operations = PlatformOperationCount();
    int neither = 0;
    std::string example;
    for (uint32_t n = 1; n <= operations; ++n) {
        OldVersion();
        disk.Sync();
        PlatformClearFaults();
        PlatformKillAfter(n);
        Answers answers;
        Install(&answers);
        // The process is gone; the cache writes the files of the folder.
        PlatformClearFaults();
        disk.Crash(false);
        for (const auto& file : disk.State(folder)) {
            FileHandle cached = FileOpenRead((folder + WIDE("\\") + W(file.first)).c_str());
            if (cached == NO_FILE) continue;
            FileFlush(cached);
            FileClose(cached);
        }
        Die(true);
        NextStart();
        FolderState now = disk.State(folder);
        if (!(now == old || now == fresh || OldWithNewNamesBeside(now, old, fresh, false))) {
            ++neither;
            if (example.empty()) example = "power cut after operation " + std::to_string(n) + ": " + Describe(now);
        }
    }
    EXPECT_EQ(neither, 0) << "of " << operations << " power cuts; e.g. " << example;
}

// The old versions' identities are what keeps a file that another account
// put at a side name from being moved back over a product's file. One that
// cannot be read, once, at any query of a file's attributes in turn: the
// commit's first rename then fails (App.exe is running), the user answers
// Cancel, and the process dies once the commit is given up in the journal.
// Another account puts a file at every side name for an old version; the
// next two starts' undo moves none of them to a product's name.
TEST_F(Transaction, AnIdentityThatCannotBeReadLetsNoPlantedFileBackAfterACancelledCommit) {
    int undone = 0, taken = 0;
    std::string example;
    for (uint32_t nth = 0; nth <= 40; ++nth) {
        disk.Clear(Journals());
        FolderCreate(Journals().c_str());
        OldVersion();
        PlatformClearFaults();
        if (nth) PlatformFailNth(FAULT_ATTRIBUTES, nth, ERROR_CODE_ACCESS_DENIED);
        PlatformFailNth(FAULT_MOVE, 1, ERROR_CODE_SHARING_VIOLATION);
        struct DieAfterTheAbort : Answers {
            static bool Post(void* self, PassEvent* event) {
                // The abort record's write and flush, then nothing.
                if (event->kind == EVENT_QUESTION) PlatformKillAfter(2);
                return Answers::Post(self, event);
            }
        } cancel;
        Install(&cancel, DieAfterTheAbort::Post);
        Die();
        if (cancel.asked.empty() || cancel.asked[0].second != ERROR_CODE_SHARING_VIOLATION) continue;
        ++undone;
        for (uint32_t n = 0; n < 16; ++n) {
            Text side = folder + WIDE("\\~nvsetup") + W(std::to_string(n) + ".old");
            if (!FileOrFolderExists(side.c_str())) disk.Put(side, B("planted"), kOldTime + 10);
        }
        RecoveryOutcome first = NextStart(), second = NextStart();
        for (const auto& file : disk.State(folder))
            if (!IsTransactionSideName(W(file.first).c_str()) && file.second.data == B("planted")) {
                ++taken;
                if (example.empty())
                    example = "attributes query " + std::to_string(nth) + " failed, outcomes " +
                              std::to_string(first) + " " + std::to_string(second) + ": " + file.first +
                              " is the planted file";
            }
    }
    EXPECT_GT(undone, 0);
    EXPECT_EQ(taken, 0) << "of " << undone << " cancelled commits; e.g. " << example;
}

// A Cancel after the commit began, when the journal cannot take the record
// that gives the commit up: nothing is undone, so that the journal still
// tells the truth, and the next start finishes the commit.
// The setup stops once the files are committed, the old versions still in
// the side folder and the journal there. While no setup runs, another
// account moves the side folder away and puts a file of its own at its
// name. The next start moves nothing through that name: it names it and
// waits; once the folder is back, the start after finishes the install.
TEST_F(Transaction, ASideFolderTakenAwayAfterAKillStopsTheRecoveryUntilItIsBack) {
    OldVersion();
    Answers clean;
    ASSERT_EQ(Install(&clean), 0);
    FolderState fresh = disk.State(folder);
    OldVersion();
    keepJournal = true;
    ASSERT_EQ(Install(&clean), 0);
    Die();
    Text sides = folder + WIDE("\\~nvsetup0.dir"), away = disk.At("away");
    ASSERT_TRUE(FileMove(sides.c_str(), away.c_str()));
    disk.Put(sides, B("another account's"), kOldTime);
    FolderState before = disk.State(folder), outside = disk.State(away);
    ASSERT_FALSE(outside.empty());
    EXPECT_EQ(NextStart(), RECOVERY_LEFT);
    EXPECT_EQ(Utf8(left.path), Utf8(sides.c_str()));
    EXPECT_TRUE(disk.State(folder) == before) << Describe(disk.State(folder));
    EXPECT_TRUE(disk.State(away) == outside) << Describe(disk.State(away));
    ASSERT_TRUE(DeleteFileAt(sides.c_str()));
    ASSERT_TRUE(FileMove(away.c_str(), sides.c_str()));
    EXPECT_EQ(NextStart(), RECOVERY_ROLLED_FORWARD);
    EXPECT_TRUE(disk.State(folder) == fresh) << Describe(disk.State(folder));
}

// Killed before its commit; then the whole folder is deleted. The next
// start has nothing to give back, and no side folder to wait for: none can
// be made, and nothing of the install's can be in one.
TEST_F(Transaction, AFolderDeletedAfterAKillLeavesNothingToWaitFor) {
    OldVersion();
    KillingAnswers answers;
    answers.atCommit = 1;
    Install(&answers, KillingAnswers::Post);
    Die();
    disk.Clear(folder);
    ASSERT_FALSE(FileOrFolderExists(folder.c_str()));
    EXPECT_EQ(NextStart(), RECOVERY_ROLLED_BACK) << Utf8(left.path);
    EXPECT_FALSE(FileOrFolderExists(folder.c_str()));
    EXPECT_EQ(NextStart(), RECOVERY_NONE);
}

// The process dies where the install has no side folder: before it makes
// the first, or once the commit's clean-up has removed it again. Another
// account then makes a folder of its own at that name, with files at the
// side names the journal gives and one of its own. It was never the
// install's: the next two starts leave it and every file in it as they are,
// and the product's folder holds one version.
TEST_F(Transaction, AFolderMadeAtASideFolderNameAfterAKillIsNeverTakenForTheInstalls) {
    FolderState old, fresh;
    OldAndNew(&old, &fresh);
    uint32_t operations = PlatformOperationCount();
    Text sides = folder + WIDE("\\~nvsetup0.dir");
    int points = 0;
    for (uint32_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE("killed after operation " + std::to_string(n));
        disk.Clear(Journals());
        FolderCreate(Journals().c_str());
        disk.Clear(sides);
        OldVersion();
        PlatformClearFaults();
        PlatformKillAfter(n);
        Answers answers;
        Install(&answers);
        Die();
        WideChar journal[PATH_CAPACITY];
        JournalPath(Journals().c_str(), "NTX", folder.c_str(), journal);
        if (FileOrFolderExists(sides.c_str()) || !FileOrFolderExists(journal)) {
            NextStart();
            continue;
        }
        ++points;
        ASSERT_TRUE(FolderCreate(sides.c_str()));
        disk.Put(sides + WIDE("\\theirs.txt"), B("another account's"), kOldTime + 10);
        for (uint32_t number = 0; number < 16; ++number)
            for (const char* extension : {".new", ".old"})
                disk.Put(sides + WIDE("\\~nvsetup") + W(std::to_string(number) + extension), B("planted"), kOldTime + 10);
        FolderState planted = disk.State(sides);
        RecoveryOutcome first = NextStart();
        RecoveryOutcome second = NextStart();
        EXPECT_EQ(second, RECOVERY_NONE) << first;
        EXPECT_TRUE(disk.State(sides) == planted) << Describe(disk.State(sides));
        FolderState now = disk.State(folder);
        EXPECT_EQ(now.erase("~nvsetup0.dir\\"), 1u) << "the other account's folder is gone";
        EXPECT_TRUE(now == old || now == fresh || OldWithEmptyNewNames(now, old, fresh)) << Describe(now);
    }
    EXPECT_GT(points, 0);
}

// An old version that a running program has mapped can be set aside but
// not deleted. It stays in the journal, marked finished, never left to a
// restart of the system by its path; a later install into the folder takes
// the next journal name; the next start deletes it and does nothing else
// (no roll forward: nothing registered or made again). Only the files in
// memory map a file; Windows shows it with a running program's DLL.
TEST_F(Transaction, AnOldVersionThatCannotGoYetIsDeletedByTheNextStartAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "a mapped image is stood in for by the files in memory";
#else
    FolderState old, fresh;
    OldAndNew(&old, &fresh);
    OldVersion();
    ASSERT_TRUE(MemoryFileMap((folder + WIDE("\\App.exe")).c_str()));
    Answers answers;
    ASSERT_EQ(Install(&answers), 0);
    WideChar journal[PATH_CAPACITY], second[PATH_CAPACITY];
    JournalPath(Journals().c_str(), "NTX", folder.c_str(), journal);
    JournalPath(Journals().c_str(), "NTX", folder.c_str(), second, 1);
    ASSERT_TRUE(FileOrFolderExists(journal)) << "the leftover is in the journal";
    FolderState now = disk.State(folder);
    Text sides;
    for (const auto& file : now)
        if (file.first.rfind("~nvsetup", 0) == 0) sides = folder + WIDE("\\") + W(file.first.substr(0, file.first.size() - 1));
    ASSERT_FALSE(sides.empty()) << Describe(now);
    FolderState aside = disk.State(sides);
    ASSERT_EQ(aside.size(), 1u) << Describe(aside);
    EXPECT_EQ(aside.begin()->second.data, B("old app"));
    // Installed again meanwhile: the program still runs, and the journal
    // that waits keeps its name.
    Answers again;
    EXPECT_EQ(Install(&again), 0);
    EXPECT_TRUE(FileOrFolderExists(journal));
    EXPECT_FALSE(FileOrFolderExists(second)) << "the second install's own journal went with it";
    EXPECT_TRUE(disk.State(sides) == aside);
    EXPECT_EQ(NextStart(), RECOVERY_NONE) << "still mapped: it waits, said to no one";
    EXPECT_TRUE(FileOrFolderExists(journal));
    MemoryFilesUnmap();
    disk.Put(sides + WIDE("\\theirs.txt"), B("another account's"), kOldTime);
    EXPECT_EQ(NextStart(), RECOVERY_NONE) << "nothing to tell";
    EXPECT_FALSE(FileOrFolderExists(journal));
    FolderState left = disk.State(sides);
    ASSERT_EQ(left.size(), 1u) << "only the old version itself goes: " << Describe(left);
    EXPECT_EQ(left.begin()->first, "theirs.txt");
    DeleteFileAt((sides + WIDE("\\theirs.txt")).c_str());
    FolderRemove(sides.c_str());
    EXPECT_TRUE(disk.State(folder) == fresh) << Describe(disk.State(folder));
    EXPECT_EQ(NextStart(), RECOVERY_NONE);
#endif
}

// Another account tries, at every step the install reports (the files'
// progress, and the commit), to rename the destination or the folder above
// it away, to put a folder of its own in its place. The install holds the
// destination from OK's checks to its end: no rename goes through, and the
// install ends whole in the folder that was checked. (Windows renames no
// folder with an open handle below it, and the files in memory keep that
// rule; Wine lets the parent go, which the end-to-end test shows.)
struct Swapper : Answers {
    Text names[2], away;
    int tries = 0, moved = 0;
    static bool Post(void* self, PassEvent* event) {
        Swapper* swapper = static_cast<Swapper*>(self);
        if (event->kind == EVENT_PROGRESS || event->kind == EVENT_COMMIT) {
            for (const Text& name : swapper->names) {
                ++swapper->tries;
                if (!FileMove(name.c_str(), swapper->away.c_str())) continue;
                ++swapper->moved;
                FileMove(swapper->away.c_str(), name.c_str());
            }
        }
        return Answers::Post(self, event);
    }
};

TEST_F(Transaction, TheDestinationHeldFromOkCannotBeSwappedAtAnyStep) {
#ifdef _WIN32
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "Wine renames a held folder's parent";
#endif
    FolderState fresh;
    {
        FolderState old;
        OldAndNew(&old, &fresh);
    }
    Text parent = disk.At("Parent");
    FolderCreate(parent.c_str());
    folder = disk.At("Parent\\Product");
    OldVersion();
    FileHandle held = FolderHold(folder.c_str());
    ASSERT_NE(held, NO_FILE);
    Swapper swapper;
    swapper.names[0] = folder;
    swapper.names[1] = parent;
    swapper.away = disk.At("Away");
    holdDestination = held;
    EXPECT_EQ(Install(&swapper, Swapper::Post), 0);
    holdDestination = nullptr;
    FileClose(held);
    EXPECT_GT(swapper.tries, 2);
    EXPECT_EQ(swapper.moved, 0);
    EXPECT_TRUE(disk.State(folder) == fresh) << Describe(disk.State(folder));
}

// An install killed in its commit beside an earlier one's journal that
// waits on a leftover (so its own journal is numbered): the next start
// finishes it, and tidies the leftover too, whatever point the kill came at.
TEST_F(Transaction, ANumberedJournalOfAKilledInstallIsRecoveredByTheNextStart) {
#ifdef _WIN32
    GTEST_SKIP() << "a mapped image is stood in for by the files in memory";
#else
    FolderState old, fresh;
    OldAndNew(&old, &fresh);
    WideChar second[PATH_CAPACITY];
    JournalPath(Journals().c_str(), "NTX", folder.c_str(), second, 1);
    int numbered = 0;
    for (uint32_t n = 1; n <= 400; n += 3) {
        SCOPED_TRACE("killed " + std::to_string(n) + " operations into the commit");
        OldVersion();
        ASSERT_TRUE(MemoryFileMap((folder + WIDE("\\App.exe")).c_str()));
        Answers first;
        PlatformClearFaults();
        ASSERT_EQ(Install(&first), 0);
        KillingAnswers killed;
        killed.atCommit = n;
        Install(&killed, KillingAnswers::Post);
        Die();
        MemoryFilesUnmap();
        numbered += FileOrFolderExists(second);
        EXPECT_NE(NextStart(), RECOVERY_LEFT);
        EXPECT_FALSE(ProductJournalLeft(Journals().c_str(), folder.c_str(), "NTX")) << "a journal was never read";
        EXPECT_TRUE(disk.State(folder) == fresh) << Describe(disk.State(folder));
        PlatformClearFaults();
    }
    EXPECT_GT(numbered, 0);
#endif
}

// OK held the destination's parent while the destination was missing; by
// the time the install plans, another account has made it (or a folder on
// the way), perhaps a junction: never checked, it is refused, and nothing
// is made in it.
TEST_F(Transaction, AFolderMadeBelowTheHeldOneAfterOkIsRefused) {
    Text parent = disk.At("Parent");
    ASSERT_TRUE(FolderCreate(parent.c_str()));
    Text product = parent + WIDE("\\Product");
    for (const Text& destination : {product, product + WIDE("\\Deeper")}) {
        SCOPED_TRACE(Utf8(destination.c_str()));
        disk.Clear(product);
        FileHandle held = FolderHold(parent.c_str());
        ASSERT_NE(held, NO_FILE);
        ASSERT_TRUE(FolderCreate(product.c_str()));
        InstallTransaction* t = new InstallTransaction;
        ASSERT_TRUE(TransactionStart(t, destination.c_str()));
        t->held = held;
        t->heldLength = static_cast<int>(parent.size());
        EXPECT_EQ(TransactionPlanFolders(t), ERROR_CODE_ALREADY_EXISTS);
        EXPECT_EQ(Utf8(t->failedPath), Utf8(product.c_str()));
        TransactionRelease(t);
        delete t;
        FileClose(held);
        EXPECT_TRUE(disk.State(product).empty());
    }
}

// The install made its folder, but could not hold it for a moment (another
// program opened it sharing nothing): it goes again while empty, so that a
// Retry makes it anew and a Cancel leaves nothing.
TEST_F(Transaction, AFolderWhoseHoldFailedOnceIsMadeAgainOrGone) {
    for (bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "Retry" : "Cancel");
        disk.Clear(folder);
        PlatformClearFaults();
        // The calls of the folder kind: the journal folder's list, the
        // making of Product, then its hold.
        PlatformFailNth(FAULT_FOLDER, 3, ERROR_CODE_SHARING_VIOLATION);
        Answers answers;
        answers.retry = retry;
        answers.retriesLeft = 3;
        int32_t result = Install(&answers);
        PlatformClearFaults();
        ASSERT_EQ(answers.asked.size(), 1u);
        EXPECT_EQ(answers.asked[0].second, ERROR_CODE_SHARING_VIOLATION);
        if (retry) EXPECT_EQ(result, 0);
        else EXPECT_FALSE(FileOrFolderExists(folder.c_str())) << "the folder the install made is left";
    }
}

// A folder the install planned to make, made by someone else before the
// install came to it: not the install's, so it is not written into, and an
// undo leaves it; the folders the install did make go.
TEST_F(Transaction, AFolderSomeoneElseMadeAtAPlannedNameIsNotTaken) {
    disk.Clear(folder);
    Text outer = disk.At("Outer"), inner = disk.At("Outer\\Inner");
    InstallTransaction* t = new InstallTransaction;
    ASSERT_TRUE(TransactionStart(t, disk.At("Outer\\Inner\\Product").c_str()));
    ASSERT_EQ(TransactionPlanFolders(t), 0);
    ASSERT_EQ(t->createdCount, 3);
    ASSERT_TRUE(FolderCreate(outer.c_str()));
    ASSERT_TRUE(FolderCreate(inner.c_str()));
    disk.Put(inner + WIDE("\\theirs.txt"), B("another account's"), kOldTime);
    // The outermost is someone else's now, and so is what is in it.
    EXPECT_EQ(TransactionMakeFolders(t), ERROR_CODE_ALREADY_EXISTS);
    EXPECT_EQ(Utf8(t->failedPath), Utf8(outer.c_str()));
    TransactionRemoveFolders(t);
    EXPECT_TRUE(FileOrFolderExists((inner + WIDE("\\theirs.txt")).c_str()));
    TransactionRelease(t);
    delete t;
    // Outer alone is someone else's: the install makes the three below it,
    // and an undo removes those and leaves Outer.
    Text deeper = disk.At("Outer\\Inner\\Product\\Deeper");
    DeleteFileAt((inner + WIDE("\\theirs.txt")).c_str());
    FolderRemove(inner.c_str());
    t = new InstallTransaction;
    ASSERT_TRUE(TransactionStart(t, deeper.c_str()));
    ASSERT_EQ(TransactionPlanFolders(t), 0);
    ASSERT_EQ(t->createdCount, 3);
    EXPECT_EQ(TransactionMakeFolders(t), 0) << "the install made Inner, Product and Deeper";
    TransactionRemoveFolders(t);
    EXPECT_FALSE(FileOrFolderExists(inner.c_str())) << "what the install made goes";
    EXPECT_TRUE(FileOrFolderExists(outer.c_str()));
    TransactionRelease(t);
    delete t;
}

TEST_F(Transaction, ACommitThatCannotBeGivenUpIsFinishedByTheNextStart) {
    OldVersion();
    Answers clean;
    ASSERT_EQ(Install(&clean), 0);
    FolderState fresh = disk.State(folder);
    OldVersion();
    struct Full : Answers {
        static bool Post(void* self, PassEvent* event) {
            if (event->kind == EVENT_QUESTION) PlatformFailNth(FAULT_WRITE, 1, ERROR_CODE_DISK_FULL);
            return Answers::Post(self, event);
        }
    } cancel;
    PlatformFailNth(FAULT_MOVE, 3, ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(Install(&cancel, Full::Post), INSTALL_CANCELLED);
    EXPECT_EQ(undoError, ERROR_CODE_DISK_FULL);
    PlatformClearFaults();
    EXPECT_EQ(NextStart(), RECOVERY_ROLLED_FORWARD);
    EXPECT_TRUE(disk.State(folder) == fresh) << Describe(disk.State(folder));
}

// A write cut short (a drive that fills), at each write of an upgrade in
// turn, answered with Retry once room is made: then the process dies with
// the journal still there. A journal record cut short must not stay in the
// middle of the journal, where the next start would take the records after
// it for damage and could finish nothing; and a commit record cut short
// and written again is still one commit.
TEST_F(Transaction, AJournalWriteCutShortAndRetriedLeavesAWholeJournal) {
    OldVersion();
    Answers clean;
    ASSERT_EQ(Install(&clean), 0);
    FolderState fresh = disk.State(folder);
    keepJournal = true;
    int hits = 0;
    for (uint32_t nth = 1; nth < 120; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth) + " cut short");
        OldVersion();
        Answers retry;
        retry.retry = true;
        PlatformFailNth(FAULT_SHORT_WRITE, nth, 0);
        int32_t got = Install(&retry);
        ASSERT_EQ(got, 0) << (retry.asked.empty() ? "" : retry.asked[0].first) << ", asked " << retry.asked.size();
        PlatformClearFaults();
        if (retry.asked.empty()) {
            // A file's write, which goes on with the rest: the install is
            // whole, and its journal, kept, is finished before the next try.
            Die();
            NextStart();
            continue;
        }
        ++hits;
        Die();
        ASSERT_EQ(NextStart(), RECOVERY_ROLLED_FORWARD);
        EXPECT_TRUE(disk.State(folder) == fresh) << Describe(disk.State(folder));
        EXPECT_EQ(NextStart(), RECOVERY_NONE);
    }
    EXPECT_GT(hits, 10);
}

// The user stopped the install while its last files were written: the
// commit is asked for and refused, and nothing of it stays.
TEST_F(Transaction, AStopBeforeTheCommitGivesBackTheOldVersion) {
    OldVersion();
    FolderState old = disk.State(folder);
    Answers stop;
    stop.stopBeforeCommit = true;
    EXPECT_EQ(Install(&stop), INSTALL_STOPPED);
    EXPECT_TRUE(disk.State(folder) == old) << Describe(disk.State(folder));
}

// The sweep: the nth operation of any kind fails, for every n that an
// upgrade makes, answered once with Cancel and once with Retry.
TEST_F(Transaction, WhateverOperationFailsTheFolderIsTheOldVersionOrTheNew) {
  for (bool whole : {true, false}) {
    planAhead = whole;
    SCOPED_TRACE(whole ? "the index whole at OK" : "the index still growing");
    OldVersion();
    FolderState old = disk.State(folder);
    Answers clean;
    PlatformClearFaults();
    ASSERT_EQ(Install(&clean), 0);
    uint32_t operations = PlatformOperationCount();
    FolderState fresh = disk.State(folder);
    ASSERT_GT(operations, 20u);
    int oldCount = 0, newCount = 0, asked = 0;
    for (bool retry : {false, true}) {
        for (uint32_t n = 1; n <= operations; ++n) {
            SCOPED_TRACE((retry ? "retry, fault " : "cancel, fault ") + std::to_string(n));
            OldVersion();
            PlatformClearFaults();
            PlatformFailNthOfAny(n, ERROR_CODE_ACCESS_DENIED);
            Answers answers;
            answers.retry = retry;
            int32_t result = Install(&answers);
            PlatformClearFaults();
            NextStart();
            FolderState now = disk.State(folder);
            asked += answers.asked.empty() ? 0 : 1;
            if (now == old) {
                ++oldCount;
                EXPECT_NE(result, 0) << "the old version after a success";
                EXPECT_FALSE(retry && result == 0);
            } else if (now == fresh) {
                ++newCount;
                EXPECT_EQ(result, 0);
            } else {
                ADD_FAILURE() << "neither version: " << Describe(now);
            }
            if (retry) {
                EXPECT_EQ(result, 0) << "Retry gets there";
            }
        }
    }
    printf("[ sweep    ] %u fault points (%s), twice: %d old, %d new, %d asked\n", operations,
           whole ? "whole index" : "growing index", oldCount, newCount, asked);
    EXPECT_GT(oldCount, 0);
    EXPECT_GT(asked, 0);
  }
}

#ifndef _WIN32
// The plan's write fails and is retried: the plan runs again, and the new
// journal holds every name, also those that went to the failed one (the
// unchecked language's files to remove). A kill anywhere after leaves one
// version.
TEST_F(Transaction, APlanWriteThatFailsAndIsRetriedKeepsEveryNameInTheJournal) {
    FolderState old, fresh;
    OldAndNew(&old, &fresh);
    int neither = 0, points = 0;
    std::string example;
    // The plan's write is the run's first write, its flush the first flush:
    // the volume is asked whether it flushes at once only after the plan.
    for (PlatformOperation fault : {FAULT_WRITE, FAULT_FLUSH}) {
        uint32_t nth = 1;
        OldVersion();
        PlatformClearFaults();
        PlatformFailNth(fault, nth, ERROR_CODE_DISK_FULL);
        Answers retry;
        retry.retry = true;
        ASSERT_EQ(Install(&retry), 0);
        uint32_t total = PlatformOperationCount();
        PlatformClearFaults();
        ASSERT_EQ(retry.asked.size(), 1u) << (fault == FAULT_WRITE ? "write" : "flush");
        ASSERT_NE(retry.asked[0].first.find(".journal"), std::string::npos) << retry.asked[0].first;
        for (uint32_t k = 1; k < total; ++k) {
            OldVersion();
            PlatformClearFaults();
            PlatformFailNth(fault, nth, ERROR_CODE_DISK_FULL);
            PlatformKillAfter(k);
            Answers again;
            again.retry = true;
            Install(&again);
            Die();
            RecoveryOutcome outcome = NextStart();
            FolderState now = disk.State(folder);
            ++points;
            if (!(now == old || now == fresh || OldWithEmptyNewNames(now, old, fresh))) {
                ++neither;
                if (example.empty())
                    example = std::string(fault == FAULT_WRITE ? "write" : "flush") + " fault, kill " +
                              std::to_string(k) + ", outcome " + std::to_string(outcome) + ": " + Describe(now);
            }
        }
    }
    EXPECT_EQ(neither, 0) << "of " << points << " kill points; e.g. " << example;
}


// The commit's first rename fails (App.exe is running): the commit record
// is on the disk, and no rename has happened yet. Retry goes on with the
// renames under the same record; Cancel gives the commit up in the journal
// before it undoes anything. A kill at any point after the question leaves
// one version.
TEST_F(Transaction, AFirstRenameThatFailsThenRetryOrCancelAndAKillLeaveOneVersion) {
    FolderState old, fresh;
    OldAndNew(&old, &fresh);
    for (bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "cancel");
        int neither = 0, setAside = 0, points = 0;
        std::string example;
        for (uint32_t k = 1; k <= 60; ++k) {
            OldVersion();
            struct KillLater : Answers {
                uint32_t k;
                static bool Post(void* self, PassEvent* event) {
                    if (event->kind == EVENT_QUESTION) PlatformKillAfter(static_cast<KillLater*>(self)->k);
                    return Answers::Post(self, event);
                }
            } answers;
            answers.k = k;
            answers.retry = retry;
            answers.retriesLeft = 1;
            PlatformClearFaults();
            PlatformFailNth(FAULT_MOVE, 1, ERROR_CODE_SHARING_VIOLATION);
            int32_t result = Install(&answers, KillLater::Post);
            Die();
            RecoveryOutcome outcome = NextStart();
            setAside += outcome == RECOVERY_SET_ASIDE;
            NextStart();
            FolderState now = disk.State(folder);
            ++points;
            if (!(now == old || now == fresh || OldWithEmptyNewNames(now, old, fresh))) {
                ++neither;
                if (example.empty())
                    example = "kill " + std::to_string(k) + " after the question, install " + std::to_string(result) +
                              ", outcome " + std::to_string(outcome) + ": " + Describe(now);
            }
        }
        EXPECT_EQ(neither, 0) << "of " << points << " (" << setAside << " set aside); e.g. " << example;
    }
}


// App.exe is held at the first rename; the user closes the program and
// answers Retry. The journal kept for what follows the files holds one
// commit record, and a crash before those steps is finished by a roll
// forward, not set aside as damage.
TEST_F(Transaction, ARetriedCommitWritesOneCommitRecord) {
    OldVersion();
    Answers retry;
    retry.retry = true;
    keepJournal = true;
    PlatformFailNth(FAULT_MOVE, 1, ERROR_CODE_SHARING_VIOLATION);
    ASSERT_EQ(Install(&retry), 0);
    PlatformClearFaults();
    ASSERT_EQ(retry.asked.size(), 1u);
    WideChar journal[PATH_CAPACITY];
    JournalPath(Journals().c_str(), "NTX", folder.c_str(), journal);
    MemoryFile file;
    ASSERT_TRUE(MemoryFileLoad(journal, &file));
    int commits = 0;
    for (size_t at = 4; at + 9 <= file.data.size();) {
        uint32_t length = file.data[at + 1] | file.data[at + 2] << 8 | file.data[at + 3] << 16 | file.data[at + 4] << 24;
        commits += file.data[at] == 'C';
        at += 9 + length;
    }
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(NextStart(), RECOVERY_ROLLED_FORWARD);
}


// A new name's file that the install made, whose write then fails: the
// reader deletes it again. While the question is open, the user saves a file
// of their own under that name: Cancel leaves it.
TEST_F(Transaction, AUsersFileAtANameTheInstallMadeAndDeletedAgainStaysAfterCancel) {
    OldVersion();
    int tried = 0;
    for (uint32_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " fails");
        OldVersion();
        struct Planting : Answers {
            Text folder;
            std::vector<Text> planted;
            static bool Post(void* self, PassEvent* event) {
                Planting* p = static_cast<Planting*>(self);
                if (event->kind == EVENT_QUESTION) {
                    Text path = event->Wide();
                    for (const char* name : {"FILE_ID.DIZ", "Tool_US.LNG", "New.txt", "Empty.txt"}) {
                        Text mine = p->folder + WIDE("\\") + W(name);
                        if (path == mine && !FileOrFolderExists(mine.c_str())) {
                            MemoryFileStore(mine.c_str(), "the user's own", 14);
                            p->planted.push_back(mine);
                        }
                    }
                }
                return Answers::Post(self, event);
            }
        } cancel;
        cancel.folder = folder;
        PlatformClearFaults();
        PlatformFailNth(FAULT_WRITE, n, ERROR_CODE_DISK_FULL);
        Install(&cancel, Planting::Post);
        PlatformClearFaults();
        for (const Text& path : cancel.planted) {
            ++tried;
            MemoryFile file;
            EXPECT_TRUE(MemoryFileLoad(path.c_str(), &file)) << Utf8(path.c_str()) << ": the user's file was deleted";
        }
    }
    EXPECT_GT(tried, 0);
}

// A user's file appears at a new name of the package while the install is
// asking about an earlier file (Retry): the install does not write over it
// (it asks), and after Cancel it is as the user left it.
TEST_F(Transaction, AUsersFileAtANewNameIsNeverWrittenOver) {
    OldVersion();
    struct Planting : Answers {
        Text path;
        int questions = 0;
        static bool Post(void* self, PassEvent* event) {
            Planting* p = static_cast<Planting*>(self);
            if (event->kind == EVENT_QUESTION && p->questions++ == 0) {
                MemoryFileStore(p->path.c_str(), "the user's own", 14);
                // The next write after the Retry fails again: then Cancel.
                PlatformFailNth(FAULT_MOVE, 1, ERROR_CODE_ACCESS_DENIED);
                p->retry = true;
                p->retriesLeft = 1;
            }
            return Answers::Post(self, event);
        }
    } answers;
    answers.path = folder + WIDE("\\New.txt");
    // FILE_ID.DIZ is written first; make its write fail.
    PlatformFailNth(FAULT_CREATE, 3, ERROR_CODE_ACCESS_DENIED);
    Install(&answers, Planting::Post);
    PlatformClearFaults();
    ASSERT_GE(answers.asked.size(), 2u);
    MemoryFile file;
    ASSERT_TRUE(MemoryFileLoad(answers.path.c_str(), &file)) << "deleted";
    EXPECT_EQ(std::string(file.data.begin(), file.data.end()), "the user's own") << "overwritten by the install";
}

// The first rename fails, the user answers Cancel, and a scanner holds
// New.txt while the undo runs: the journal stays, saying the commit was
// given up, and the next start finishes the undo, not a roll forward.
TEST_F(Transaction, ACancelAfterTheFirstRenameFailedIsUndoneByTheNextStartToo) {
    OldVersion();
    FolderState old = disk.State(folder);
    struct Holding : Answers {
        Text path;
        FileHandle holder = NO_FILE;
        static bool Post(void* self, PassEvent* event) {
            Holding* h = static_cast<Holding*>(self);
            if (event->kind == EVENT_QUESTION && h->holder == NO_FILE) h->holder = FileOpenExclusive(h->path.c_str());
            return Answers::Post(self, event);
        }
    } cancel;
    cancel.path = folder + WIDE("\\New.txt");
    PlatformFailNth(FAULT_MOVE, 1, ERROR_CODE_SHARING_VIOLATION);
    EXPECT_EQ(Install(&cancel, Holding::Post), INSTALL_CANCELLED);
    PlatformClearFaults();
    ASSERT_NE(cancel.holder, NO_FILE);
    EXPECT_NE(undoError, 0) << "the undo could not delete New.txt";
    FileClose(cancel.holder);
    RecoveryOutcome outcome = NextStart();
    EXPECT_TRUE(disk.State(folder) == old) << "outcome " << outcome << ": " << Describe(disk.State(folder));
}
#endif

// A name that the folder lacks and the package holds twice (Twice.txt, then
// TWICE.TXT): the second entry is written beside the install's first file
// and replaces it. Stopped before the commit, or killed right before its
// record and undone by the next start, the folder is the old version again:
// the file at the name is the install's, whichever of the two entries made it.
TEST_F(Transaction, ANewNameThePackageHoldsTwiceIsGoneAfterAStopOrAKillBeforeTheCommit) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed at the commit, undone by the next start" : "stopped before the commit");
        OldVersion();
        ASSERT_TRUE(DeleteFileAt((folder + WIDE("\\Twice.txt")).c_str()));
        disk.Clear(Journals());
        FolderCreate(Journals().c_str());
        FolderState old = disk.State(folder);
        PlatformClearFaults();
        struct DieAtCommit : Answers {
            bool kill = false;
            static bool Post(void* self, PassEvent* event) {
                DieAtCommit* answers = static_cast<DieAtCommit*>(self);
                // Only the volume's flush before the commit record is done.
                if (event->kind == EVENT_COMMIT && answers->kill) PlatformKillAfter(1);
                return Answers::Post(self, event);
            }
        } answers;
        answers.kill = kill;
        answers.stopBeforeCommit = !kill;
        int32_t result = Install(&answers, DieAtCommit::Post);
        RecoveryOutcome outcome = RECOVERY_NONE;
        if (kill) {
            Die();
            outcome = NextStart();
            EXPECT_EQ(outcome, RECOVERY_ROLLED_BACK);
        } else {
            EXPECT_EQ(result, INSTALL_STOPPED);
        }
        EXPECT_TRUE(disk.State(folder) == old) << "outcome " << outcome << ": " << Describe(disk.State(folder));
        EXPECT_EQ(NextStart(), RECOVERY_NONE);
    }
}


// While the commit is asked for, the old program's own updater replaces
// App.exe. The commit sets that file aside and puts the new App.exe in its
// place; its last rename fails and the user answers Cancel. The live undo
// knows what its commit set aside, whatever the journal's identity says:
// the updated App.exe comes back, nothing of the new version stays, and no
// side file either.
TEST_F(Transaction, AnOldVersionReplacedBeforeTheCommitIsNoFinishedUndo) {
    uint32_t renames = CommitRenames();
    OldVersion();
    struct Replacing : Answers {
        Disk* disk = nullptr;
        Text app;
        uint32_t last = 0;
        static bool Post(void* self, PassEvent* event) {
            Replacing* r = static_cast<Replacing*>(self);
            if (event->kind == EVENT_COMMIT) {
                DeleteFileAt(r->app.c_str());
                r->disk->Put(r->app, B("updated app"), kOldTime + 11);
                // Every old version is aside by then, and every new one
                // but the last in place.
                PlatformFailNth(FAULT_MOVE, r->last, ERROR_CODE_ACCESS_DENIED);
            }
            return Answers::Post(self, event);
        }
    } cancel;
    cancel.disk = &disk;
    cancel.app = folder + WIDE("\\App.exe");
    cancel.last = renames;
    EXPECT_EQ(Install(&cancel, Replacing::Post), INSTALL_CANCELLED);
    PlatformClearFaults();
    ASSERT_EQ(cancel.asked.size(), 1u);
    FolderState now = disk.State(folder);
    EXPECT_EQ(now["App.exe"].data, B("updated app")) << Describe(now);
    for (const auto& file : now) EXPECT_EQ(file.first.rfind("~nvsetup", 0), std::string::npos) << Describe(now);
    EXPECT_EQ(undoError, 0);
    EXPECT_EQ(NextStart(), RECOVERY_NONE);
}


// The commit has put the new App.exe in place when its last rename fails;
// meanwhile another account put a file at every free side name for a new
// version (~nvsetupN.new in the side folder). The user answers Cancel: the live undo knows that
// what has App.exe's name is the new version its own commit placed, and
// gives the old version back and leaves the planted files as they are; the
// next start has nothing left to do.
TEST_F(Transaction, AFileAtANewVersionsSideNameDoesNotStopACancelAfterThePlace) {
    uint32_t renames = CommitRenames();
    OldVersion();
    FolderState old = disk.State(folder);
    struct Planting : Answers {
        Disk* disk = nullptr;
        Text folder;
        std::vector<Text> planted;
        static bool Post(void* self, PassEvent* event) {
            Planting* p = static_cast<Planting*>(self);
            if (event->kind == EVENT_QUESTION)
                for (uint32_t n = 0; n < 16; ++n) {
                    Text side = p->folder + WIDE("\\~nvsetup0.dir\\~nvsetup") + W(std::to_string(n) + ".new");
                    if (FileOrFolderExists(side.c_str())) continue;
                    p->disk->Put(side, B("planted"), kOldTime + 10);
                    p->planted.push_back(side);
                }
            return Answers::Post(self, event);
        }
    } cancel;
    cancel.disk = &disk;
    cancel.folder = folder;
    PlatformFailNth(FAULT_MOVE, renames, ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(Install(&cancel, Planting::Post), INSTALL_CANCELLED);
    PlatformClearFaults();
    EXPECT_EQ(undoError, 0) << undoFailedPath;
    FolderState now = disk.State(folder);
    // The side folder stays, for the planted files in it.
    EXPECT_EQ(now.erase("~nvsetup0.dir\\"), 1u) << Describe(now);
    EXPECT_TRUE(now == old) << Describe(now);
    ASSERT_FALSE(cancel.planted.empty());
    for (const Text& side : cancel.planted)
        EXPECT_TRUE(FileOrFolderExists(side.c_str())) << Utf8(side.c_str()) << ": the planted file was deleted";
    EXPECT_EQ(NextStart(), RECOVERY_NONE);
}

// The package's second Twice.txt finds the install's first file at its
// name (the side file of an old Twice.txt, or a new name's own file), which
// cannot go: a scanner has it open. The entry fails and asks. Retry writes
// it again and the install succeeds; Cancel gives the old version back.
// Either way the folder is one version, with no file of the install's own
// beside it: the second file is never written under a name of its own that
// no journal knows.
TEST_F(Transaction, ANameWrittenTwiceWhoseFirstFileCannotGoAsks) {
    for (bool newName : {false, true})
        for (bool retry : {true, false}) {
            SCOPED_TRACE(std::string(newName ? "a new name, " : "an existing name, ") + (retry ? "Retry" : "Cancel"));
            OldVersion();
            if (newName) {
                ASSERT_TRUE(DeleteFileAt((folder + WIDE("\\Twice.txt")).c_str()));
            }
            FolderState old = disk.State(folder);
            PlatformClearFaults();
            PlatformFailNth(FAULT_DELETE, 1, ERROR_CODE_ACCESS_DENIED);
            Answers answers;
            answers.retry = retry;
            int32_t result = Install(&answers);
            PlatformClearFaults();
            EXPECT_FALSE(answers.asked.empty()) << "the first file never had to go";
            EXPECT_EQ(result, retry ? 0 : INSTALL_CANCELLED);
            FolderState now = disk.State(folder);
            if (retry) {
                EXPECT_EQ(now["TWICE.TXT"].data, B("second of two")) << Describe(now);
                for (const auto& file : now)
                    EXPECT_EQ(file.first.rfind("~nvsetup", 0), std::string::npos) << Describe(now);
            } else {
                EXPECT_TRUE(now == old) << Describe(now);
            }
            EXPECT_EQ(NextStart(), RECOVERY_NONE);
        }
}


}  // namespace

#endif
