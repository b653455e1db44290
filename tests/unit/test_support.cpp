/*
 * Builds the fixtures the unit tests share: per-process temporary folders, file reads and writes,
 * seeded byte sequences, archive streams assembled entry by entry, LZMA-encoded data and whole
 * setup files, all in memory. Callback adapters stand in for the installer's sources, sinks and
 * entry handlers. Each takes its object through the void* self argument and either records what it
 * was given or replays scripted input, with settings for short reads, failures and refusals. The
 * extract-job helpers allocate, prepare, run and release a job in the installer's own steps, and
 * InstallToTheEnd finishes the transaction after a successful run.
 */
#include "test_support.h"

#include "passes/install_journal.h"
#include "passes/install_run.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <new>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text_encoding.h"

WideString Wide(const fs::path& path) { return WidePath(path); }

std::string Utf8(const WideChar* text) { return WideToUtf8(text); }

TempDir::TempDir() {
    // The process id plus a counter shared by all instances keeps folder names apart between
    // parallel test processes and between TempDirs in one process.
    static std::atomic<int> counter{0};
#ifdef _WIN32
    unsigned long process = GetCurrentProcessId();
#else
    unsigned long process = static_cast<unsigned long>(getpid());
#endif
    path_ = fs::temp_directory_path() /
            ("setup-test-" + std::to_string(process) + "-" + std::to_string(counter++));
    std::error_code ec;
    // A folder left by an earlier process with the same id is cleared first. The error code keeps
    // a missing folder from throwing, while create_directories throws if the folder cannot be
    // made.
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // Removal errors are swallowed so the destructor never throws.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    // Parent folders are made first, so a test can write into a nested path in one call.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const fs::path& path) {
    // A file that cannot be opened reads as no bytes.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Sequence(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    // About one byte in seven is an arbitrary value and the rest are 'a' to 'd', so the data
    // compresses yet is not uniform. The same size and seed always give the same bytes.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 7 == 0 ? random() : 'a' + random() % 4);
    return bytes;
}

// Joins the two 32-bit halves, high word first.
uint64_t Ticks(const FileTime& time) { return (static_cast<uint64_t>(time.high) << 32) | time.low; }

uint64_t LastWriteTicks(const fs::path& path) {
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A file that cannot be queried gives 0.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
    // Unix seconds are moved onto the Windows file-time epoch and scaled to 100-nanosecond ticks,
    // with the nanoseconds rounded down to whole ticks.
    return (static_cast<uint64_t>(info.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL + info.st_mtim.tv_nsec / 100;
#endif
}

// Every archive starts with the same fixed package date.
TestArchive::TestArchive() { header.date = PackageDateValue(2012, 12, 31); }

// Returns the archive so that calls can be chained.
TestArchive& TestArchive::Add(const std::string& name, const Bytes& data) {
    entries.push_back(TestEntry{name, data});
    return *this;
}

// Each entry adds EntryChecksum over its 1-based index, name, length and byte sum, and the total
// wraps modulo 2^32. checksumOffset is added last, so a test can make the stored checksum off by a
// known amount.
uint32_t TestArchive::Checksum() const {
    uint32_t sum = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        uint64_t bytes = 0;
        for (uint8_t b : entries[i].data) bytes += b;
        sum += EntryChecksum(static_cast<uint32_t>(i + 1), entries[i].name, entries[i].data.size(), bytes);
    }
    return sum + static_cast<uint32_t>(checksumOffset);
}

Bytes TestArchive::Stream() const {
    // The checksum field of header is always replaced by Checksum(), so checksumOffset is the only
    // way to control the stored value.
    ArchiveHeaderFields fields = header;
    fields.checksum = Checksum();
    Bytes out;
    AppendArchiveHeader(out, fields);
    // Each entry is stored as its length, then its name, then its data, in the order Add was
    // called.
    for (const TestEntry& entry : entries) {
        AppendStoredNumber(out, static_cast<uint32_t>(entry.data.size()));
        AppendStoredText(out, entry.name);
        AppendStoredData(out, entry.data.data(), entry.data.size());
    }
    return out;
}

Bytes ExampleStream() {
    return Bytes{0x00, 0x00, 0x01, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                 0x82, 0x00, 0x00, 0x00, 0xF1, 0x64, 0x00, 0xB4, 0xB5};
}

Bytes MakeSetup(const Bytes& archiveStream, size_t stubSize) {
    Bytes setup;
    LzmaSettings settings;
    settings.level = 1;
    // LZMA level 1 with a 1 MiB dictionary. On an error the message is printed and whatever setup
    // holds is returned.
    settings.dictionarySize = 1 << 20;
    std::string error = BuildSetupFile(Bytes(stubSize, 0), archiveStream, settings, &setup);
    if (!error.empty()) fprintf(stderr, "MakeSetup: %s\n", error.c_str());
    return setup;
}

int32_t Recorder::Handle(WideChar* pathBuffer, const uint8_t* preview, uint32_t size, void* self) {
    Recorder* recorder = static_cast<Recorder*>(self);
    // Every call is recorded first, preview or not, with the preview bytes copied into the record.
    HandlerCall call{Utf8(pathBuffer), preview != nullptr, size, Bytes()};
    if (preview) call.bytes.assign(preview, preview + size);
    recorder->calls.push_back(call);
    // Preview calls, and all calls when no output folder is set, answer 0.
    if (preview || recorder->outputFolder.empty()) return 0;
    // With emptyPath the call answers 1 and cuts the path buffer to nothing.
    if (recorder->emptyPath) {
        pathBuffer[0] = 0;
        return 1;
    }
    // Only the text after the last slash or backslash is kept. With neither, find_last_of gives
    // npos, npos + 1 wraps to 0, and the whole name is used.
    std::string name = call.name.substr(call.name.find_last_of("\\/") + 1);
    WideString target = Wide(recorder->outputFolder / fs::u8path(name));
    // A target that would not fit in NAME_CAPACITY with its terminator answers 0 and leaves the
    // buffer as it was.
    if (target.size() >= NAME_CAPACITY) return 0;
    // The copy includes the terminator.
    std::copy(target.c_str(), target.c_str() + target.size() + 1, pathBuffer);
    return recorder->answer;
}

void StartReader(ArchiveReader* reader, Recorder* recorder) { StartArchiveReader(reader, Recorder::Handle, recorder); }

std::vector<int32_t> FeedInBlocks(ArchiveReader* reader, Bytes stream, const std::vector<uint32_t>& lengths,
                                  Recorder* recorder) {
    // The reader is restarted on every call, so each run sees the stream from its beginning.
    StartReader(reader, recorder);
    std::vector<int32_t> results;
    size_t at = 0;
    // The loop goes on while bytes remain or listed lengths remain, so every listed length is fed
    // even after the stream is used up. For a stream of 10 bytes and lengths {4, 0}, the feeds are
    // 4 bytes, then 0 bytes, then 1-byte blocks until the end.
    for (size_t i = 0; at < stream.size() || i < lengths.size(); ++i) {
        uint32_t length = lengths[i < lengths.size() ? i : lengths.size() - 1];
        // Past the list, a zero last length becomes 1 so that the loop still advances.
        if (length == 0 && i >= lengths.size()) length = 1;
        // Clamped to what is left, so listed lengths past the end become empty feeds.
        length = static_cast<uint32_t>(std::min<size_t>(length, stream.size() - at));
        // The reader restores data in place, as in the decoder's block.
        results.push_back(ArchiveFeed(stream.data() + at, length, reader));
        at += length;
        // The first nonzero result ends feeding and is the last element returned.
        if (results.back() != 0) break;
    }
    return results;
}

int32_t MemorySource::Read(void* self, uint8_t* buffer, uint32_t* count) {
    MemorySource* source = static_cast<MemorySource*>(self);
    // Once failAfter bytes have been delivered, every read returns failure with no bytes. With the
    // default failure of 0, this reads as a plain empty read.
    if (source->at >= source->failAfter) {
        *count = 0;
        return source->failure;
    }
    size_t chunk = source->chunk;
    // With a seed, a linear congruential step picks each chunk between 1 and chunk bytes, giving
    // the same run for the same seed.
    if (source->seed) {
        source->seed = source->seed * 1103515245u + 12345u;
        chunk = 1 + (source->seed >> 8) % source->chunk;
    }
    // The read is the smallest of the room asked for, the chunk, the bytes left and the bytes left
    // before failAfter. For example, 10 bytes with at at 8 and room 64 give 2, and the next read
    // gives 0 with success.
    size_t n = std::min<size_t>({*count, chunk, source->bytes.size() - source->at, source->failAfter - source->at});
    if (n) memcpy(buffer, source->bytes.data() + source->at, n);
    source->at += n;
    *count = static_cast<uint32_t>(n);
    return 0;
}

uint32_t BlockSink::Write(void* self, uint8_t* block, uint32_t length) {
    BlockSink* sink = static_cast<BlockSink*>(self);
    // When as many blocks have been accepted as refuseAt, the block is refused with 0 and not
    // kept. Since lengths then stops growing, every later block is refused too.
    if (sink->lengths.size() == sink->refuseAt) return 0;
    sink->lengths.push_back(length);
    sink->bytes.insert(sink->bytes.end(), block, block + length);
    return length;
}

// Stores the size plus one, so 0 means Begin was never called, even for an empty payload.
void BlockSink::Begin(void* self, uint32_t unpackedSize) { static_cast<BlockSink*>(self)->begun = unpackedSize + 1; }

Bytes Encode(const Bytes& plain) {
    Bytes encoded;
    size_t at = 0;
    LzmaSettings settings;
    settings.level = 1;
    settings.dictionarySize = 1 << 20;
    // The source callback hands out the plain bytes from at in pieces of up to room bytes, and the
    // sink appends everything. Both always report success, so any error comes from the encoder
    // itself.
    std::string error = EncodeLzmaStream(
        [&](uint8_t* buffer, size_t room, size_t* produced) {
            *produced = std::min(room, plain.size() - at);
            if (*produced) memcpy(buffer, plain.data() + at, *produced);
            at += *produced;
            return true;
        },
        static_cast<uint32_t>(plain.size()), settings,
        [&](const uint8_t* data, size_t size) {
            encoded.insert(encoded.end(), data, data + size);
            return true;
        },
        nullptr);
    if (!error.empty()) fprintf(stderr, "Encode: %s\n", error.c_str());
    return encoded;
}

ExtractJob* NewExtractJob(FileHandle setupFile, PassEventSink sink) {
    // Allocated through MemAlloc and zeroed before placement new, so members the constructor
    // leaves alone start at zero.
    void* block = MemAlloc(sizeof(ExtractJob));
    if (!block) return nullptr;
    memset(block, 0, sizeof(ExtractJob));
    ExtractJob* job = new (block) ExtractJob();
    // A job whose preparation fails is released and freed here, so callers only ever get a
    // prepared job or null.
    if (PrepareExtractJob(job, setupFile, sink)) return job;
    DeleteExtractJob(job);
    return nullptr;
}

void DeleteExtractJob(ExtractJob* job) {
    // Null is ignored. Otherwise release, destruction and freeing run in the reverse of
    // NewExtractJob's steps.
    if (!job) return;
    ReleaseExtractJob(job);
    job->~ExtractJob();
    MemFree(job);
}

// For a destination of C:\t\dest the journal folder becomes C:\t\Journals: the destination is
// copied within PATH_CAPACITY, its last component is dropped, Journals is appended, and the folder
// is created.
void TestJournalFolder(const WideChar* destination, WideChar* journalFolder) {
    SetBounded(destination, journalFolder, PATH_CAPACITY);
    StripLastComponent(journalFolder);
    AppendPathComponent(WIDE("Journals"), journalFolder, PATH_CAPACITY);
    FolderCreate(journalFolder);
}

int32_t InstallToTheEnd(ExtractJob* job) {
    // A job without a journal folder of its own gets the test one.
    if (!job->journalFolder[0]) TestJournalFolder(job->context.destinationFolder, job->journalFolder);
    int32_t result = RunInstallTransaction(job);
    // Only a successful run finishes the transaction. JournalFinished then gets the journal path
    // and the negated result of TransactionFinish.
    if (result == 0) JournalFinished(job->transaction.journalPath, !TransactionFinish(&job->transaction));
    return result;
}
