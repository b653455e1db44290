// The file calls as the core relies on them, the same for every backend:
// what they do, and the Windows error code each failure leaves.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform_contract.h"

namespace {

// Each test gets a fresh, empty scratch folder from the test program's ContractScratch, so the
// same tests run against whichever backend that program links; paths use backslash separators on
// every backend.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Made anew for every test, so no test sees files another test left behind.
        scratch = MakeContractScratch();
        folder = scratch->Folder();
    }
    // Clears any fault armed by PlatformFailNth or PlatformFailNthOfAny, including one that never
    // fired because the test stopped early, so no armed fault carries into the next test.
    void TearDown() override { PlatformClearFaults(); }

    // Widens each byte of name to one WideChar without decoding it, so "\xC4" becomes the code
    // unit 0xC4; a name holding backslashes, such as "sub\\x.txt", gives a nested path under
    // folder.
    ContractPath At(const char* name) const {
        ContractPath path = folder;
        path += WIDE("\\");
        for (const char* c = name; *c; ++c) path += static_cast<WideChar>(static_cast<uint8_t>(*c));
        return path;
    }

    // Goes through FileCreateAlways, so an existing file is cut to nothing first; an ASSERT
    // failing here returns only from Store, so the calling test carries on after it.
    void Store(const ContractPath& path, const std::string& text) {
        FileHandle file = FileCreateAlways(path.c_str());
        ASSERT_NE(file, NO_FILE);
        uint32_t done = 0;
        ASSERT_TRUE(FileWrite(file, text.data(), static_cast<uint32_t>(text.size()), &done));
        ASSERT_TRUE(FileClose(file));
    }

    // The whole file, or "<error N>" when it cannot be opened.
    std::string Load(const ContractPath& path) {
        FileHandle file = FileOpenRead(path.c_str());
        // The code is read straight after the failed open, before another call can overwrite it;
        // because tests compare strings, a mismatch shows the code in the message.
        if (file == NO_FILE) return "<error " + std::to_string(LastErrorCode()) + ">";
        std::string text;
        // Seven bytes is small on purpose: any file longer than that takes several reads that go
        // on from the current position, e.g. "first, longer" (13 bytes) comes back as 7 then 6.
        char buffer[7];
        uint32_t got = 0;
        while (FileRead(file, buffer, sizeof buffer, &got) && got > 0) text.append(buffer, got);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(FileClose(file));
        return text;
    }

    std::unique_ptr<ContractScratch> scratch;
    ContractPath folder;
};

// Ten bytes are written, then a seek to 2 and "ab" overwrite in place, giving "01ab456789" with
// the size still 10.
TEST_F(PlatformFiles, WritesReadsAndSizesAFile) {
    ContractPath path = At("data.bin");
    FileHandle file = FileCreateNew(path.c_str());
    ASSERT_NE(file, NO_FILE);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(file, "0123456789", 10, &done));
    EXPECT_EQ(done, 10u);
    ASSERT_TRUE(FileSeek(file, 2));
    ASSERT_TRUE(FileWrite(file, "ab", 2, &done));
    ASSERT_TRUE(FileClose(file));
    EXPECT_TRUE(FileOrFolderExists(path.c_str()));

    file = FileOpenRead(path.c_str());
    ASSERT_NE(file, NO_FILE);
    EXPECT_EQ(FileSize32(file), 10u);
    char buffer[16] = {};
    // Asking for 8 bytes at offset 7 of a 10-byte file gives 3 in done, and the call still
    // succeeds.
    ASSERT_TRUE(FileReadAt(file, 7, buffer, 8, &done));
    EXPECT_EQ(std::string(buffer, done), "789") << "a read at an offset stops at the end";
    ASSERT_TRUE(FileReadAt(file, 0, buffer, 4, &done));
    EXPECT_EQ(std::string(buffer, done), "01ab");
    ASSERT_TRUE(FileSeek(file, 9));
    ASSERT_TRUE(FileRead(file, buffer, 4, &done));
    EXPECT_EQ(std::string(buffer, done), "9");
    // A read at the end succeeds with zero bytes rather than failing; Load's loop relies on
    // exactly this to stop.
    ASSERT_TRUE(FileRead(file, buffer, 4, &done));
    EXPECT_EQ(done, 0u) << "at the end";
    // A negative position is refused, leaving the code 131.
    EXPECT_FALSE(FileSeek(file, -1));
    EXPECT_EQ(LastErrorCode(), 131u);
    EXPECT_TRUE(FileClose(file));
}

TEST_F(PlatformFiles, AFilesIdentityGoesWithItsRenameAndNoOtherFileHasIt) {
    ContractPath a = At("a.txt"), b = At("b.txt"), moved = At("moved.txt");
    Store(a, "a");
    Store(b, "b");
    FileIdentity first = {}, second = {}, after = {};
    ASSERT_TRUE(FileIdentityAt(a.c_str(), &first));
    ASSERT_TRUE(FileIdentityAt(b.c_str(), &second));
    // Identities are compared field by field; two live files must differ in at least one of
    // volume, high and low.
    EXPECT_FALSE(first.volume == second.volume && first.high == second.high && first.low == second.low);
    ASSERT_TRUE(FileMove(a.c_str(), moved.c_str()));
    ASSERT_TRUE(FileIdentityAt(moved.c_str(), &after));
    EXPECT_TRUE(first.volume == after.volume && first.high == after.high && first.low == after.low);
    // A new file at the freed name must get a new identity, so an identity tells a file apart from
    // a replacement at its name.
    Store(a, "a again");
    ASSERT_TRUE(FileIdentityAt(a.c_str(), &after));
    EXPECT_FALSE(first.volume == after.volume && first.high == after.high && first.low == after.low)
        << "a new file at the old name";
    EXPECT_FALSE(FileIdentityAt(At("missing.txt").c_str(), &after));
    // A missing name fails and leaves 2.
    EXPECT_EQ(LastErrorCode(), 2u);
}

// An open handle tells the file it was made for, as its name does, and no
// other file's: what the proof of a file just made rests on.
TEST_F(PlatformFiles, AHandleTellsItsOwnFilesIdentity) {
    ContractPath a = At("a.txt"), b = At("b.txt");
    Store(b, "b");
    FileHandle made = FileCreateNew(a.c_str());
    ASSERT_NE(made, NO_FILE);
    FileIdentity byHandle = {}, byName = {}, other = {};
    ASSERT_TRUE(FileIdentityOf(made, &byHandle));
    ASSERT_TRUE(FileIdentityAt(a.c_str(), &byName));
    ASSERT_TRUE(FileIdentityAt(b.c_str(), &other));
    // The identity read through the still-open handle matches the one read by name.
    EXPECT_TRUE(byHandle.volume == byName.volume && byHandle.high == byName.high && byHandle.low == byName.low);
    EXPECT_FALSE(byHandle.volume == other.volume && byHandle.high == other.high && byHandle.low == other.low);
    // The number alone is the same number, and the volume the caller's.
    FileIdentity numbered = {0x5eed, 0, 0}, numberedAt = {0x5eed, 0, 0};
    // FileNumberOf and FileNumberAt fill only high and low; the volume preset above must come back
    // unchanged, which is how the loop below tells that neither call touched it.
    ASSERT_TRUE(FileNumberOf(made, &numbered));
    ASSERT_TRUE(FileNumberAt(a.c_str(), &numberedAt));
    for (const FileIdentity& n : {numbered, numberedAt})
        EXPECT_TRUE(n.volume == 0x5eed && n.high == byHandle.high && n.low == byHandle.low);
    // A missing name fails here too.
    EXPECT_FALSE(FileNumberAt(At("missing.txt").c_str(), &numberedAt));
    EXPECT_TRUE(FileClose(made));
}

TEST_F(PlatformFiles, TruncatingCutsTheFileAndWritesGoOnThere) {
    ContractPath path = At("journal.bin");
    FileHandle file = FileCreateNew(path.c_str());
    ASSERT_NE(file, NO_FILE);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(file, "0123456789", 10, &done));
    // The cut to 4 comes while the position is at 10; the following write lands at 4, so the
    // position follows the cut: 10 bytes, cut to 4, plus "ab" gives "0123ab".
    ASSERT_TRUE(FileTruncate(file, 4));
    EXPECT_EQ(FileSize32(file), 4u);
    ASSERT_TRUE(FileWrite(file, "ab", 2, &done));
    ASSERT_TRUE(FileClose(file));
    EXPECT_EQ(Load(path), "0123ab") << "written at the new end, nothing of the old tail left";

    file = FileOpenRead(path.c_str());
    ASSERT_NE(file, NO_FILE);
    // A handle opened for reading is refused, and the reload below shows the file kept all six
    // bytes.
    EXPECT_FALSE(FileTruncate(file, 1)) << "a handle open for reading cannot cut";
    EXPECT_TRUE(FileClose(file));
    EXPECT_EQ(Load(path), "0123ab");
}

TEST_F(PlatformFiles, CreatingKeepsOrReplacesAsAsked) {
    ContractPath path = At("a.txt");
    Store(path, "first, longer");
    // FileCreateNew refuses an existing name with 80 and must leave its contents alone, which the
    // reload checks.
    EXPECT_EQ(FileCreateNew(path.c_str()), NO_FILE);
    EXPECT_EQ(LastErrorCode(), 80u);
    EXPECT_EQ(Load(path), "first, longer");
    // A shorter text over a longer one shows the cut: "second" (6 bytes) over 13 leaves no
    // trailing bytes.
    Store(path, "second");
    EXPECT_EQ(Load(path), "second") << "FileCreateAlways truncates";
}

TEST_F(PlatformFiles, EachFailureLeavesItsWindowsCode) {
    ContractPath missing = At("missing.txt"), nowhere = At("no folder\\x.txt"), sub = At("sub");
    scratch->MakeFolder(sub);
    // Each case pairs a call, wrapped to report success as a bool, with the path it gets and the
    // code its failure must leave.
    struct Case {
        const char* what;
        bool (*call)(const ContractPath&);
        ContractPath path;
        uint32_t code;
    } cases[] = {
        {"open a missing file", [](const ContractPath& p) { return FileOpenRead(p.c_str()) != NO_FILE; }, missing, 2},
        {"open in a missing folder", [](const ContractPath& p) { return FileOpenRead(p.c_str()) != NO_FILE; }, nowhere, 3},
        {"create in a missing folder", [](const ContractPath& p) { return FileCreateNew(p.c_str()) != NO_FILE; }, nowhere, 3},
        {"open a folder", [](const ContractPath& p) { return FileOpenRead(p.c_str()) != NO_FILE; }, sub, 5},
        {"create over a folder", [](const ContractPath& p) { return FileCreateAlways(p.c_str()) != NO_FILE; }, sub, 5},
        {"create new over a folder", [](const ContractPath& p) { return FileCreateNew(p.c_str()) != NO_FILE; }, sub, 80},
        {"delete a missing file", [](const ContractPath& p) { return DeleteFileAt(p.c_str()); }, missing, 2},
        {"delete in a missing folder", [](const ContractPath& p) { return DeleteFileAt(p.c_str()); }, nowhere, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset before each call so a code left by an earlier case cannot pass for this one.
        SetLastErrorCode(0);
        EXPECT_FALSE(c.call(c.path));
        EXPECT_EQ(LastErrorCode(), c.code);
    }
    // The failed calls made nothing: the missing name is still missing and the folder is still
    // there.
    EXPECT_FALSE(FileOrFolderExists(missing.c_str()));
    EXPECT_TRUE(FileOrFolderExists(sub.c_str()));
}

TEST_F(PlatformFiles, DeletesAndReplacesWholeFiles) {
    ContractPath a = At("a.txt"), b = At("b.txt"), c = At("c.txt");
    Store(a, "new");
    Store(b, "old");
    scratch->SetReadOnly(b);
    ASSERT_TRUE(FileReplace(a.c_str(), b.c_str())) << "a read-only file is replaced all the same";
    // A replace moves the source: its name is gone afterwards.
    EXPECT_FALSE(FileOrFolderExists(a.c_str()));
    EXPECT_EQ(Load(b), "new");
    ASSERT_TRUE(FileReplace(b.c_str(), c.c_str())) << "or moved where nothing is";
    EXPECT_EQ(Load(c), "new");
    // a was already moved away, so replacing from a missing source fails with 2, and c keeps
    // "new".
    EXPECT_FALSE(FileReplace(a.c_str(), c.c_str()));
    EXPECT_EQ(LastErrorCode(), 2u);
    EXPECT_EQ(Load(c), "new") << "a failed replace leaves the target";
    ASSERT_TRUE(DeleteFileAt(c.c_str()));
    EXPECT_FALSE(FileOrFolderExists(c.c_str()));
}

TEST_F(PlatformFiles, SetsTheTimesOrLeavesThem) {
    ContractPath path = At("t.txt");
    FileHandle file = FileCreateAlways(path.c_str());
    ASSERT_NE(file, NO_FILE);
    FileTime noon;
    // The FileTime holds two 32-bit halves; below they are joined, the high half shifted up by 32,
    // into the tick count that LastWrite reports.
    ASSERT_TRUE(LocalNoonToFileTime(2019, 6, 3, &noon));
    ASSERT_TRUE(FileSetTimes(file, &noon));
    ASSERT_TRUE(FileClose(file));
    uint64_t ticks = (uint64_t{noon.high} << 32) | noon.low;
    EXPECT_EQ(scratch->LastWrite(path), ticks);

    file = FileCreateAlways(path.c_str());
    // Zero in both halves means no time is set, so the write time stays that of the new create,
    // which differs from the noon set before.
    FileTime none = {0, 0};
    ASSERT_TRUE(FileSetTimes(file, &none));
    ASSERT_TRUE(FileClose(file));
    EXPECT_NE(scratch->LastWrite(path), ticks) << "no time leaves the time of the writing";
}

TEST_F(PlatformFiles, InjectedFaultsFailOnceWithTheirCode) {
    ContractPath path = At("f.txt");
    // Counts creates only: Store's create is the first and succeeds, the direct FileCreateAlways
    // is the second and fails with 112, and Store("three") is the third and succeeds, showing the
    // fault fires once.
    PlatformFailNth(FAULT_CREATE, 2, 112);
    Store(path, "one");
    EXPECT_EQ(FileCreateAlways(path.c_str()), NO_FILE);
    EXPECT_EQ(LastErrorCode(), 112u);
    Store(path, "three");
    // Armed after both stores, so the reader's close is the first counted close.
    PlatformFailNth(FAULT_CLOSE, 1, 1117);
    FileHandle file = FileOpenRead(path.c_str());
    ASSERT_NE(file, NO_FILE);
    EXPECT_FALSE(FileClose(file));
    EXPECT_EQ(LastErrorCode(), 1117u);
    EXPECT_TRUE(DeleteFileAt(path.c_str())) << "a failed close still releases the file";
}

// A journal gets one more record at its end, through the name itself only:
// what another account could plant at the name (a link, another name of a
// file it cannot write, a folder) is refused, and nothing is written to it.
TEST_F(PlatformFiles, AppendingWritesAtTheEndOfThePlainFileAtTheNameOnly) {
    ContractPath file = At("journal"), victim = At("victim"), missing = At("missing");
    Store(file, "ab");
    // An append handle writes after the existing "ab" with no seek.
    FileHandle open = FileOpenAppend(file.c_str());
    ASSERT_NE(open, NO_FILE);
    uint32_t done = 0;
    EXPECT_TRUE(FileWrite(open, "c", 1, &done));
    EXPECT_TRUE(FileClose(open));
    EXPECT_EQ(Load(file), "abc");
    // A missing name fails with 2 instead of being made.
    EXPECT_EQ(FileOpenAppend(missing.c_str()), NO_FILE);
    EXPECT_EQ(LastErrorCode(), 2u);
    EXPECT_FALSE(FileOrFolderExists(missing.c_str())) << "nothing made";
    ContractPath folderName = At("folder");
    ASSERT_TRUE(FolderCreate(folderName.c_str()));
    // A folder at the name is refused as well; no code is checked for it.
    EXPECT_EQ(FileOpenAppend(folderName.c_str()), NO_FILE);
    Store(victim, "victim");
    // Both a symbolic link and a hard link to victim are tried; where the scratch cannot make one,
    // that case is skipped, leaving only the plain-file checks on such a backend.
    for (bool hard : {false, true}) {
        ContractPath link = At(hard ? "hard" : "soft");
        if (!scratch->MakeFileLink(link, victim, hard)) continue;
        SCOPED_TRACE(hard ? "another name of the file" : "a link");
        EXPECT_EQ(FileOpenAppend(link.c_str()), NO_FILE);
        // The victim keeps its text, so the refusal came before any write.
        EXPECT_EQ(Load(victim), "victim");
    }
}

TEST_F(PlatformFiles, AHeldFolderStaysAtItsName) {
    ContractPath held = At("held"), moved = At("moved"), file = At("file.txt"), inside = At("held\\file.txt");
    ASSERT_TRUE(FolderCreate(held.c_str()));
    Store(file, "x");
    // The hold is a FileHandle and is released with FileClose, like a file.
    FileHandle hold = FolderHold(held.c_str());
    ASSERT_NE(hold, NO_FILE);
    EXPECT_TRUE(FileMove(file.c_str(), inside.c_str())) << "files go in and out as ever";
    EXPECT_TRUE(FileMove(inside.c_str(), file.c_str()));
    // Only where the backend holds folders is the folder pinned: renaming it fails with 32 and
    // removing it fails, while files still move in and out as checked above.
    if (scratch->HoldsFolders()) {
        EXPECT_FALSE(FileMove(held.c_str(), moved.c_str()));
        EXPECT_EQ(LastErrorCode(), 32u);
        EXPECT_FALSE(FolderRemove(held.c_str()));
        EXPECT_TRUE(FileOrFolderExists(held.c_str()));
    }
    EXPECT_TRUE(FileClose(hold));
    ContractPath link = At("link");
    // Made after the hold is closed; holding through the link must fail rather than hold the
    // folder it leads to.
    if (scratch->MakeFolderLink(link, held)) {
        EXPECT_EQ(FolderHold(link.c_str()), NO_FILE) << "a link is not the folder it leads to";
    }
    EXPECT_TRUE(FolderRemove(held.c_str())) << "free once closed";
    // Holding a file fails with 267, and holding the folder just removed fails with 2.
    EXPECT_EQ(FolderHold(file.c_str()), NO_FILE);
    EXPECT_EQ(LastErrorCode(), 267u) << "a file is no folder";
    EXPECT_EQ(FolderHold(held.c_str()), NO_FILE);
    EXPECT_EQ(LastErrorCode(), 2u);
}

TEST_F(PlatformFiles, FoldersAreMadeAndRemovedOneAtATime) {
    ContractPath outer = At("outer"), inner = At("outer\\inner"), deep = At("missing\\deep");
    ASSERT_TRUE(FolderCreate(outer.c_str()));
    EXPECT_EQ(FileAttributes(outer.c_str()) & FILE_ATTRIBUTES_FOLDER, uint32_t{FILE_ATTRIBUTES_FOLDER});
    // A second create of an existing folder fails with 183, not the 80 that FileCreateNew gives
    // for a file.
    EXPECT_FALSE(FolderCreate(outer.c_str()));
    EXPECT_EQ(LastErrorCode(), 183u);
    // The parent "missing" does not exist, so nothing is made and the code is 3.
    EXPECT_FALSE(FolderCreate(deep.c_str()));
    EXPECT_EQ(LastErrorCode(), 3u) << "only one level";
    ASSERT_TRUE(FolderCreate(inner.c_str()));
    EXPECT_FALSE(FolderRemove(outer.c_str()));
    EXPECT_EQ(LastErrorCode(), 145u) << "not empty";
    EXPECT_TRUE(FolderRemove(inner.c_str()));
    EXPECT_TRUE(FolderRemove(outer.c_str()));
    EXPECT_FALSE(FileOrFolderExists(outer.c_str()));
    uint64_t free = 0;
    EXPECT_TRUE(FreeSpace(folder.c_str(), &free));
    // Only that some space is reported is checked; no amount is assumed.
    EXPECT_GT(free, 0u);
}

TEST_F(PlatformFiles, AFolderIsListedWithItsNamesAndAttributes) {
    Store(At("Plain.txt"), "p");
    Store(At("Locked.dll"), "l");
    scratch->SetReadOnly(At("Locked.dll"));
    scratch->MakeFolder(At("Sub"));
    std::map<ContractPath, uint32_t> seen;
    // The lambda captures nothing, so it converts to a plain function pointer; FolderList hands
    // the context pointer back as self, and each entry's attributes are stored under its name.
    auto note = [](void* self, const WideChar* name, uint32_t attributes) {
        (*static_cast<std::map<ContractPath, uint32_t>*>(self))[name] = attributes;
    };
    ASSERT_TRUE(FolderList(folder.c_str(), note, &seen));
    // Exactly three entries, one for each thing made, so the folder itself and its parent are not
    // listed.
    ASSERT_EQ(seen.size(), 3u);
    // Keys are bare names: the folder path and its separator are cut from At's result, so folder +
    // "\\Sub" becomes "Sub".
    EXPECT_EQ(seen[At("Sub").substr(folder.size() + 1)] & FILE_ATTRIBUTES_FOLDER, uint32_t{FILE_ATTRIBUTES_FOLDER});
    EXPECT_NE(seen[At("Locked.dll").substr(folder.size() + 1)] & FILE_ATTRIBUTES_READ_ONLY, 0u);
    EXPECT_EQ(seen[At("Plain.txt").substr(folder.size() + 1)] & (FILE_ATTRIBUTES_READ_ONLY | FILE_ATTRIBUTES_FOLDER), 0u);
    seen.clear();
    ASSERT_TRUE(FolderList(At("Sub").c_str(), note, &seen));
    EXPECT_TRUE(seen.empty());
    // Listing a folder that does not exist fails.
    EXPECT_FALSE(FolderList(At("missing").c_str(), note, &seen));
}

TEST_F(PlatformFiles, MovesNeverReplaceAndKeepWhatTheyMove) {
    ContractPath a = At("a.txt"), b = At("b.txt"), c = At("c.txt"), sub = At("sub"), moved = At("sub2");
    Store(a, "a");
    Store(b, "b");
    scratch->SetReadOnly(a);
    // b exists, so the move refuses with 183 instead of replacing, and both files keep their text.
    EXPECT_FALSE(FileMove(a.c_str(), b.c_str()));
    EXPECT_EQ(LastErrorCode(), 183u);
    EXPECT_EQ(Load(a), "a");
    EXPECT_EQ(Load(b), "b");
    ASSERT_TRUE(FileMove(a.c_str(), c.c_str())) << "a read-only file moves";
    EXPECT_EQ(Load(c), "a");
    EXPECT_NE(FileAttributes(c.c_str()) & FILE_ATTRIBUTES_READ_ONLY, 0u) << "with its attribute";
    EXPECT_FALSE(DeleteFileAt(c.c_str())) << "but is not deleted";
    // Read-only blocks deletion with 5 until FileSetAttributes clears the attribute.
    EXPECT_EQ(LastErrorCode(), 5u);
    ASSERT_TRUE(FileSetAttributes(c.c_str(), FILE_ATTRIBUTES_NORMAL));
    EXPECT_EQ(FileAttributes(c.c_str()) & FILE_ATTRIBUTES_READ_ONLY, 0u);
    EXPECT_TRUE(DeleteFileAt(c.c_str()));
    scratch->MakeFolder(sub);
    Store(At("sub\\x.txt"), "x");
    // The folder moves with its contents, as the load through the new name shows.
    ASSERT_TRUE(FileMove(sub.c_str(), moved.c_str())) << "folders move too";
    EXPECT_EQ(Load(At("sub2\\x.txt")), "x");
    // A missing source fails with 2.
    EXPECT_FALSE(FileMove(At("missing").c_str(), At("other").c_str()));
    EXPECT_EQ(LastErrorCode(), 2u);
}

TEST_F(PlatformFiles, AnExclusiveOpenTellsAFileInUse) {
    ContractPath path = At("held.txt");
    Store(path, "held");
    FileHandle reader = FileOpenRead(path.c_str());
    ASSERT_NE(reader, NO_FILE);
    // With a read handle open, the exclusive open fails with 32 under Windows naming; elsewhere it
    // may succeed, and is then closed at once so it does not linger.
    FileHandle probe = FileOpenExclusive(path.c_str());
    if (scratch->WindowsNaming()) {
        EXPECT_EQ(probe, NO_FILE) << "another handle is on it";
        EXPECT_EQ(LastErrorCode(), 32u);
    } else if (probe != NO_FILE) {
        FileClose(probe);  // POSIX has no such lock
    }
    FileClose(reader);
    // With no other handle open it succeeds; under Windows naming every other open, move or delete
    // of the name then fails with 32.
    probe = FileOpenExclusive(path.c_str());
    ASSERT_NE(probe, NO_FILE);
    if (scratch->WindowsNaming()) {
        EXPECT_EQ(FileOpenRead(path.c_str()), NO_FILE) << "it shares nothing";
        EXPECT_EQ(LastErrorCode(), 32u);
        EXPECT_FALSE(FileMove(path.c_str(), At("moved.txt").c_str()));
        EXPECT_EQ(LastErrorCode(), 32u);
        EXPECT_FALSE(DeleteFileAt(path.c_str()));
        EXPECT_EQ(LastErrorCode(), 32u);
    }
    EXPECT_TRUE(FileClose(probe));
    // Once the exclusive handle is closed, the name can be created over and flushed.
    FileHandle file = FileCreateAlways(path.c_str());
    ASSERT_NE(file, NO_FILE);
    EXPECT_TRUE(FileFlush(file));
    EXPECT_TRUE(FileClose(file));
}

TEST_F(PlatformFiles, AnyOperationCanBeMadeToFail) {
    ContractPath path = At("any.txt");
    Store(path, "x");
    // Counts operations of every kind from here: the attribute query is the first and succeeds,
    // the move is the second and fails with 1117, so the count then reads 2.
    PlatformFailNthOfAny(2, 1117);
    EXPECT_NE(FileAttributes(path.c_str()), NO_FILE_ATTRIBUTES);
    EXPECT_FALSE(FileMove(path.c_str(), At("other.txt").c_str()));
    EXPECT_EQ(LastErrorCode(), 1117u);
    EXPECT_EQ(PlatformOperationCount(), 2u);
    EXPECT_TRUE(FileMove(path.c_str(), At("other.txt").c_str())) << "once";
}

TEST_F(PlatformFiles, NamesFollowWindows) {
    // Skipped where names keep their case and dots, since every check below relies on Windows
    // naming.
    if (!scratch->WindowsNaming()) GTEST_SKIP() << "POSIX names keep their case and their dots";
    Store(At("Read Me.TXT"), "text");
    EXPECT_EQ(Load(At("read me.txt")), "text") << "letter case is ignored";
    EXPECT_EQ(Load(At("READ ME.TXT. .")), "text") << "trailing dots and spaces are dropped";
    // "sub" does not exist, yet "sub\\..\\" is resolved away before the name is looked up.
    EXPECT_EQ(Load(At("sub\\..\\Read Me.txt")), "text") << "'..' is resolved";
    // A case variant of an existing name is the same file, so FileCreateNew fails with 80.
    EXPECT_EQ(FileCreateNew(At("READ ME.txt").c_str()), NO_FILE);
    EXPECT_EQ(LastErrorCode(), 80u);
    Store(At("\xC4rger.txt"), "umlaut");  // Windows-1252 bytes widened: Ärger
    EXPECT_EQ(Load(At("\xE4rger.TXT")), "umlaut") << "beyond ASCII too";
    WideChar stored[64];
    // Fills a buffer of 64 WideChars with the bare name as it was first stored, "Read Me.TXT",
    // whatever case was asked for.
    ASSERT_TRUE(FileStoredName(At("READ me.txt").c_str(), stored, 64));
    EXPECT_EQ(ContractPath(stored), At("Read Me.TXT").substr(folder.size() + 1)) << "the name as the disk keeps it";
}

}  // namespace
