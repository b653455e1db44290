// Journals that another account planted, or that were damaged, on the files
// in memory: whatever they say, a recovery changes nothing outside the
// journal folder, and nothing at all unless the journal proves to be the
// setup's own for the folder.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "passes/install_journal.h"
#include "payload/archive_reader.h"
#include "platform/memory_files.h"
#include "support/bounded_text.h"

namespace {

using Text = std::u16string;
using Bytes = std::vector<uint8_t>;

const Text kJournals = u"C:\\ProgramData\\Norvalent Setup";
const Text kFolder = u"C:\\Tools\\App";

enum : uint8_t { EXISTED = 1, WRITTEN = 2, REMOVED = 4, MOVED = 8, CREATED = 128 };

// A journal as the setup writes one, record by record, so that each case
// can say what it holds; Damage() flips a byte of the record last added.
struct Journal {
    Bytes bytes = {'N', 'V', 'J', '2'};
    Bytes record;
    size_t lastStart = 0;
    std::vector<size_t> starts;  // where each record begins

    void U8(uint8_t v) { record.push_back(v); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Wide(const Text& text) {
        U32(static_cast<uint32_t>(text.size()));
        for (char16_t c : text) U8(static_cast<uint8_t>(c)), U8(static_cast<uint8_t>(c >> 8));
    }
    void Narrow(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        for (char c : text) U8(static_cast<uint8_t>(c));
    }
    void Seal(uint8_t type) {
        Bytes whole = {type};
        uint32_t length = static_cast<uint32_t>(record.size());
        for (int i = 0; i < 4; ++i) whole.push_back(static_cast<uint8_t>(length >> (8 * i)));
        whole.insert(whole.end(), record.begin(), record.end());
        uint32_t hash = 2166136261u;
        for (uint8_t b : whole) hash = (hash ^ b) * 16777619u;
        for (int i = 0; i < 4; ++i) whole.push_back(static_cast<uint8_t>(hash >> (8 * i)));
        lastStart = bytes.size();
        starts.push_back(lastStart);
        bytes.insert(bytes.end(), whole.begin(), whole.end());
        record.clear();
    }
    struct File {
        uint8_t flags;
        Text name, stored, moveTo = {};
        const FileIdentity* old = nullptr;     // the old version's, as the setup journals it
        const FileIdentity* placed = nullptr;  // the new version's, of a name the install writes
    };
    Journal& Plan(const Text& folder, const std::vector<File>& files, const std::vector<uint32_t>& created = {},
                  const std::string& code = "NTX") {
        Wide(folder);
        Narrow(code);
        U32(static_cast<uint32_t>(created.size()));
        for (uint32_t end : created) U32(end);
        Seal('P');
        for (uint32_t i = 0; i < files.size(); ++i) {
            U8(files[i].flags);
            U32(i);
            Wide(files[i].name);
            Wide(files[i].stored);
            Wide(files[i].moveTo);
            if (files[i].old)
                for (uint32_t part : {files[i].old->volume, files[i].old->high, files[i].old->low}) U32(part);
            if (files[i].placed)
                for (uint32_t part : {files[i].placed->volume, files[i].placed->high, files[i].placed->low}) U32(part);
            Seal('F');
        }
        return *this;
    }
    Journal& Abort() {
        Seal('A');
        return *this;
    }
    // Without a version, as a setup wrote it before the version and the
    // size came into the record.
    Journal& Commit(const std::string& code = "NTX", const char* version = nullptr, uint32_t kib = 0) {
        Narrow(code);
        Narrow("Tool");
        Wide(u"");
        Wide(u"");
        U8(0);
        if (version) Narrow(version), U32(kib);
        Seal('C');
        return *this;
    }
    Journal& Damage() {
        bytes[lastStart + 7] ^= 0x20;
        return *this;
    }
};

Text JournalFor(const std::string& code, const Text& folder) {
    WideChar path[PATH_CAPACITY];
    EXPECT_TRUE(JournalPath(kJournals.c_str(), code.c_str(), folder.c_str(), path));
    return path;
}

void Put(const Text& path, const std::string& text) { ASSERT_TRUE(MemoryFileStore(path.c_str(), text.data(), text.size())); }

// Every file outside the journal folder: its path, bytes, time and attributes.
std::vector<std::string> Outside() {
    std::vector<std::string> outside;
    for (const MemoryFile& file : MemoryFilesList()) {
        if (file.path.rfind(kJournals + u"\\", 0) == 0) continue;
        std::string line(file.path.begin(), file.path.end());
        line += " = " + std::string(file.data.begin(), file.data.end()) + " @" + std::to_string(file.lastWrite) +
                (file.readOnly ? " R" : "") + (file.hidden ? " H" : "");
        outside.push_back(line);
    }
    return outside;
}

class PlantedJournal : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryFilesReset();
        for (const Text& folder : {kJournals, kFolder, Text(u"C:\\Tools\\outside"), Text(u"C:\\Tools\\sys")})
            ASSERT_TRUE(MemoryFolderCreate(folder.c_str()));
        Put(kFolder + u"\\App.exe", "old app");
        Put(kFolder + u"\\Keep.txt", "the user's own");
        Put(kFolder + u"\\~nvsetup0.new", "planted new");
        Put(u"C:\\Tools\\outside\\victim.txt", "victim");
        Put(u"C:\\Tools\\sys\\service.dll", "service");
        Put(u"C:\\Tools\\sys\\~nvsetup0.old", "planted old");
    }
    RecoveryLeft left;
};

}  // namespace

// Each journal holds one of the ways a review made an elevated recovery act
// outside the folder it was for, or on the user's files in it.
TEST_F(PlantedJournal, NothingOutsideTheFolderIsTouchedAndASuspectJournalIsSetAsideUnused) {
    const Text other = u"C:\\Tools\\sys";
    struct Case {
        const char* what;
        Journal journal;
        Text name;  // where it lies, by the name the setup would give it
    };
    std::vector<Case> cases = {
        {"another folder in the plan", Journal().Plan(other, {{EXISTED | REMOVED, u"service.dll", u"service.dll"}}).Commit(),
         JournalFor("NTX", kFolder)},
        {"another folder, named for it", Journal().Plan(other, {{EXISTED | REMOVED, u"service.dll", u"service.dll"}}).Commit(),
         JournalFor("NTX", other)},
        {"a name that climbs out", Journal().Plan(kFolder, {{WRITTEN, u"..\\outside\\victim.txt", u""}}),
         JournalFor("NTX", kFolder)},
        {"an absolute name", Journal().Plan(kFolder, {{WRITTEN, u"C:\\Tools\\outside\\victim.txt", u""}}),
         JournalFor("NTX", kFolder)},
        {"a drive-relative name", Journal().Plan(kFolder, {{WRITTEN, u"C:victim.txt", u""}}), JournalFor("NTX", kFolder)},
        {"a device name", Journal().Plan(kFolder, {{WRITTEN, u"\\\\?\\C:\\Tools\\outside\\victim.txt", u""}}),
         JournalFor("NTX", kFolder)},
        {"a short name", Journal().Plan(kFolder, {{EXISTED | REMOVED, u"KEEP~1.TXT", u"KEEP~1.TXT"}}).Commit(),
         JournalFor("NTX", kFolder)},
        {"the user's file as a stored spelling",
         Journal().Plan(kFolder, {{EXISTED | REMOVED, u"Gone.txt", u"Keep.txt"}}).Commit(), JournalFor("NTX", kFolder)},
        {"a stored spelling that climbs out",
         Journal().Plan(kFolder, {{EXISTED | REMOVED, u"victim.txt", u"..\\outside\\victim.txt"}}).Commit(),
         JournalFor("NTX", kFolder)},
        {"a planted side file moved over another folder's file",
         Journal().Plan(kFolder, {{EXISTED | WRITTEN, u"..\\sys\\service.dll", u"..\\sys\\service.dll"}}).Commit(),
         JournalFor("NTX", kFolder)},
        {"a move into another folder",
         Journal().Plan(kFolder, {{EXISTED | MOVED, u"App.exe", u"App.exe", u"..\\outside\\App.exe"}}).Commit(),
         JournalFor("NTX", kFolder)},
        {"the user's file, said to be made by the install",
         Journal().Plan(kFolder, {{EXISTED | WRITTEN | CREATED, u"Keep.txt", u"Keep.txt"}}), JournalFor("NTX", kFolder)},
        {"a made folder that is no part of the path",
         Journal().Plan(kFolder, {{WRITTEN, u"New.txt", u""}}, {5}), JournalFor("NTX", kFolder)},
        {"another product's", Journal().Plan(kFolder, {{EXISTED | REMOVED, u"Keep.txt", u"Keep.txt"}}, {}, "XYZ").Commit("XYZ"),
         JournalFor("NTX", kFolder)},
        {"a damaged plan before a commit",
         Journal().Plan(kFolder, {{EXISTED | REMOVED, u"Keep.txt", u"Keep.txt"}}).Damage().Commit(),
         JournalFor("NTX", kFolder)},
        {"a commit for another product",
         Journal().Plan(kFolder, {{EXISTED | REMOVED, u"Keep.txt", u"Keep.txt"}}).Commit("XYZ"),
         JournalFor("NTX", kFolder)},
    };
    for (Case& c : cases) {
        SetUp();
        std::vector<std::string> before = Outside();
        ASSERT_TRUE(MemoryFileStore(c.name.c_str(), c.journal.bytes.data(), c.journal.bytes.size()));
        JournalCommit commit = {};
        EXPECT_EQ(RecoverJournal(c.name.c_str(), kFolder.c_str(), "NTX", &commit, &left), RECOVERY_SET_ASIDE) << c.what;
        EXPECT_EQ(Outside(), before) << c.what << ": every file outside the journal folder is as it was";
        EXPECT_FALSE(FileOrFolderExists(c.name.c_str())) << c.what;
        EXPECT_TRUE(FileOrFolderExists((c.name + u".bad").c_str())) << c.what << ": set aside, to be looked at";
        // At OK into the folder, the same journal is found by its name and
        // refused the same way.
        SetUp();
        before = Outside();
        ASSERT_TRUE(MemoryFileStore(c.name.c_str(), c.journal.bytes.data(), c.journal.bytes.size()));
        RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left);
        EXPECT_EQ(Outside(), before) << c.what << " (at OK)";
    }
}

// The landed build kept its journal beside the product's files: one planted
// there now is a file like any other, never read.
TEST_F(PlantedJournal, AJournalInTheDestinationIsNeverRead) {
    Journal planted;
    planted.bytes[3] = '1';
    planted.Plan(kFolder, {{EXISTED | REMOVED, u"Keep.txt", u"Keep.txt"}}).Commit();
    Text path = kFolder + u"\\~nvsetup.journal";
    ASSERT_TRUE(MemoryFileStore(path.c_str(), planted.bytes.data(), planted.bytes.size()));
    std::vector<std::string> before = Outside();
    EXPECT_TRUE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left));
    EXPECT_EQ(Outside(), before);
}

// The checks let through what the setup writes: a journal of its own is
// still undone, or finished, and one cut short by a kill is still a torn end.
TEST_F(PlantedJournal, TheSetupsOwnJournalsAreStillRecovered) {
    Put(kFolder + u"\\New.txt", "new");
    Journal undo;
    undo.Plan(kFolder, {{WRITTEN | CREATED, u"New.txt", u""}, {EXISTED | REMOVED, u"Keep.txt", u"Keep.txt"}});
    undo.Commit();
    undo.bytes.resize(undo.bytes.size() - 3);  // the commit record, torn
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), undo.bytes.data(), undo.bytes.size()));
    EXPECT_TRUE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left));
    EXPECT_FALSE(FileOrFolderExists((kFolder + u"\\New.txt").c_str())) << "the new file goes";
    EXPECT_TRUE(FileOrFolderExists((kFolder + u"\\Keep.txt").c_str()));
    EXPECT_FALSE(FileOrFolderExists(name.c_str()));

    // Finished: the commit record is whole, and the file it removes goes,
    // known by another letter case than the disk's.
    SetUp();
    Journal forward;
    forward.Plan(kFolder, {{EXISTED | REMOVED, u"keep.txt", u"Keep.txt"}}).Commit();
    ASSERT_TRUE(MemoryFileStore(name.c_str(), forward.bytes.data(), forward.bytes.size()));
    JournalCommit commit = {};
    EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", &commit, &left), RECOVERY_ROLLED_FORWARD);
    EXPECT_STREQ(commit.productName, "Tool");
    EXPECT_FALSE(FileOrFolderExists((kFolder + u"\\Keep.txt").c_str()));
}

// A journal that says its install is done only deletes old versions left
// at their side names, and only the very files it knows by identity: one
// that knows none (another account's forgery) deletes nothing, and a
// "done" after a commit given up is no journal the setup writes.
TEST_F(PlantedJournal, ADoneJournalDeletesOnlyTheOldVersionsItKnows) {
    Put(kFolder + u"\\~nvsetup0.old", "planted old");
    Put(kFolder + u"\\~nvsetup1.old", "old lib");
    FileIdentity lib = {};
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\~nvsetup1.old").c_str(), &lib));
    Journal done;
    done.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe"}, {EXISTED | WRITTEN, u"Lib.dll", u"Lib.dll", {}, &lib}})
        .Commit()
        .Seal('D');
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), done.bytes.data(), done.bytes.size()));
    std::vector<std::string> before = Outside();
    JournalCommit commit = {};
    EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", &commit, &left), RECOVERY_TIDIED);
    EXPECT_FALSE(FileOrFolderExists((kFolder + u"\\~nvsetup1.old").c_str())) << "the old version it knows goes";
    EXPECT_EQ(Outside().size(), before.size() - 1) << "nothing else changes";
    EXPECT_TRUE(FileOrFolderExists((kFolder + u"\\~nvsetup0.old").c_str()));
    EXPECT_FALSE(FileOrFolderExists(name.c_str()));

    Journal given;
    given.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe"}}).Commit().Abort().Seal('D');
    ASSERT_TRUE(MemoryFileStore(name.c_str(), given.bytes.data(), given.bytes.size()));
    EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", &commit, &left), RECOVERY_SET_ASIDE);
    EXPECT_TRUE(FileOrFolderExists((kFolder + u"\\~nvsetup0.old").c_str()));
}

// The package's filter never writes a name of the setup's own; the
// transaction refuses one all the same, so that no entry can take the name
// of a side file and overwrite it.
TEST_F(PlantedJournal, ATransactionNeverPlansANameOfTheSetupsOwn) {
    InstallTransaction* t = new InstallTransaction();
    ASSERT_TRUE(TransactionStart(t, kFolder.c_str()));
    Put(kFolder + u"\\~nvsetup0.dir", "planted");
    WideChar path[PATH_CAPACITY];
    ASSERT_EQ(TransactionPlanWrite(t, u"App.exe", path, PATH_CAPACITY), 0);
    EXPECT_EQ(Text(path), kFolder + u"\\~nvsetup1.dir\\~nvsetup64.new") << "side folder 0's name is taken by a planted file";
    EXPECT_EQ(FileAttributes((kFolder + u"\\~nvsetup1.dir").c_str()), uint32_t{FILE_ATTRIBUTES_FOLDER}) << "made new";
    for (const char16_t* name : {u"~nvsetup1.new", u"~NVSETUP0.old", u"~nvsetup.journal", u"~nvsetup2.dir"})
        EXPECT_EQ(TransactionPlanWrite(t, name, path, PATH_CAPACITY), ERROR_CODE_ACCESS_DENIED) << Text(name).size();
    TransactionRelease(t);
    delete t;
}

// Before the commit nothing was set aside: a file under an old version's
// side name is another account's, and an undo must not move it over the
// product's file (it did: the old App.exe went, the planted one took its name).
TEST_F(PlantedJournal, AnUndoBeforeTheCommitMovesNoPlantedSideFileBack) {
    ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
    Put(kFolder + u"\\~nvsetup0.old", "planted old");
    Journal undo;
    undo.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe"}});
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), undo.bytes.data(), undo.bytes.size()));
    EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left), RECOVERY_ROLLED_BACK);
    std::string app = "(none)";
    for (const MemoryFile& file : MemoryFilesList())
        if (file.path == kFolder + u"\\App.exe") app.assign(file.data.begin(), file.data.end());
    EXPECT_EQ(app, "old app");
}

// One byte flipped in any record makes the journal damage, acted on in no
// part; a cut in any record is where a kill stopped it, and what came before
// still counts (a cut abort leaves the commit to be finished).
TEST_F(PlantedJournal, ADamagedRecordAnywhereIsNeverActedOnACutOneEndsTheJournal) {
    Journal journal;
    journal.Plan(kFolder, {{WRITTEN | CREATED, u"New.txt", u""}, {EXISTED | REMOVED, u"Keep.txt", u"Keep.txt"}})
        .Commit()
        .Abort();
    const char* kinds[] = {"the plan", "the first name", "the second name", "the commit", "the abort"};
    // What a journal cut in each record leaves: New.txt, Keep.txt.
    const RecoveryOutcome cutOutcome[] = {RECOVERY_ROLLED_BACK, RECOVERY_ROLLED_BACK, RECOVERY_ROLLED_BACK,
                                          RECOVERY_ROLLED_BACK, RECOVERY_ROLLED_FORWARD};
    const bool newStays[] = {true, true, false, false, true};
    const bool keepStays[] = {true, true, true, true, false};
    ASSERT_EQ(journal.starts.size(), 5u);
    Text name = JournalFor("NTX", kFolder);
    for (size_t r = 0; r < journal.starts.size(); ++r) {
        SCOPED_TRACE(kinds[r]);
        SetUp();
        Put(kFolder + u"\\New.txt", "new");
        std::vector<std::string> before = Outside();
        Bytes flipped = journal.bytes;
        flipped[journal.starts[r] + 6] ^= 0x01;
        ASSERT_TRUE(MemoryFileStore(name.c_str(), flipped.data(), flipped.size()));
        EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left), RECOVERY_SET_ASIDE);
        EXPECT_EQ(Outside(), before) << "nothing done from a damaged journal";

        SetUp();
        Put(kFolder + u"\\New.txt", "new");
        Bytes cut(journal.bytes.begin(), journal.bytes.begin() + static_cast<long>(journal.starts[r]) + 7);
        ASSERT_TRUE(MemoryFileStore(name.c_str(), cut.data(), cut.size()));
        EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left), cutOutcome[r]);
        EXPECT_EQ(FileOrFolderExists((kFolder + u"\\New.txt").c_str()), newStays[r]);
        EXPECT_EQ(FileOrFolderExists((kFolder + u"\\Keep.txt").c_str()), keepStays[r]);
    }
}

// A journal that cannot be read now is not guessed at: it stays, and says so.
TEST_F(PlantedJournal, AJournalThatCannotBeReadStaysAndIsNamed) {
    Journal journal;
    journal.Plan(kFolder, {{EXISTED | REMOVED, u"Keep.txt", u"Keep.txt"}}).Commit();
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    FileHandle holder = FileOpenExclusive(name.c_str());
    ASSERT_NE(holder, NO_FILE);
    std::vector<std::string> before = Outside();
    EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left), RECOVERY_LEFT);
    EXPECT_EQ(Text(left.path), name);
    EXPECT_FALSE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left));
    EXPECT_EQ(Outside(), before);
    FileClose(holder);
    EXPECT_TRUE(FileOrFolderExists(name.c_str()));
    EXPECT_TRUE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left)) << "read once it is free";
    EXPECT_FALSE(FileOrFolderExists((kFolder + u"\\Keep.txt").c_str()));
}

static std::string Content(const Text& path) {
    MemoryFile file;
    if (!MemoryFileLoad(path.c_str(), &file)) return "(none)";
    return std::string(file.data.begin(), file.data.end());
}

// A crash after the commit record, with App.exe's old version set aside and
// the new one not yet placed. Before the next start someone (the user, the
// old program's updater) makes a file at App.exe: the roll forward cannot
// place the new version, so it keeps the old one aside, the journal stays,
// and it says so.
TEST_F(PlantedJournal, ARollForwardThatCannotPlaceTheNewFileKeepsTheOldAndSaysSo) {
    Put(kFolder + u"\\~nvsetup0.old", "old app");
    Put(kFolder + u"\\~nvsetup0.new", "new app");
    Put(kFolder + u"\\App.exe", "someone's");
    Journal journal;
    journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe"}}).Commit();
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    EXPECT_FALSE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left)) << "reported finished";
    EXPECT_TRUE(FileOrFolderExists(name.c_str())) << "journal deleted with work left";
    EXPECT_EQ(Content(kFolder + u"\\~nvsetup0.old"), "old app") << "the old version kept aside";
    EXPECT_EQ(Content(kFolder + u"\\~nvsetup0.new"), "new app");
}

// The crash came after the commit record and before any rename; a file at
// App.exe's side name for its old version (~nvsetup0.old, in a folder every
// account can write) stops its renames: that is no finished roll forward.
TEST_F(PlantedJournal, AFileAtAnOldVersionsSideNameIsNoFinishedRollForward) {
    Put(kFolder + u"\\~nvsetup0.new", "new app");
    Put(kFolder + u"\\~nvsetup0.old", "planted");
    Journal journal;
    journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe"}}).Commit();
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    EXPECT_FALSE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left));
    EXPECT_TRUE(FileOrFolderExists(name.c_str())) << "the journal stays";
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "old app");
}

// The commit was given up (an abort record) and the process killed while its
// undo ran, after the new files beside App.exe and PSAPI.DLL were deleted;
// the commit had reached neither. Another account then puts a file at
// App.exe's side name for its old version, and at NVPSAPI.DLL, where the old
// PSAPI.DLL would have moved: the next start moves neither over the
// product's files, as it knows the old versions it set aside.
TEST_F(PlantedJournal, AFileAtASideNameTheCommitNeverReachedIsNeverMovedBack) {
    ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
    Put(kFolder + u"\\PSAPI.DLL", "old psapi");
    FileIdentity app, psapi;
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\PSAPI.DLL").c_str(), &psapi));
    Put(kFolder + u"\\~nvsetup0.old", "planted old");
    Put(kFolder + u"\\NVPSAPI.DLL", "planted psapi");
    Journal journal;
    journal
        .Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app},
                        {EXISTED | WRITTEN | MOVED, u"PSAPI.DLL", u"PSAPI.DLL", u"NVPSAPI.DLL", &psapi}})
        .Commit()
        .Abort();
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left), RECOVERY_ROLLED_BACK);
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "old app");
    EXPECT_EQ(Content(kFolder + u"\\PSAPI.DLL"), "old psapi");
}

// The same, from a journal that a setup wrote before records held the old
// versions' identities (one killed once its commit was given up, found by
// the setup of today). The undo cannot tell the old App.exe from what
// another account put at its side name; whatever it does, the product's
// name never gets that file, and the old version is never deleted for it.
TEST_F(PlantedJournal, AnEarlierSetupsJournalLetsNoFileAtASideNameTheCommitNeverReachedBack) {
    ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
    Put(kFolder + u"\\~nvsetup0.old", "planted old");
    Journal journal;
    journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe"}}).Commit().Abort();
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    RecoveryOutcome outcome = RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left);
    std::string where;
    for (const MemoryFile& file : MemoryFilesList())
        if (std::string(file.data.begin(), file.data.end()) == "old app") where.assign(file.path.begin(), file.path.end());
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "old app") << "outcome " << outcome << ", the old version at " << where;
    EXPECT_FALSE(where.empty()) << "the old version was deleted";
}

// The commit was given up (an abort record) and the process killed before
// its undo: App.exe's old version is aside and the new one in its place, and
// New.txt is the install's. At the next start the identity of the file a
// record knows cannot be read, once (a scanner has it open, the volume is
// busy): that is no file of someone else's, and no finished undo. The
// journal stays and the start after gives back the old version.
TEST_F(PlantedJournal, AnIdentityThatCannotBeReadAtTheNextStartIsNoFinishedUndo) {
    struct Case {
        const char* what;
        Text name;            // the file the undo gives back, or deletes
        const char* expected;  // at the name once the undo is done (null: no file)
    };
    const Case cases[] = {
        {"an old version set aside", u"App.exe", "old app"},
        {"a new name's file the install made", u"New.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FileIdentity app, made;
        ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
        ASSERT_TRUE(FileMove((kFolder + u"\\App.exe").c_str(), (kFolder + u"\\~nvsetup0.old").c_str()));
        ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
        Put(kFolder + u"\\App.exe", "new app");
        Put(kFolder + u"\\New.txt", "new");
        ASSERT_TRUE(FileIdentityAt((kFolder + u"\\New.txt").c_str(), &made));
        // The record of the case's file only: its identity is the first the undo asks for.
        Journal journal;
        if (c.name == u"App.exe")
            journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app}});
        else
            journal.Plan(kFolder, {{WRITTEN | CREATED, u"New.txt", u"", u"", &made}});
        journal.Commit().Abort();
        Text name = JournalFor("NTX", kFolder);
        ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
        PlatformFailNth(FAULT_ATTRIBUTES, 1, ERROR_CODE_ACCESS_DENIED);
        RecoveryOutcome first = RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left);
        PlatformClearFaults();
        bool kept = FileOrFolderExists(name.c_str());
        RecoveryOutcome second = RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left);
        std::string now = FileOrFolderExists((kFolder + u"\\" + c.name).c_str()) ? Content(kFolder + u"\\" + c.name) : "(none)";
        EXPECT_EQ(now, c.expected ? c.expected : "(none)")
            << "outcomes " << first << " " << second << (kept ? ", the journal kept" : ", the journal deleted");
    }
}

// Killed after the commit record, before any rename: an old language file
// is still to go, the old PSAPI.DLL still to move to NVPSAPI.DLL. At the
// next start the identity of the old version cannot be read, once: that is
// no file the user made since, and no finished roll forward. The journal
// stays until the start after has finished the work.
TEST_F(PlantedJournal, AnIdentityThatCannotBeReadAtTheNextStartIsNoFinishedRollForward) {
    struct Case {
        const char* what;
        uint8_t flags;
        Text name, moveTo;
        const char* atName;    // at the name once the roll forward is done (null: no file)
        const char* atMoveTo;  // at moveTo
    };
    const Case cases[] = {
        {"an old file the install removes", EXISTED | REMOVED, u"Tool_FR.LNG", u"", nullptr, nullptr},
        {"an old file the install moves aside", EXISTED | MOVED, u"PSAPI.DLL", u"NVPSAPI.DLL", nullptr, "old version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Text path = kFolder + u"\\" + c.name;
        Put(path, "old version");
        FileIdentity old;
        ASSERT_TRUE(FileIdentityAt(path.c_str(), &old));
        Journal journal;
        journal.Plan(kFolder, {{c.flags, c.name, c.name, c.moveTo, &old}}).Commit();
        Text name = JournalFor("NTX", kFolder);
        ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
        PlatformFailNth(FAULT_ATTRIBUTES, 1, ERROR_CODE_ACCESS_DENIED);
        bool first = RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left);
        PlatformClearFaults();
        bool kept = FileOrFolderExists(name.c_str());
        bool second = RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left);
        auto at = [](const Text& where) {
            return FileOrFolderExists(where.c_str()) ? Content(where) : std::string("(none)");
        };
        std::string told = std::string(first ? "finished" : "left") + ", then " + (second ? "finished" : "left") +
                           (kept ? ", the journal kept" : ", the journal deleted");
        EXPECT_EQ(at(path), c.atName ? c.atName : "(none)") << told;
        if (!c.moveTo.empty()) {
            EXPECT_EQ(at(kFolder + u"\\" + c.moveTo), c.atMoveTo) << told;
        }
    }
}

// Killed after the commit record, before App.exe's renames; another account
// puts a file at App.exe's side name for its old version. It is not the old
// version the journal knows: it goes, and the roll forward finishes.
TEST_F(PlantedJournal, APlantedFileAtTheOldVersionsSideNameDoesNotStopARollForward) {
    FileIdentity app;
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
    Put(kFolder + u"\\~nvsetup0.new", "new app");
    Put(kFolder + u"\\~nvsetup0.old", "planted");
    Journal journal;
    journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app}}).Commit();
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    JournalCommit commit = {};
    EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", &commit, &left), RECOVERY_ROLLED_FORWARD);
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "new app");
    EXPECT_FALSE(FileOrFolderExists((kFolder + u"\\~nvsetup0.old").c_str()));
}

// A roll forward registers the product as the install would have: the
// version and the size come from the commit record, and a record of a setup
// from before they were in it still rolls forward, without them.
TEST_F(PlantedJournal, ARollForwardHasTheVersionAndSizeTheCommitRecorded) {
    for (const char* version : {"4.2 beta", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(version ? version : "an earlier setup's record");
        Put(kFolder + u"\\~nvsetup0.new", "new app");
        Journal journal;
        journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe"}}).Commit("NTX", version, 1234);
        Text name = JournalFor("NTX", kFolder);
        ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
        JournalCommit commit = {};
        EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", &commit, &left), RECOVERY_ROLLED_FORWARD);
        EXPECT_STREQ(commit.productVersion, version ? version : "");
        EXPECT_EQ(commit.installedKiB, version ? 1234u : 0u);
        JournalDelete(name.c_str());
    }
}

// Killed once a commit's renames were done and its old versions deleted,
// before the journal went (while the user read that the install had
// worked, or while a roll forward's installer did what follows the files):
// the journal still says "commit". Since then another account put a file or
// a folder at a new version's side name, or the user made a file at a name
// the install removed. The roll forward has nothing left to do: nothing that
// appeared since takes a product file's name, and the user's file stays.
TEST_F(PlantedJournal, ARollForwardWhoseRenamesAreDoneTakesNothingThatAppearedSince) {
    struct Case {
        const char* what;
        uint8_t flags;
        Text name;             // the product's file the record is of
        const char* done;      // what the finished commit left at the name, if anything
        Text planted;          // what appeared since
        bool folder;           // a folder, with a file in it
        const char* expected;  // at the name after the recovery
    };
    const Case cases[] = {
        {"a file at the new version's side name", EXISTED | WRITTEN, u"App.exe", "new app", u"~nvsetup0.new", false,
         "new app"},
        {"a folder at the new version's side name", EXISTED | WRITTEN, u"App.exe", "new app", u"~nvsetup0.new", true,
         "new app"},
        {"the user's file at a name the install removed", EXISTED | REMOVED, u"Tool_FR.LNG", nullptr, u"Tool_FR.LNG",
         false, "the user's own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
        Text path = kFolder + u"\\" + c.name;
        Put(path, "old version");
        FileIdentity old;
        ASSERT_TRUE(FileIdentityAt(path.c_str(), &old));
        ASSERT_TRUE(DeleteFileAt(path.c_str()));
        if (c.done) Put(path, c.done);
        Text planted = kFolder + u"\\" + c.planted;
        if (c.folder) {
            ASSERT_TRUE(MemoryFolderCreate(planted.c_str()));
            Put(planted + u"\\payload.dll", "planted");
        } else {
            Put(planted, c.done ? "planted" : "the user's own");
        }
        Journal journal;
        journal.Plan(kFolder, {{c.flags, c.name, c.name, u"", &old}}).Commit();
        Text name = JournalFor("NTX", kFolder);
        ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
        RecoveryOutcome outcome = RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left);
        EXPECT_EQ(Content(path), c.expected) << "outcome " << outcome;
        EXPECT_FALSE(FileOrFolderExists((path + u"\\payload.dll").c_str())) << "the planted folder took the name";
    }
}

// An undo that one held file stops keeps its journal, and the next start
// goes on from there. What the first start put right stays right: a file
// that the user made since at a name it had cleared is the user's, and
// the next start leaves it.
TEST_F(PlantedJournal, AnUndoLeftForTheNextStartDeletesNoFileMadeSince) {
    FileIdentity app, made;
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
    Put(kFolder + u"\\New.txt", "new");
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\New.txt").c_str(), &made));
    Text name = JournalFor("NTX", kFolder);
    Journal journal;
    journal
        .Plan(kFolder, {{WRITTEN | CREATED, u"New.txt", u"", u"", &made},
                        {EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app}})
        .Commit()
        .Abort();

    // The commit was done; a program runs the new App.exe during the first
    // start, whose undo deletes New.txt (the install's) and cannot put the
    // old App.exe back.
    ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
    ASSERT_TRUE(FileMove((kFolder + u"\\App.exe").c_str(), (kFolder + u"\\~nvsetup1.old").c_str()));
    Put(kFolder + u"\\App.exe", "new app");
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    FileHandle running = FileOpenExclusive((kFolder + u"\\App.exe").c_str());
    ASSERT_NE(running, NO_FILE);
    ASSERT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left), RECOVERY_LEFT);
    FileClose(running);
    ASSERT_FALSE(FileOrFolderExists((kFolder + u"\\New.txt").c_str()));
    Put(kFolder + u"\\New.txt", "the user's own");
    RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left);
    EXPECT_EQ(Content(kFolder + u"\\New.txt"), "the user's own") << "made after the first start";
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "old app");

    // Killed between App.exe's renames: the old version aside, the new one
    // beside it. The user makes a file at App.exe before the next start,
    // which cannot put the old version back and says so; the start after
    // that must not take the user's file for the install's new version.
    SetUp();
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
    Journal between;
    between.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app}}).Commit().Abort();
    ASSERT_TRUE(FileMove((kFolder + u"\\App.exe").c_str(), (kFolder + u"\\~nvsetup0.old").c_str()));
    ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
    Put(kFolder + u"\\~nvsetup0.new", "new app");
    Put(kFolder + u"\\App.exe", "the user's own");
    ASSERT_TRUE(MemoryFileStore(name.c_str(), between.bytes.data(), between.bytes.size()));
    EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left), RECOVERY_LEFT);
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "the user's own");
    RecoveryOutcome second = RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left);
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "the user's own") << "the second start, outcome " << second;
}

// Killed between App.exe's renames of a commit: its old version aside, the
// new one beside it. Before the next start another program (a scanner that
// quarantines it) takes the new version away. The roll forward cannot place
// it: the old version, the only one App.exe still has, is not deleted, and
// the journal stays and says so.
TEST_F(PlantedJournal, ARollForwardWhoseNewFileIsGoneKeepsTheOldVersionAndSaysSo) {
    FileIdentity app;
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
    ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
    ASSERT_TRUE(FileMove((kFolder + u"\\App.exe").c_str(), (kFolder + u"\\~nvsetup0.old").c_str()));
    Journal journal;
    journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app}}).Commit();
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    RecoveryOutcome outcome = RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left);
    EXPECT_EQ(outcome, RECOVERY_LEFT) << "finished with no App.exe";
    EXPECT_TRUE(Content(kFolder + u"\\App.exe") == "old app" || Content(kFolder + u"\\~nvsetup0.old") == "old app")
        << "the old version was deleted, and no version is left";
}

// A journal that an install into the folder left, found when another
// install starts there: once its files are completed, what follows them is
// done from its commit record, before the journal goes.
TEST_F(PlantedJournal, AJournalFoundForTheFolderIsCompletedWithWhatFollowsItsFiles) {
    static std::vector<std::string> recorded;
    recorded.clear();
    FileIdentity app;
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
    Put(kFolder + u"\\~nvsetup0.new", "new app");
    Journal journal;
    journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app}}).Commit("NTX", "2.0", 7);
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    auto record = [](const WideChar* folder, const JournalCommit* facts) {
        recorded.push_back(std::string(facts->productCode) + " " + facts->productName + " " + facts->productVersion +
                           " " + std::to_string(facts->installedKiB) + " " +
                           (Text(folder) == kFolder ? "in the folder" : "elsewhere") + " " +
                           (FileOrFolderExists(JournalFor("NTX", kFolder).c_str()) ? "journal kept" : "journal gone"));
    };
    EXPECT_TRUE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left, record));
    EXPECT_EQ(recorded, std::vector<std::string>{"NTX Tool 2.0 7 in the folder journal kept"});
    EXPECT_FALSE(FileOrFolderExists(name.c_str()));
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "new app");
}

// Another account puts a file, or a folder, at App.exe's side name for its
// new version (~nvsetup0.new) once the commit has placed the new version
// there: killed before the journal went, whether the old version was still
// aside or deleted already, and whether the commit was being finished or
// given up. Nothing of the product waits on that file; the recovery must
// finish, not keep the journal for good and name App.exe as held (which no
// program holds, and which bars every later install into the folder).
// The journal knows the new version's own identity, as the old one's, and
// so tells the placed new version from the planted file.
TEST_F(PlantedJournal, AFileAtTheNewVersionsSideNameAfterTheCommitPlacedItKeepsNoRecoveryOpen) {
    struct Case {
        const char* what;
        bool oldAside;  // the old version still at ~nvsetup0.old
        bool abort;     // the commit given up
        bool folder;    // a folder is planted, not a file
        const char* expected;  // at App.exe once recovered
    };
    const Case cases[] = {
        {"the roll forward, the old version deleted", false, false, false, "new app"},
        {"the roll forward, the old version still aside", true, false, false, "new app"},
        {"the roll forward, a folder planted", true, false, true, "new app"},
        {"the undo of a commit given up", true, true, false, "old app"},
        {"the undo of a commit given up, a folder planted", true, true, true, "old app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
        FileIdentity app;
        ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
        ASSERT_TRUE(FileMove((kFolder + u"\\App.exe").c_str(), (kFolder + u"\\~nvsetup0.old").c_str()));
        Put(kFolder + u"\\App.exe", "new app");
        FileIdentity placed;
        ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &placed));
        if (!c.oldAside) {
            ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.old").c_str()));
        }
        if (c.folder) {
            ASSERT_TRUE(MemoryFolderCreate((kFolder + u"\\~nvsetup0.new").c_str()));
            Put(kFolder + u"\\~nvsetup0.new\\payload.dll", "planted");
        } else {
            Put(kFolder + u"\\~nvsetup0.new", "planted");
        }
        Journal journal;
        journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app, &placed}}).Commit();
        if (c.abort) journal.Abort();
        Text name = JournalFor("NTX", kFolder);
        ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
        bool first = RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left);
        std::string held(left.path, left.path + WideLength(left.path));
        bool second = RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left);
        EXPECT_TRUE(first && second) << "left: " << held;
        EXPECT_FALSE(FileOrFolderExists(name.c_str())) << "the journal kept";
        EXPECT_EQ(Content(kFolder + u"\\App.exe"), c.expected);
        EXPECT_FALSE(FileOrFolderExists((kFolder + u"\\~nvsetup0.old").c_str()) && !c.abort) << "the old version kept";
    }
}

// The commit is recorded, and the process dies before its first rename,
// which would have made the side folder of a file that only goes. Another
// account then makes a folder at that name, with a file at the old
// version's side name and one of its own; or none is there. The next start
// deletes the old version where it is, and leaves that folder and what is
// in it as they are (it was never the install's); and makes none.
TEST_F(PlantedJournal, ARollForwardNeverUsesASideFolderTheInstallDidNotMake) {
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "another account's folder at the name" : "nothing at the name");
        SetUp();
        Put(kFolder + u"\\Keep.txt", "old");
        InstallTransaction* t = new InstallTransaction();
        ASSERT_TRUE(TransactionStart(t, kFolder.c_str()));
        Text name = JournalFor("NTX", kFolder);
        CopyBounded(name.c_str(), t->journalPath, PATH_CAPACITY);
        t->Journal = JournalWriteFile;
        t->JournalSide = JournalWriteSide;
        ASSERT_EQ(TransactionPlanRemove(t, u"Keep.txt"), 0);
        ASSERT_EQ(JournalWritePlan(t, "NTX"), 0);
        JournalCommit facts = {};
        memcpy(facts.productCode, "NTX", 4);
        ASSERT_EQ(JournalWriteCommit(t, &facts), 0);
        TransactionRelease(t);
        delete t;
        Text sides = kFolder + u"\\~nvsetup0.dir";
        ASSERT_FALSE(FileOrFolderExists(sides.c_str()));
        if (planted) {
            ASSERT_TRUE(FolderCreate(sides.c_str()));
            Put(sides + u"\\~nvsetup0.old", "planted");
            Put(sides + u"\\theirs.txt", "another account's");
        }
        RecoveryLeft left = {};
        JournalCommit commit = {};
        EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", &commit, &left), RECOVERY_ROLLED_FORWARD)
            << left.code;
        EXPECT_FALSE(FileOrFolderExists((kFolder + u"\\Keep.txt").c_str()));
        EXPECT_EQ(FileOrFolderExists(sides.c_str()), planted);
        if (planted) {
            EXPECT_EQ(Content(sides + u"\\~nvsetup0.old"), "planted");
            EXPECT_EQ(Content(sides + u"\\theirs.txt"), "another account's");
        }
    }
}

// The old PSAPI.DLL is planned to move to NVPSAPI.DLL; then the check indexes
// an NVPSAPI.DLL of the package's own (and no PSAPI.DLL), which the install
// plans ahead, with the rest of what the check added, in one batch of
// records. The old PSAPI.DLL now stays where it is, and that change reaches
// the journal with the batch, before the new NVPSAPI.DLL is made: killed
// once the commit is done and before the journal goes, the next start has
// nothing left to do. (A journal that still said "move" found the new
// NVPSAPI.DLL at the name it was to move to, and kept the roll forward open
// for good.)
TEST_F(PlantedJournal, AMoveGivenUpForAFilePlannedAheadReachesTheJournal) {
    Put(kFolder + u"\\PSAPI.DLL", "old psapi");
    InstallTransaction* t = new InstallTransaction();
    ASSERT_TRUE(TransactionStart(t, kFolder.c_str()));
    Text name = JournalFor("NTX", kFolder);
    CopyBounded(name.c_str(), t->journalPath, PATH_CAPACITY);
    t->Journal = JournalWriteFile;
    ASSERT_EQ(TransactionPlanMove(t, u"PSAPI.DLL", u"NVPSAPI.DLL"), 0);
    ASSERT_EQ(JournalWritePlan(t, "NTX"), 0);
    // Planned ahead: no record a name, one batch for all of them.
    WideChar path[PATH_CAPACITY];
    t->Journal = nullptr;
    ASSERT_EQ(TransactionPlanWrite(t, u"NVPSAPI.DLL", path, PATH_CAPACITY), 0);
    t->Journal = JournalWriteFile;
    ASSERT_EQ(JournalWritePending(t), 0);
    // The reader makes the file, proves it, writes it.
    FileHandle made = FileCreateNew(path);
    ASSERT_NE(made, NO_FILE);
    ASSERT_TRUE(TransactionOutput(t, OUTPUT_MADE, made));
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(made, "new nvpsapi", 11, &done));
    FileClose(made);
    JournalCommit facts = {};
    memcpy(facts.productCode, "NTX", 4);
    ASSERT_EQ(JournalWriteCommit(t, &facts), 0);
    ASSERT_EQ(TransactionCommit(t), 0);
    TransactionFinish(t);
    TransactionRelease(t);  // the process dies: the journal stays
    delete t;
    EXPECT_EQ(Content(kFolder + u"\\PSAPI.DLL"), "old psapi");
    EXPECT_TRUE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left))
        << "left: " << std::string(left.path, left.path + WideLength(left.path));
    EXPECT_FALSE(FileOrFolderExists(name.c_str())) << "the journal kept";
    EXPECT_EQ(Content(kFolder + u"\\PSAPI.DLL"), "old psapi");
    EXPECT_EQ(Content(kFolder + u"\\NVPSAPI.DLL"), "new nvpsapi");
}

// The package holds New.txt twice, a name the folder lacks. The second entry
// makes way for the install's first file and makes the name anew, but the
// identity of the file it made cannot be read, once: the entry fails and the
// reader deletes that file again. While the question is open the user saves
// a file of their own as New.txt. The install made no file that is at the
// name now: Retry finds the name taken and asks, and Cancel leaves it.
TEST_F(PlantedJournal, ANameMadeAgainWhoseIdentityCannotBeReadKeepsNoClaimOnIt) {
    for (bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "Retry" : "Cancel");
        SetUp();
        InstallTransaction* t = new InstallTransaction();
        ASSERT_TRUE(TransactionStart(t, kFolder.c_str()));
        CopyBounded(JournalFor("NTX", kFolder).c_str(), t->journalPath, PATH_CAPACITY);
        t->Journal = JournalWriteFile;
        ASSERT_EQ(JournalWritePlan(t, "NTX"), 0);
        WideChar path[PATH_CAPACITY];
        ASSERT_EQ(TransactionPlanWrite(t, u"New.txt", path, PATH_CAPACITY), 0);
        FileHandle made = FileCreateNew(path);
        ASSERT_NE(made, NO_FILE);
        ASSERT_TRUE(TransactionOutput(t, OUTPUT_MADE, made));
        FileClose(made);
        // The second entry, as the reader writes it.
        ASSERT_EQ(TransactionPlanWrite(t, u"NEW.TXT", path, PATH_CAPACITY), 0);
        ASSERT_EQ(FileCreateNew(path), NO_FILE);
        ASSERT_TRUE(TransactionOutput(t, OUTPUT_TAKEN, NO_FILE));
        made = FileCreateNew(path);
        ASSERT_NE(made, NO_FILE);
        PlatformFailNth(FAULT_ATTRIBUTES, 1, ERROR_CODE_ACCESS_DENIED);
        EXPECT_FALSE(TransactionOutput(t, OUTPUT_MADE, made));
        PlatformClearFaults();
        FileClose(made);
        ASSERT_TRUE(DeleteFileAt(path));
        Put(kFolder + u"\\New.txt", "the user's own");
        if (retry) {
            ASSERT_EQ(TransactionPlanWrite(t, u"NEW.TXT", path, PATH_CAPACITY), 0);
            ASSERT_EQ(FileCreateNew(path), NO_FILE);
            EXPECT_FALSE(TransactionOutput(t, OUTPUT_TAKEN, NO_FILE)) << "made way by deleting the user's file";
        } else {
            TransactionRollback(t);
        }
        EXPECT_EQ(Content(kFolder + u"\\New.txt"), "the user's own");
        TransactionRelease(t);
        delete t;
    }
}

// Killed after the commit record, before App.exe's renames; the new version
// is no longer beside its name (a scanner quarantined it), and another
// account may have put a file at its side name since. Nothing the journal
// knows can be placed: the roll forward must not call the install complete
// with the old App.exe still at its name. It keeps the journal and says so,
// as when the new version goes between the two renames.
TEST_F(PlantedJournal, ARollForwardWhoseNewVersionIsGoneBeforeItsRenamesKeepsTheJournal) {
    struct Case {
        const char* what;
        bool placedKnown;  // the journal knows the new version (else: an earlier setup's, the old one's only)
        bool planted;      // a file at the side name since
    };
    const Case cases[] = {
        {"the new version gone", true, false},
        {"the new version gone, a file planted at its side name", true, true},
        {"an earlier setup's journal, the new version gone", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FileIdentity app, placed;
        ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
        ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
        Put(kFolder + u"\\~nvsetup0.new", "new app");
        ASSERT_TRUE(FileIdentityAt((kFolder + u"\\~nvsetup0.new").c_str(), &placed));
        ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
        if (c.planted) Put(kFolder + u"\\~nvsetup0.new", "planted");
        Journal journal;
        journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app, c.placedKnown ? &placed : nullptr}})
            .Commit();
        Text name = JournalFor("NTX", kFolder);
        ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
        EXPECT_EQ(RecoverJournal(name.c_str(), kFolder.c_str(), "NTX", nullptr, &left), RECOVERY_LEFT);
        EXPECT_TRUE(FileOrFolderExists(name.c_str())) << "the journal went, the install taken for complete";
        EXPECT_EQ(Content(kFolder + u"\\App.exe"), "old app");
        if (c.planted) {
            EXPECT_EQ(Content(kFolder + u"\\~nvsetup0.new"), "planted");
        }
    }
}

// Killed after the plan reached the journal, before the install made
// App.exe's new version at its side name; another account then makes a
// folder there. The install never made a folder: the undo leaves it, and
// finishes, rather than waiting on it at every start.
TEST_F(PlantedJournal, AFolderAtANewVersionsSideNameKeepsNoUndoOpen) {
    ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
    ASSERT_TRUE(MemoryFolderCreate((kFolder + u"\\~nvsetup0.new").c_str()));
    Put(kFolder + u"\\~nvsetup0.new\\payload.dll", "planted");
    FileIdentity app;
    ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
    Journal journal;
    journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app}});
    Text name = JournalFor("NTX", kFolder);
    ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
    EXPECT_TRUE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left))
        << "left: " << std::string(left.path, left.path + WideLength(left.path));
    EXPECT_FALSE(FileOrFolderExists(name.c_str())) << "the journal kept";
    EXPECT_EQ(Content(kFolder + u"\\App.exe"), "old app");
    EXPECT_EQ(Content(kFolder + u"\\~nvsetup0.new\\payload.dll"), "planted");
}

// Killed after the commit record, before App.exe's renames, or once the
// commit was done and the old App.exe deleted, before the journal went.
// Another account then puts at App.exe's side name for its old version
// something the roll forward cannot delete: a folder, a read-only file, a
// file its program holds open. The roll forward finishes, rather than
// waiting on it at every start (and refusing every later install into the
// folder): before the renames, the new version, whole on the disk once the
// commit record is, replaces the old one in place; after the commit nothing
// is left to set aside there. The planted thing stays where it is.
TEST_F(PlantedJournal, SomethingPlantedAtTheOldVersionsSideNameKeepsNoRollForwardOpen) {
    enum Kind { FOLDER, READ_ONLY, HELD };
    const char* const kinds[] = {"a folder", "a read-only file", "a file held open"};
    for (bool committed : {false, true})
        for (Kind kind : {FOLDER, READ_ONLY, HELD}) {
            SCOPED_TRACE(std::string(committed ? "after the commit, " : "before the renames, ") + kinds[kind]);
            SetUp();
            FileIdentity app, placed;
            ASSERT_TRUE(FileIdentityAt((kFolder + u"\\App.exe").c_str(), &app));
            ASSERT_TRUE(DeleteFileAt((kFolder + u"\\~nvsetup0.new").c_str()));
            Text placedAt = kFolder + (committed ? u"\\App.exe" : u"\\~nvsetup0.new");
            if (committed) {
                ASSERT_TRUE(DeleteFileAt((kFolder + u"\\App.exe").c_str()));
            }
            Put(placedAt, "new app");
            ASSERT_TRUE(FileIdentityAt(placedAt.c_str(), &placed));
            Text side = kFolder + u"\\~nvsetup0.old";
            FileHandle holder = NO_FILE;
            if (kind == FOLDER) {
                ASSERT_TRUE(MemoryFolderCreate(side.c_str()));
                Put(side + u"\\payload.dll", "planted");
            } else {
                Put(side, "planted");
                if (kind == READ_ONLY) {
                    ASSERT_TRUE(MemoryFileSetReadOnly(side.c_str(), true));
                }
                if (kind == HELD) {
                    ASSERT_NE(holder = FileOpenExclusive(side.c_str()), NO_FILE);
                }
            }
            Journal journal;
            journal.Plan(kFolder, {{EXISTED | WRITTEN, u"App.exe", u"App.exe", u"", &app, &placed}}).Commit();
            Text name = JournalFor("NTX", kFolder);
            ASSERT_TRUE(MemoryFileStore(name.c_str(), journal.bytes.data(), journal.bytes.size()));
            EXPECT_TRUE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left))
                << "left: " << std::string(left.path, left.path + WideLength(left.path));
            EXPECT_FALSE(FileOrFolderExists(name.c_str())) << "the journal kept";
            EXPECT_EQ(Content(kFolder + u"\\App.exe"), "new app");
            if (holder != NO_FILE) FileClose(holder);
            EXPECT_EQ(Content(kind == FOLDER ? side + u"\\payload.dll" : side), "planted");
        }
}

