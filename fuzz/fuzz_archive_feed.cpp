// Feeds a fuzzed archive stream to the reader in fuzzed blocks.
//
// The decoder hands the reader blocks that end wherever its input chunks
// happen to end, so where a block ends must change nothing: the stream is
// fed split where the input says (or whole, when it gives no block lengths),
// and must make the same handler calls, leave the same totals and write the
// same files as a plain one-pass reading of the stream as archive_reader.h
// lays it out.
//
// Input layout:
//   byte 0    which entries the handler asks to write (bit (k - 1) % 8)
//   byte 1    of the entries to write, which go to a missing folder; of the
//             others, which clear the path and ask anyway (must write nothing)
//   byte 2    n, the number of block lengths (n % 17)
//   n bytes   block lengths: below 0xF0 as they are, else (b - 0xEF) * 256;
//             used in turn until the stream is fed, 0 giving an empty block
//   the rest  the archive stream
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <sanitizer/asan_interface.h>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "payload/archive_reader.h"
#include "platform/cp1252.h"
#include "platform/memory_files.h"

namespace {

enum Action { KEEP, WRITE, WRITE_TO_MISSING_FOLDER, CLEAR_AND_ASK };

struct Config {
    uint8_t writeMask = 0;
    uint8_t failMask = 0;
    std::vector<uint32_t> lengths;
};

Action Decide(const Config& config, uint32_t entry) {
    unsigned bit = (entry - 1) % 8;
    bool write = (config.writeMask >> bit) & 1;
    bool odd = (config.failMask >> bit) & 1;
    if (write) return odd ? WRITE_TO_MISSING_FOLDER : WRITE;
    return odd ? CLEAR_AND_ASK : KEEP;
}

// A few fixed names, so that a long run does not fill the folder; some leave
// ASCII (one needs a surrogate pair) to take the path conversion along.
constexpr int SLOT_COUNT = 6;
const char16_t* const kSlotNames[SLOT_COUNT] = {u"a", u"b.dat", u"\u00e9t\u00e9", u"\u20ac", u"d\U0001F600", u"f"};
const char* const kSlotNamesUtf8[SLOT_COUNT] = {"a", "b.dat", "\xC3\xA9t\xC3\xA9",
                                                "\xE2\x82\xAC", "d\xF0\x9F\x98\x80", "f"};

int Slot(uint32_t entry) { return static_cast<int>((entry - 1) % SLOT_COUNT); }

std::u16string OutputPath(Action action, uint32_t entry) {
    if (action == WRITE_TO_MISSING_FOLDER) return std::u16string(kFuzzFolder) + u"/missing\\x";
    return std::u16string(kFuzzFolder) + u"\\" + kSlotNames[Slot(entry)];
}

// The handler calls of a reading, each kept as one record in a log, so that
// a reading of a thousand small entries costs a few allocations, not
// thousands: a kind ('s'tart or 'p'review), the size, the path's length, the
// path, then for a preview its bytes. Records are bytes, copied and compared
// with memcpy and memcmp: a loop over them here would be traced for coverage
// at every step and cost more than the reader it checks.
struct CallLog {
    static constexpr size_t kHead = 7;
    std::string records;
    std::vector<size_t> starts;  // where each call's record starts

    explicit CallLog(size_t streamSize) {
        // Names and previews come out of the stream: this is room for most.
        records.reserve(3 * streamSize + 64);
        starts.reserve(streamSize / 8 + 8);
    }
    void Add(bool preview, std::u16string_view path, uint32_t size, const uint8_t* bytes = nullptr) {
        starts.push_back(records.size());
        char head[kHead] = {preview ? 'p' : 's'};
        uint16_t length = static_cast<uint16_t>(path.size());
        memcpy(head + 1, &size, 4);
        memcpy(head + 5, &length, 2);
        records.append(head, kHead);
        records.append(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(char16_t));
        if (preview) records.append(reinterpret_cast<const char*>(bytes), size);
    }
    size_t size() const { return starts.size(); }
    std::string_view Record(size_t i) const {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : records.size();
        return std::string_view(records).substr(starts[i], end - starts[i]);
    }
    static bool Preview(std::string_view record) { return record[0] == 'p'; }
    static uint32_t Size(std::string_view record) {
        uint32_t size;
        memcpy(&size, record.data() + 1, 4);
        return size;
    }
    static std::u16string Path(std::string_view record) {
        uint16_t length;
        memcpy(&length, record.data() + 5, 2);
        std::u16string path(length, u'\0');
        memcpy(&path[0], record.data() + kHead, length * sizeof(char16_t));
        return path;
    }
};

struct Outcome {
    explicit Outcome(size_t streamSize = 0) : calls(streamSize) {}
    CallLog calls;
    int32_t error = 0;
    int32_t state = 0;
    uint32_t checksum = 0;
    uint32_t announcedChecksum = 0;
    uint32_t entryCount = 0;
    uint32_t carryFill = 0;
    uint32_t packageDate = 0;
    std::string productCode, windowClass, mainProgram;
    bool askedForMissingFolder = false;
    std::vector<uint8_t> files[SLOT_COUNT];  // one-pass reading only: what each slot must hold
    bool fileExpected[SLOT_COUNT] = {};
};

struct Run {
    const Config* config;
    ArchiveReader* reader;
    Outcome* outcome;
    uint32_t entries = 0;
};

std::u16string_view PathIn(const WideChar* buffer) {
    size_t n = 0;
    while (n < NAME_CAPACITY && buffer[n]) ++n;
    if (n == NAME_CAPACITY) FuzzFail("the path buffer holds no terminator");
    return std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n);
}

int32_t RecordingHandler(WideChar* pathBuffer, const uint8_t* preview, uint32_t size, void* userData) {
    Run* run = static_cast<Run*>(userData);
    if (preview) {
        if (size == 0 || size > PREVIEW_CAPACITY) FuzzFail("a preview of %u bytes", size);
        run->outcome->calls.Add(true, PathIn(pathBuffer), size, preview);
        return 0;
    }
    run->outcome->calls.Add(false, PathIn(pathBuffer), size);
    // A new entry starts only after the previous one's data is complete, so
    // its file must have been finished and closed by now.
    if (run->reader->outputFile != NO_FILE)
        FuzzFail("entry %u starts with an output file still open", run->entries + 1);
    run->entries += 1;
    Action action = Decide(*run->config, run->entries);
    if (action == KEEP) return 0;
    if (action == CLEAR_AND_ASK) {
        pathBuffer[0] = 0;
        return 1;
    }
    if (action == WRITE_TO_MISSING_FOLDER) run->outcome->askedForMissingFolder = true;
    std::u16string path = OutputPath(action, run->entries);
    memcpy(pathBuffer, path.c_str(), (path.size() + 1) * sizeof(WideChar));
    return 1;
}

// Each block gets its own allocation of exactly its length, so that a read
// past its end is caught.
bool FeedBlock(const uint8_t* bytes, size_t length, ArchiveReader* reader) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
    if (length) memcpy(block.get(), bytes, length);
    int32_t result = ArchiveFeed(block.get(), static_cast<uint32_t>(length), reader);
    if (result == 1 && reader->error == 0) FuzzFail("the feed stopped without an output-file error");
    if (result != 0 && result != 1) FuzzFail("the feed returned %d", result);
    return result == 0;
}

// After this many blocks the rest of the stream goes as one: the blocks
// before it put their borders anywhere the fuzzer likes, and a thousand
// blocks of one byte each would test little more at a hundred times the cost.
constexpr size_t kMaxBlocks = 64;

Outcome Feed(const Config& config, const uint8_t* stream, size_t size, bool split) {
    Outcome outcome(size);
    std::unique_ptr<ArchiveReader> owned(new ArchiveReader);
    ArchiveReader* reader = owned.get();
    Run run{&config, reader, &outcome};
    StartArchiveReader(reader, RecordingHandler, &run);

    if (!split || config.lengths.empty()) {
        FeedBlock(stream, size, reader);
    } else {
        size_t at = 0, turn = 0, emptyInARow = 0;
        bool going = true;
        while (going && at < size) {
            size_t length = turn < kMaxBlocks ? config.lengths[turn % config.lengths.size()] : size - at;
            ++turn;
            if (length == 0 && ++emptyInARow >= config.lengths.size()) length = size - at;  // no length moves on
            if (length > 0) emptyInARow = 0;
            if (length > size - at) length = size - at;
            going = FeedBlock(stream + at, length, reader);
            at += length;
        }
        // The decoder may also hand over an empty block at the end.
        if (going) FeedBlock(stream + size, 0, reader);
    }
    // As the pass does: an entry cut short is dropped, its temporary file with it.
    CloseArchiveReaderOutput(reader);

    outcome.error = reader->error;
    outcome.state = reader->state;
    outcome.checksum = reader->checksum;
    outcome.announcedChecksum = reader->announcedChecksum;
    outcome.entryCount = reader->entryCount;
    outcome.carryFill = reader->carryFill;
    outcome.packageDate = reader->packageDate;
    outcome.productCode = reader->productCode;
    outcome.windowClass = reader->windowClass;
    outcome.mainProgram = reader->mainProgram;
    return outcome;
}

// --- The one-pass reading -------------------------------------------------

struct Cursor {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

bool TakeNumber(Cursor& c, uint32_t* value) {
    if (c.size - c.at < 4) return false;
    const uint8_t* b = c.bytes + c.at;
    *value = ((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]) - NUMBER_BIAS;
    c.at += 4;
    return true;
}

// Text ends at a stored 0, or after capacity - 1 characters, where the next
// stored byte stands in for the 0. A byte must follow the text before the
// reader accepts it. The result stops at the first restored 0, as C text does.
bool TakeText(Cursor& c, uint32_t capacity, std::string* text) {
    size_t limit = c.size - c.at < capacity - 1 ? c.size : c.at + capacity - 1;
    const uint8_t* start = c.bytes + c.at;
    const void* zero = memchr(start, 0, limit - c.at);
    size_t i = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - c.bytes) : limit;
    if (i + 1 >= c.size) return false;
    c.at = i + 1;
    text->assign(start, c.bytes + i);
    for (char& ch : *text) ch = static_cast<char>(ch - TEXT_BIAS);
    text->resize(strlen(text->c_str()));
    return true;
}

Outcome ReadInOnePass(const Config& config, const uint8_t* stream, size_t size) {
    Outcome expected(size);
    Cursor c{stream, size, 0};
    uint32_t date;
    if (!TakeNumber(c, &expected.announcedChecksum) || !TakeText(c, 4, &expected.productCode) ||
        !TakeText(c, 32, &expected.windowClass) || !TakeText(c, 32, &expected.mainProgram) || !TakeNumber(c, &date)) {
        // Nothing is published before the whole archive header is there.
        return Outcome{};
    }
    expected.packageDate = date;
    expected.state = READER_HEADER_DONE;
    std::string name;
    std::u16string wide;
    std::vector<uint8_t> restored;
    while (c.at < size) {
        uint32_t entrySize;
        if (!TakeNumber(c, &entrySize) || !TakeText(c, NAME_CAPACITY, &name)) {
            expected.state = READER_ENTRY_PENDING;
            break;
        }
        uint32_t k = ++expected.entryCount;
        expected.state = READER_IN_ENTRY;
        wide.clear();
        for (char ch : name) wide += Cp1252ToUnicode(static_cast<uint8_t>(ch));
        expected.calls.Add(false, wide, entrySize);

        size_t available = size - c.at;
        size_t n = entrySize < available ? entrySize : available;
        uint32_t perByte = k + CHECKSUM_INDEX_BIAS +
                           static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(name.empty() ? 0 : name[0])));
        restored.resize(n);
        for (size_t i = 0; i < n; ++i) {
            restored[i] = static_cast<uint8_t>(stream[c.at + i] + DATA_BIAS);
            expected.checksum += perByte + restored[i];
        }
        c.at += n;
        uint32_t previewSize = entrySize < PREVIEW_CAPACITY ? entrySize : PREVIEW_CAPACITY;
        if (previewSize > 0 && n >= previewSize) {
            Action action = Decide(config, k);
            std::u16string path = action == KEEP ? wide : action == CLEAR_AND_ASK ? u"" : OutputPath(action, k);
            expected.calls.Add(true, path, previewSize, restored.data());
        }
        // Only a whole entry replaces its file; one cut by the end of the
        // stream leaves the file as it was.
        if (Decide(config, k) == WRITE && n == entrySize) {
            expected.files[Slot(k)] = restored;
            expected.fileExpected[Slot(k)] = true;
        }
    }
    return expected;
}

// --- Comparing --------------------------------------------------------------

std::string Printable(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        char buffer[8];
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
            out += buffer;
        }
    }
    return out;
}

void Expect(const Outcome& a, const Outcome& b, const char* what) {
    size_t n = a.calls.size() < b.calls.size() ? a.calls.size() : b.calls.size();
    for (size_t i = 0; i < n; ++i) {
        std::string_view x = a.calls.Record(i), y = b.calls.Record(i);
        if (x.size() != y.size() || memcmp(x.data(), y.data(), x.size()) != 0)
            FuzzFail("%s: handler call %zu differs: %s \"%s\" %u vs %s \"%s\" %u", what, i,
                     CallLog::Preview(x) ? "preview" : "start", Printable(CallLog::Path(x)).c_str(), CallLog::Size(x),
                     CallLog::Preview(y) ? "preview" : "start", Printable(CallLog::Path(y)).c_str(), CallLog::Size(y));
    }
    if (a.calls.size() != b.calls.size())
        FuzzFail("%s: %zu handler calls vs %zu", what, a.calls.size(), b.calls.size());
    if (a.state != b.state) FuzzFail("%s: state %d vs %d", what, a.state, b.state);
    if (a.entryCount != b.entryCount) FuzzFail("%s: %u entries vs %u", what, a.entryCount, b.entryCount);
    if (a.checksum != b.checksum) FuzzFail("%s: checksum %08x vs %08x", what, a.checksum, b.checksum);
    if (a.state == READER_EXPECT_HEADER) return;  // header fields are not settled yet
    if (a.announcedChecksum != b.announcedChecksum)
        FuzzFail("%s: announced checksum %08x vs %08x", what, a.announcedChecksum, b.announcedChecksum);
    if (a.productCode != b.productCode || a.windowClass != b.windowClass || a.mainProgram != b.mainProgram ||
        a.packageDate != b.packageDate)
        FuzzFail("%s: archive header fields differ", what);
}

void ExpectFiles(const Outcome& expected, const char* what) {
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        if (!expected.fileExpected[slot]) continue;
        std::vector<uint8_t> content;
        if (!FuzzLoad(std::u16string(kFuzzFolder) + u"\\" + kSlotNames[slot], &content))
            FuzzFail("%s: %s was not written", what, kSlotNamesUtf8[slot]);
        if (content != expected.files[slot])
            FuzzFail("%s: %s holds %zu bytes, not the %zu expected ones", what, kSlotNamesUtf8[slot], content.size(),
                     expected.files[slot].size());
    }
}

// Files are written under a temporary name and moved into place: none of
// those may be left once a run is over.
void ExpectNoTemporaryFiles(const char* what) {
    for (const MemoryFile& file : MemoryFilesList())
        if (file.path.find(u"~nvsetup") != std::u16string::npos)
            FuzzFail("%s: a temporary file was left", what);
}

void ExpectNoStrayError(const Outcome& outcome, const char* what) {
    if (outcome.error != 0 && !outcome.askedForMissingFolder)
        FuzzFail("%s: output-file error %d, but every path asked for could be created", what, outcome.error);
}

Config ParseConfig(const uint8_t*& data, size_t& size) {
    Config config;
    if (size < 3) {
        data += size;
        size = 0;
        return config;
    }
    config.writeMask = data[0];
    config.failMask = data[1];
    size_t count = data[2] % 17;
    data += 3;
    size -= 3;
    for (size_t i = 0; i < count && size > 0; ++i, ++data, --size)
        config.lengths.push_back(data[0] < 0xF0 ? data[0] : (data[0] - 0xEFu) * 256u);
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFiles files;
    Config config = ParseConfig(data, size);
    Outcome expected = ReadInOnePass(config, data, size);
    // An input with block lengths is fed split, one without them whole: both
    // are held to the one-pass reading, so each input costs one feed, and the
    // fuzzer reaches either by one byte.
    if (!config.lengths.empty()) {
        Outcome split = Feed(config, data, size, true);
        ExpectNoStrayError(split, "split");
        ExpectNoTemporaryFiles("split");
        // An output-file error stops the feed where it is noticed, which
        // depends on the blocks; a header longer than the carry never
        // completes once a block ends inside it. Such a run cannot be held to
        // the one-pass reading: the whole feed is, below.
        if (split.error == 0 && split.carryFill < CARRY_CAPACITY) {
            ExpectFiles(expected, "split");
            Expect(expected, split, "one pass vs split");
            return 0;
        }
    }
    Outcome whole = Feed(config, data, size, false);
    ExpectNoStrayError(whole, "whole");
    ExpectNoTemporaryFiles("whole");
    if (whole.error == 0) {
        ExpectFiles(expected, "whole");
        Expect(expected, whole, "one pass vs whole");
    }
    return 0;
}
