// The incremental archive reader: the same calls, files and checksum however
// the decoded stream is cut into blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>

#include "payload/archive_reader.h"
#include "test_support.h"

namespace {

// Holds one reader, the Recorder that receives its handler calls, and the result returned for each
// block fed.
struct Fed {
    std::unique_ptr<ArchiveReader> reader{new ArchiveReader()};
    Recorder recorder;
    std::vector<int32_t> results;
};

// Starts a fresh reader whose recorder writes into the given output folder (empty by default). The
// stream is cut into blocks by the given lengths, and all three parts are returned for checking.
std::unique_ptr<Fed> Feed(const Bytes& stream, const std::vector<uint32_t>& lengths, const fs::path& output = {}) {
    std::unique_ptr<Fed> fed(new Fed());
    fed->recorder.outputFolder = output;
    fed->results = FeedInBlocks(fed->reader.get(), stream, lengths, &fed->recorder);
    return fed;
}

// The example stream is 19 bytes long and holds one entry named A with bytes 1 and 2, with empty
// header texts. Its package date is 403, which the date test maps to 2012-12-31.
TEST(ArchiveReader, ReadsTheExampleStream) {
    TempDir dir;
    auto fed = Feed(ExampleStream(), {19}, dir.path());
    const ArchiveReader& r = *fed->reader;
    EXPECT_EQ(r.announcedChecksum, 155u);
    EXPECT_EQ(r.checksum, 155u);
    // The stream ends right after the entry's data. The reader is therefore left inside that
    // entry, yet the file has already been closed.
    EXPECT_EQ(r.state, READER_IN_ENTRY);
    EXPECT_EQ(r.entryCount, 1u);
    EXPECT_STREQ(r.productCode, "");
    EXPECT_STREQ(r.windowClass, "");
    EXPECT_STREQ(r.mainProgram, "");
    EXPECT_EQ(r.packageDate, 403u);
    EXPECT_EQ(r.outputFile, NO_FILE);
    // The first call is a start call with size 2 and no preview. The second is the preview,
    // carrying the full output path and both bytes.
    ASSERT_EQ(fed->recorder.calls.size(), 2u);
    EXPECT_EQ(fed->recorder.calls[0].preview, false);
    EXPECT_EQ(fed->recorder.calls[0].size, 2u);
    EXPECT_TRUE(fed->recorder.calls[1] == HandlerCall({Utf8(Wide(dir / "A").c_str()), true, 2, {1, 2}}));
    EXPECT_EQ(ReadBytes(dir / "A"), (Bytes{0x01, 0x02}));
    FileTime noon;
    ASSERT_TRUE(LocalNoonToFileTime(2012, 12, 31, &noon));
    EXPECT_EQ(LastWriteTicks(dir / "A"), Ticks(noon));
}

#ifndef _WIN32
// Built only off Windows, because the time zone is switched with setenv and tzset.
TEST(ArchiveReader, PackageTimeIsNoonLocalTime) {
    const char* saved = getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    std::string restore = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    FileTime noon;
    ASSERT_TRUE(LocalNoonToFileTime(2012, 12, 31, &noon));
    EXPECT_EQ(Ticks(noon), 130014288000000000ull);  // 2012-12-31 12:00 UTC
    // Noon in CET is 11:00 UTC, so the tick count is one hour smaller: 3600 seconds times 10^7
    // ticks of 100 ns each.
    setenv("TZ", "CET", 1);
    tzset();
    ASSERT_TRUE(LocalNoonToFileTime(2012, 12, 31, &noon));
    EXPECT_EQ(Ticks(noon), 130014288000000000ull - 3600ull * 10000000ull);
    // Puts TZ back, or removes it if it was unset, and calls tzset again so later tests see the
    // original zone.
    if (saved) setenv("TZ", restore.c_str(), 1); else unsetenv("TZ");
    tzset();
}
#endif

// Besides the hand-picked splits, every three-part cut (a, b, 19-a-b) is tried, including empty
// blocks; that makes 210 of them. Each split must produce the calls of one whole block and
// checksum 155.
TEST(ArchiveReader, AnySplitGivesTheSameCallsAndChecksum) {
    Bytes stream = ExampleStream();
    auto whole = Feed(stream, {19});
    std::vector<std::vector<uint32_t>> splits = {{1}, {0, 1, 0}, {2, 0}, {3}};
    for (uint32_t a = 0; a <= 19; ++a)
        for (uint32_t b = 0; a + b <= 19; ++b) splits.push_back({a, b, 19 - a - b});
    for (const auto& split : splits) {
        SCOPED_TRACE(::testing::PrintToString(split));
        auto fed = Feed(stream, split);
        EXPECT_EQ(fed->recorder.calls, whole->recorder.calls);
        EXPECT_EQ(fed->reader->checksum, 155u);
        EXPECT_EQ(fed->reader->announcedChecksum, 155u);
        EXPECT_EQ(fed->reader->entryCount, 1u);
    }
}

// The name's terminator is at index 16. After 17 bytes the reader is pending with no call. The
// 18th byte brings the first call and the 19th the second, so a name that ends a block is reported
// only once a later byte arrives.
TEST(ArchiveReader, ANameEndingABlockWaitsForOneMoreByte) {
    Bytes stream = ExampleStream();
    Fed fed;
    StartReader(fed.reader.get(), &fed.recorder);
    // Up to and including the name's terminator (index 16): no call yet.
    EXPECT_EQ(ArchiveFeed(stream.data(), 17, fed.reader.get()), 0);
    EXPECT_TRUE(fed.recorder.calls.empty());
    EXPECT_EQ(fed.reader->state, READER_ENTRY_PENDING);
    EXPECT_EQ(ArchiveFeed(stream.data() + 17, 1, fed.reader.get()), 0);
    ASSERT_EQ(fed.recorder.calls.size(), 1u);
    EXPECT_EQ(ArchiveFeed(stream.data() + 18, 1, fed.reader.get()), 0);
    EXPECT_EQ(fed.recorder.calls.size(), 2u);
}

// The stream is fed whole, then in 1-byte and 5-byte blocks. In every case the empty entry gets
// one start call and no preview, yet it still becomes a zero-length file stamped with the package
// noon. The entry after it stays intact.
TEST(ArchiveReader, EmptyEntriesGetNoPreviewAndAnEmptyFile) {
    TestArchive archive;
    archive.Add("one", {7}).Add("empty", {}).Add("three", {8, 9});
    Bytes stream = archive.Stream();
    for (uint32_t block : {static_cast<uint32_t>(stream.size()), 1u, 5u}) {
        SCOPED_TRACE(block);
        TempDir dir;
        auto fed = Feed(stream, {block}, dir.path());
        int previews = 0, starts = 0;
        for (const HandlerCall& call : fed->recorder.calls) {
            if (call.name.find("empty") == std::string::npos) continue;
            (call.preview ? previews : starts) += 1;
        }
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(previews, 0);
        ASSERT_TRUE(fs::exists(dir / "empty"));
        EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
        FileTime noon;
        ASSERT_TRUE(LocalNoonToFileTime(2012, 12, 31, &noon));
        EXPECT_EQ(LastWriteTicks(dir / "empty"), Ticks(noon));
        EXPECT_EQ(ReadBytes(dir / "three"), (Bytes{8, 9}));
        EXPECT_EQ(fed->reader->checksum, archive.Checksum());
    }
}

// Only "one" may be named in any call, and entryCount stays 1, so an empty entry at the very end
// is neither reported nor counted.
TEST(ArchiveReader, AnEmptyEntryEndingTheStreamIsNeverReported) {
    TestArchive archive;
    archive.Add("one", {7}).Add("last", {});
    auto fed = Feed(archive.Stream(), {1});
    for (const HandlerCall& call : fed->recorder.calls) EXPECT_EQ(call.name, "one");
    EXPECT_EQ(fed->reader->entryCount, 1u);
    EXPECT_EQ(fed->reader->checksum, archive.Checksum());  // an empty entry adds nothing
}

// Whatever the block size, "f" gets one preview holding its first min(size, 1024) bytes. For
// example, 5000 bytes give a 1024-byte preview, while a 1-byte entry gives a 1-byte preview.
TEST(ArchiveReader, OnePreviewWithTheFirstBytesHoweverTheDataIsSplit) {
    for (size_t size : {size_t{1}, size_t{1024}, size_t{5000}}) {
        TestArchive archive;
        Bytes data = Sequence(size, static_cast<uint32_t>(size));
        archive.Add("f", data).Add("g", {1});
        Bytes stream = archive.Stream();
        for (uint32_t block : {static_cast<uint32_t>(stream.size()), 1u, 7u, 1000u, 1023u}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << ", blocks of " << block);
            auto fed = Feed(stream, {block});
            std::vector<HandlerCall> previews;
            for (const HandlerCall& call : fed->recorder.calls)
                if (call.preview && call.name == "f") previews.push_back(call);
            ASSERT_EQ(previews.size(), 1u);
            size_t expected = std::min<size_t>(size, 1024);
            EXPECT_EQ(previews[0].size, expected);
            EXPECT_EQ(previews[0].bytes, Bytes(data.begin(), data.begin() + static_cast<long>(expected)));
            EXPECT_EQ(fed->reader->checksum, archive.Checksum());
        }
    }
}

// The handler can decline an entry in two ways: answer 0, or answer 1 with an emptied path. In
// both cases nothing is written, but both entries are still read, counted and checksummed.
TEST(ArchiveReader, EntriesNotAskedForAreReadButNotWritten) {
    TestArchive archive;
    archive.Add("a", Sequence(3000, 1)).Add("b", Sequence(10, 2));
    for (bool emptyPath : {false, true}) {
        SCOPED_TRACE(emptyPath ? "path emptied" : "handler answered 0");
        TempDir dir;
        Fed fed;
        fed.recorder.outputFolder = dir.path();
        fed.recorder.answer = emptyPath ? 1 : 0;
        fed.recorder.emptyPath = emptyPath;
        FeedInBlocks(fed.reader.get(), archive.Stream(), {100}, &fed.recorder);
        EXPECT_TRUE(fs::is_empty(dir.path()));
        EXPECT_EQ(fed.reader->checksum, archive.Checksum());
        EXPECT_EQ(fed.reader->entryCount, 2u);
    }
}

// Both entries end up at the output name "same", and the later entry's three bytes must be what
// stays on disk.
TEST(ArchiveReader, ALaterEntryReplacesAnEarlierOneOfTheSamePath) {
    TestArchive archive;
    archive.Add("x\\same", Sequence(2000, 1)).Add("y\\same", {5, 6, 7});
    TempDir dir;
    auto fed = Feed(archive.Stream(), {64}, dir.path());
    EXPECT_EQ(ReadBytes(dir / "same"), (Bytes{5, 6, 7}));
}

TEST(ArchiveReader, DatesAndTheirCalendarDays) {
    struct Case {
        uint32_t value;
        int year, month, day;
    } cases[] = {{403, 2012, 12, 31}, {32, 2012, 1, 1}, {PackageDateValue(2026, 12, 11), 2026, 12, 11},
                 {PackageDateValue(2024, 2, 29), 2024, 2, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        int year, month, day;
        SplitPackageDate(c.value, &year, &month, &day);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
    }
}

// February 30 is no calendar day, so packageTime stays 0. The file must then carry its time of
// writing, more than a year past 2013-03-02 noon (the day a rolled-over date would give).
TEST(ArchiveReader, ANonCalendarDateLeavesTheFileTimesAlone) {
    TestArchive archive;
    archive.header.date = PackageDateValue(2013, 2, 30);
    archive.Add("f", {1, 2, 3});
    TempDir dir;
    auto fed = Feed(archive.Stream(), {1000}, dir.path());
    EXPECT_EQ(Ticks(fed->reader->packageTime), 0u);
    FileTime noon;
    ASSERT_TRUE(LocalNoonToFileTime(2013, 3, 2, &noon));
    uint64_t written = LastWriteTicks(dir / "f");
    EXPECT_GT(written, Ticks(noon) + 86400ull * 10000000ull * 365);  // written now, not in 2013
}

// The product code is read up to its capacity of 3, and the next byte is consumed where a
// terminator is expected. The text after that becomes the window class.
TEST(ArchiveReader, HeaderTextsLongerThanTheirCapacityAreCut) {
    TestArchive archive;
    archive.header.productCode = "ABCDE";  // the fourth character is eaten in the terminator's place
    archive.header.windowClass = "Window";
    archive.Add("f", {1});
    // Cutting "ABCDE" to 3 consumes "ABC" and "D"; "E" then starts the next text.
    auto fed = Feed(archive.Stream(), {1000});
    EXPECT_STREQ(fed->reader->productCode, "ABC");
    EXPECT_STREQ(fed->reader->windowClass, "E");
}

// A 1019-byte name cut 20 bytes before the end leaves its header unable to complete. The reader
// stops with one entry, a full carry and a wrong checksum.
TEST(ArchiveReader, AHeaderBeyondTheCarryNeverCompletes) {
    TestArchive archive;
    archive.Add("a", {1}).Add(std::string(1019, 'n'), {2}).Add("c", {3});
    Bytes stream = archive.Stream();
    // Cut the stream inside the long entry's name.
    size_t cut = stream.size() - 20;
    // The second block ends exactly at the cut inside the long name.
    auto fed = Feed(stream, {static_cast<uint32_t>(cut - 1000), 1000, 20});
    EXPECT_EQ(fed->reader->entryCount, 1u);
    EXPECT_EQ(fed->reader->carryFill, CARRY_CAPACITY);
    EXPECT_NE(fed->reader->checksum, archive.Checksum());
    // The longest name the packer allows still fits when split anywhere.
    TestArchive longest;
    longest.Add("a", {1}).Add(std::string(1018, 'n'), {2}).Add("c", {3});
    Bytes fits = longest.Stream();
    // A 1018-byte name must survive a first block of any of these lengths, including 1040, which
    // ends past the long name.
    for (uint32_t first : {20u, 30u, 500u, 1040u}) {
        SCOPED_TRACE(first);
        auto split = Feed(fits, {first, 1});
        EXPECT_EQ(split->reader->checksum, longest.Checksum());
        EXPECT_EQ(split->reader->entryCount, 3u);
    }
}

// Output-file errors: where the feed notices them decides how a pass ends.
TEST(ArchiveReader, AFileThatCannotBeCreatedStopsTheFeedAtOnce) {
    // The output folder does not exist, so creating the first file fails. The only block returns 1
    // after a single handler call.
    TestArchive archive;
    archive.Add("one", {1}).Add("two", {2}).Add("three", {3});
    TempDir dir;
    Fed fed;
    fed.recorder.outputFolder = dir / "missing";
    fed.results = FeedInBlocks(fed.reader.get(), archive.Stream(), {1000}, &fed.recorder);
    EXPECT_EQ(fed.results, std::vector<int32_t>{1});
    EXPECT_EQ(fed.reader->error, 3);  // the folder is missing
    EXPECT_EQ(fed.recorder.calls.size(), 1u);
}

TEST(ArchiveReader, ACreationFailureFromTheCarryIsNoticedAtTheNextHeader) {
    TestArchive archive;
    archive.Add("one", {1, 2, 3, 4, 5}).Add("two", {2});
    Bytes stream = archive.Stream();
    TempDir dir;
    Fed fed;
    fed.recorder.outputFolder = dir.path();
    // The first create is made to fail with code 82, which later shows as the reader's error.
    PlatformFailNth(FAULT_CREATE, 1, 82);
    // The first block ends inside the first entry's name.
    uint32_t header = static_cast<uint32_t>(ArchiveHeaderSize(archive.header));
    // The creation is attempted when the second block completes the header from the carry. The
    // failure is returned only at the next header, so the first block gives 0 and the second gives
    // 1.
    fed.results = FeedInBlocks(fed.reader.get(), stream, {header + 6, 1000}, &fed.recorder);
    PlatformClearFaults();
    EXPECT_EQ(fed.results, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(fed.reader->error, 82);
    // The entry's data was still previewed and counted.
    ASSERT_GE(fed.recorder.calls.size(), 2u);
    EXPECT_TRUE(fed.recorder.calls[1].preview);
    EXPECT_FALSE(fs::exists(dir / "one"));
}

// An old "big" holding 7,7,7 already exists. The first block writes 1000 bytes of the new entry,
// and the second write fails with 112.
TEST(ArchiveReader, AFileWithAFailedWriteNeverReplacesTheOldOne) {
    TestArchive archive;
    Bytes data = Sequence(3000, 4);
    archive.Add("big", data).Add("next", {1});
    Bytes stream = archive.Stream();
    uint32_t header = static_cast<uint32_t>(ArchiveHeaderSize(archive.header) + EntryHeaderSize("big"));
    TempDir dir;
    WriteBytes(dir / "big", {7, 7, 7});
    Fed fed;
    fed.recorder.outputFolder = dir.path();
    PlatformFailNth(FAULT_WRITE, 2, 112);  // the entry's second write, from the continuing-data step
    fed.results = FeedInBlocks(fed.reader.get(), stream, {header + 1000, 1000, 500, 5000}, &fed.recorder);
    PlatformClearFaults();
    EXPECT_EQ(fed.reader->error, 112);
    // The entry and the pass end with the block that failed: the rest of the
    // entry is never decoded nor written.
    EXPECT_EQ(fed.results, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(fed.reader->outputFile, NO_FILE) << "closed at once";
    EXPECT_EQ(ReadBytes(dir / "big"), (Bytes{7, 7, 7})) << "the old file stays whole";
    // The folder listing must hold only the old "big".
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"big"})) << "no temporary file is left";
}

// A full disk under Wine: the write succeeds, with fewer bytes than asked.
TEST(ArchiveReader, AShortWriteIsAFullDisk) {
    TestArchive archive;
    archive.Add("big", Sequence(3000, 4)).Add("next", {1});
    TempDir dir;
    Fed fed;
    fed.recorder.outputFolder = dir.path();
    PlatformFailNth(FAULT_SHORT_WRITE, 1, 0);
    fed.results = FeedInBlocks(fed.reader.get(), archive.Stream(), {100000}, &fed.recorder);
    PlatformClearFaults();
    EXPECT_EQ(fed.results, (std::vector<int32_t>{1}));
    EXPECT_EQ(fed.reader->error, ERROR_CODE_DISK_FULL);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0)
        << "the cut file is deleted, the next entry never begun";
}

// With no old file, "big" is written directly under its own name, as checked after the first
// block. A failing write in the rest, followed by closing the output, must leave the folder empty.
TEST(ArchiveReader, ANewFileIsWrittenInPlaceAndDeletedWhenItCannotBeCompleted) {
    TestArchive archive;
    archive.Add("big", Sequence(3000, 4)).Add("next", {1});
    Bytes stream = archive.Stream();
    uint32_t header = static_cast<uint32_t>(ArchiveHeaderSize(archive.header) + EntryHeaderSize("big"));
    TempDir dir;
    Fed fed;
    fed.recorder.outputFolder = dir.path();
    StartReader(fed.reader.get(), &fed.recorder);
    Bytes first(stream.begin(), stream.begin() + header + 1000), rest(stream.begin() + header + 1000, stream.end());
    ASSERT_EQ(ArchiveFeed(first.data(), static_cast<uint32_t>(first.size()), fed.reader.get()), 0);
    EXPECT_TRUE(fs::exists(dir / "big")) << "being written under its own name";
    PlatformFailNth(FAULT_WRITE, 1, 112);
    ArchiveFeed(rest.data(), static_cast<uint32_t>(rest.size()), fed.reader.get());
    PlatformClearFaults();
    CloseArchiveReaderOutput(fed.reader.get());
    EXPECT_EQ(fed.reader->error, 112);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0)
        << "neither the cut file nor a temporary one is left";
}

// Removing every write bit from A must not stop the finished entry from replacing it.
TEST(ArchiveReader, AReadOnlyOldFileIsReplacedToo) {
    TempDir dir;
    WriteBytes(dir / "A", {9, 9, 9, 9});
    fs::permissions(dir / "A", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Fed fed;
    fed.recorder.outputFolder = dir.path();
    fed.results = FeedInBlocks(fed.reader.get(), ExampleStream(), {19}, &fed.recorder);
    EXPECT_EQ(fed.reader->error, 0);
    EXPECT_EQ(ReadBytes(dir / "A"), (Bytes{1, 2}));
}

TEST(ArchiveReader, AFinishedFileReplacesTheOldOneWhole) {
    TempDir dir;
    WriteBytes(dir / "A", {9, 9, 9, 9});
    Fed fed;
    fed.recorder.outputFolder = dir.path();
    // The last byte arrives in a block of its own. The finished file is moved over the old A only
    // then, and the temporary name is gone afterwards.
    fed.results = FeedInBlocks(fed.reader.get(), ExampleStream(), {18, 1}, &fed.recorder);
    EXPECT_EQ(ReadBytes(dir / "A"), (Bytes{1, 2})) << "moved over the old file once complete";
    EXPECT_FALSE(fs::exists(dir / "~nvsetup1.tmp"));
    // A replace that fails leaves the old file and no temporary one.
    WriteBytes(dir / "A", {9, 9, 9, 9});
    Fed again;
    again.recorder.outputFolder = dir.path();
    // Making the replace fail with 32 must keep the old four bytes and remove the temporary file.
    PlatformFailNth(FAULT_REPLACE, 1, 32);
    again.results = FeedInBlocks(again.reader.get(), ExampleStream(), {19}, &again.recorder);
    PlatformClearFaults();
    EXPECT_EQ(again.reader->error, 32);
    EXPECT_EQ(ReadBytes(dir / "A"), (Bytes{9, 9, 9, 9}));
    EXPECT_FALSE(fs::exists(dir / "~nvsetup1.tmp"));
}

}  // namespace

namespace {

// Links that another account planted where the reader makes its own names:
// what they lead to stays as it was, and the file still arrives.
TEST(ArchiveReader, ALinkAtTheTemporaryNameLeadsNowhere) {
#ifdef _WIN32
    GTEST_SKIP() << "links are planted with POSIX calls";
#else
    TempDir dir, outside;
    WriteBytes(outside / "victim", {7, 7, 7});
    WriteBytes(dir / "A", {9, 9, 9, 9});
    fs::create_symlink(outside / "victim", dir / "~nvsetup1.tmp");
    Fed fed;
    fed.recorder.outputFolder = dir.path();
    fed.results = FeedInBlocks(fed.reader.get(), ExampleStream(), {19}, &fed.recorder);
    EXPECT_EQ(fed.reader->error, 0);
    EXPECT_EQ(ReadBytes(outside / "victim"), (Bytes{7, 7, 7})) << "written through the link";
    EXPECT_EQ(ReadBytes(dir / "A"), (Bytes{1, 2}));
    EXPECT_TRUE(fs::is_symlink(dir / "~nvsetup1.tmp")) << "the planted link is left alone";
#endif
}

}  // namespace
