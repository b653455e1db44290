// A roll forward and the file closer where the folder is not as the journal
// left it: a file made at a name since the crash, a file at an old version's
// side name, a flush of the journal that failed before a file's.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "passes/install_journal.h"
#include "payload/file_closer.h"
#include "platform/memory_files.h"
#include "support/bounded_text.h"

namespace {

using Text = std::u16string;
using Bytes = std::vector<uint8_t>;

const Text kJournals = u"C:\\ProgramData\\Journals";
const Text kFolder = u"C:\\Tools\\App";

enum : uint8_t { EXISTED = 1, WRITTEN = 2, REMOVED = 4, MOVED = 8, CREATED = 128 };

struct Journal {
    Bytes bytes = {'N', 'V', 'J', '2'};
    Bytes record;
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
        bytes.insert(bytes.end(), whole.begin(), whole.end());
        record.clear();
    }
    struct File {
        uint8_t flags;
        uint32_t number;
        Text name, stored, moveTo = {};
    };
    Journal& Plan(const std::vector<File>& files) {
        Wide(kFolder);
        Narrow("NTX");
        U32(0);
        Seal('P');
        for (const File& f : files) {
            U8(f.flags);
            U32(f.number);
            Wide(f.name);
            Wide(f.stored);
            Wide(f.moveTo);
            Seal('F');
        }
        return *this;
    }
    Journal& Commit() {
        Narrow("NTX");
        Narrow("Tool");
        Wide(u"");
        Wide(u"");
        U8(0);
        Seal('C');
        return *this;
    }
    Journal& Abort() {
        Seal('A');
        return *this;
    }
};

Text JournalName() {
    WideChar path[PATH_CAPACITY];
    EXPECT_TRUE(JournalPath(kJournals.c_str(), "NTX", kFolder.c_str(), path));
    return path;
}

void Put(const Text& path, const std::string& text) { ASSERT_TRUE(MemoryFileStore(path.c_str(), text.data(), text.size())); }

std::string Content(const Text& path) {
    MemoryFile file;
    if (!MemoryFileLoad(path.c_str(), &file)) return "(none)";
    return std::string(file.data.begin(), file.data.end());
}

std::string Listing() {
    std::string text;
    for (const MemoryFile& f : MemoryFilesList(kFolder.c_str()))
        text += std::string(f.path.begin() + kFolder.size() + 1, f.path.end()) + "=" +
                std::string(f.data.begin(), f.data.end()) + "; ";
    return text;
}

class RecoveryEdges : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryFilesReset();
        ASSERT_TRUE(MemoryFolderCreate(kJournals.c_str()));
        ASSERT_TRUE(MemoryFolderCreate(kFolder.c_str()));
    }
    void Store(const Journal& j) {
        ASSERT_TRUE(MemoryFileStore(JournalName().c_str(), j.bytes.data(), j.bytes.size()));
    }
    RecoveryLeft left = {};
};

}  // namespace

// A crash after the commit record, with App.exe's old version set aside and
// the new one not yet placed. Before the next start someone (the user, the
// old program's updater) makes a file at App.exe: the roll forward cannot
// place the new version, so it keeps the old one aside, the journal stays,
// and it says so.
TEST_F(RecoveryEdges, ARollForwardThatCannotPlaceTheNewFileKeepsTheOldAndSaysSo) {
    Put(kFolder + u"\\~nvsetup0.old", "old app");
    Put(kFolder + u"\\~nvsetup0.new", "new app");
    Put(kFolder + u"\\App.exe", "someone's");
    Store(Journal().Plan({{EXISTED | WRITTEN, 0, u"App.exe", u"App.exe"}}).Commit());
    EXPECT_FALSE(RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left))
        << "reported finished; folder: " << Listing();
    EXPECT_TRUE(FileOrFolderExists(JournalName().c_str())) << "journal deleted with work left";
    EXPECT_TRUE(Content(kFolder + u"\\App.exe") == "new app" || Content(kFolder + u"\\~nvsetup0.old") == "old app")
        << "neither version of App.exe is kept: " << Listing();
}

// The crash came after the commit record and before any rename; a file at
// App.exe's side name for its old version (~nvsetup0.old, in a folder every
// account can write) stops its renames: that is no finished roll forward.
TEST_F(RecoveryEdges, AFileAtAnOldVersionsSideNameIsNoFinishedRollForward) {
    Put(kFolder + u"\\App.exe", "old app");
    Put(kFolder + u"\\~nvsetup0.new", "new app");
    Put(kFolder + u"\\~nvsetup0.old", "planted");
    Store(Journal().Plan({{EXISTED | WRITTEN, 0, u"App.exe", u"App.exe"}}).Commit());
    bool done = RecoverFolderJournals(kJournals.c_str(), kFolder.c_str(), &left);
    EXPECT_FALSE(done && Content(kFolder + u"\\App.exe") != "new app")
        << "recovery reported success with App.exe not new: " << Listing()
        << " journal kept: " << FileOrFolderExists(JournalName().c_str());
}

// The closer flushes the journal (with the proofs of the files made) before
// a file; when that flush fails, the file is held, and the Retry flushes the
// journal first too: no file's bytes reach the disk before its proof.
TEST_F(RecoveryEdges, AFileFlushedOnRetryAfterTheJournalFlushFailedHasItsProofOnTheDisk) {
    Text journalPath = kJournals + u"\\j", filePath = kFolder + u"\\New.txt";
    FileHandle journal = FileCreateNew(journalPath.c_str());
    ASSERT_NE(journal, NO_FILE);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(journal, "proof", 5, &done));  // unflushed, as TransactionCreated writes it
    FileHandle file = FileCreateNew(filePath.c_str());
    ASSERT_NE(file, NO_FILE);
    ASSERT_TRUE(FileWrite(file, "new bytes", 9, &done));
    FileCloser* closer = StartFileCloser();
    ASSERT_NE(closer, nullptr);
    FlushFirst(closer, journal);
    PlatformFailNth(FAULT_FLUSH, 1, ERROR_CODE_DISK_FULL);  // the journal's flush
    CloseLater(closer, file, filePath.c_str());
    WideChar failed[PATH_CAPACITY];
    EXPECT_NE(FinishClosing(closer, failed, PATH_CAPACITY), 0);
    PlatformClearFaults();
    EXPECT_EQ(FinishClosing(closer, failed, PATH_CAPACITY), 0) << "Retry";
    StopFileCloser(closer);
    MemoryFilesCrash(true);  // power cut before the commit record's flush
    std::string bytes = Content(filePath), proof = Content(journalPath);
    EXPECT_FALSE(!bytes.empty() && proof.empty()) << "file '" << bytes << "' on the disk, journal '" << proof << "'";
}
