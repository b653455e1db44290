/*
 * Runs the installer's own archive pass over a setup file without writing anything, listing every
 * entry, collecting what the scan handler learns through a dialog that only remembers, and then
 * asking the extraction filter which entries it would install. ReadSetupListing opens the file,
 * reads the container and stream header, checks the program header and its mark, runs the pass
 * with RecordEntry feeding both the listing and the scan handler, copies the parsed archive
 * header, and finally calls NoteWhatIsInstalled, which relies on the entries and the wide names
 * having been filled index for index. DescribePassResult and ListingJson turn a finished listing
 * into a sentence or a JSON document. LooksLikeSetupFile is a cheaper test that decodes only the
 * first block.
 */
#include "setup_listing.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/installer_state.h"
#include "passes/extract_handler.h"
#include "payload/archive_pass.h"
#include "payload/payload_container.h"
#include "pe_signature.h"
#include "stub_mark.h"
#include "support/bounded_text.h"
#include "support/name_rule.h"
#include "text_encoding.h"

namespace fs = std::filesystem;

namespace {

// The scan handler's view of a dialog that is not there: it only remembers.
struct QuietDialog {
    // The scan callbacks write the product line, platform line and found languages straight into
    // this listing.
    SetupListing* listing;
    // The last title SetTitle stored; GetTitle hands it back.
    std::string title;
};

// The buffer is emptied first so that the bounded append starts from an empty string, with
// capacity as its limit.
void GetTitle(void* context, char* title, int capacity) {
    title[0] = 0;
    AppendBoundedA(static_cast<QuietDialog*>(context)->title.c_str(), title, capacity);
}
void SetTitle(void* context, const char* title) { static_cast<QuietDialog*>(context)->title = title; }
// Texts from the scan arrive as Windows-1252 and are kept as UTF-8.
void SetProductLine(void* context, const char* text) {
    static_cast<QuietDialog*>(context)->listing->productLine = Cp1252ToUtf8(text);
}
void SetPlatformLine(void* context, const char* text) {
    static_cast<QuietDialog*>(context)->listing->platformLine = Cp1252ToUtf8(text);
}
// US and DE are built in and both answer 0; a language the package brought answers its position in
// the list plus 2, so the first one added gives 2 and the third gives 4; an unknown code gives -1.
int FindLanguage(void* context, LanguageCode code) {
    if (code == LANGUAGE_US || code == LANGUAGE_DE) return 0;
    const auto& languages = static_cast<QuietDialog*>(context)->listing->languages;
    for (size_t i = 0; i < languages.size(); ++i)
        if (languages[i].code == code) return static_cast<int>(i) + 2;
    return -1;
}
// Languages are appended in the order the scan finds them; FindLanguage's indexes and
// DialogLanguages' starting order both come from this order.
void AddLanguage(void* context, const WideChar* name, LanguageCode code) {
    static_cast<QuietDialog*>(context)->listing->languages.push_back(ListedLanguage{code, WideToUtf8(name)});
}

// The state passed to the pass as userData; names is kept parallel to listing->entries, one per
// entry at the same index, for NoteWhatIsInstalled.
struct ListingRun {
    SetupListing* listing;
    ScanView view;
    std::vector<std::basic_string<WideChar>> names;  // the entries' names as the pass gave them
};

// Every entry as the installer's check sees it: the scan handler reads it,
// and its file name must pass the name rule.
int32_t RecordEntry(WideChar* pathBuffer, const uint8_t* preview, uint32_t size, void* userData) {
    ListingRun* run = static_cast<ListingRun*>(userData);
    // Only a call without preview bytes records an entry; a call with a preview goes to the scan
    // handler alone.
    if (!preview) {
        ListedEntry entry;
        entry.size = size;
        entry.name = WideToUtf8(pathBuffer);
        run->listing->entries.push_back(entry);
        run->names.push_back(pathBuffer);
        // Only the last path component is checked by the name rule; a bad name sets badName, which
        // ReadSetupListing turns into PASS_BROKEN when the pass itself succeeded.
        const WideChar* name = pathBuffer + FileNameOffset(pathBuffer);
        if (!IsSafeName(name, WideLength(name))) run->listing->badName = true;
    }
    // The scan handler's return value goes back to the pass unchanged, so its verdict decides
    // whether the pass goes on.
    return OnScanEntry(pathBuffer, preview, size, &run->view);
}

void NoStatus(void*, const WideChar*) {}
// A view whose status callback drops every text, so the filter can report without anything shown.
const ExtractView kNoView = {NoStatus};

// What the installer would do with each entry for its default choice: the
// extraction filter itself, asked without writing.
void NoteWhatIsInstalled(SetupListing* listing, const std::vector<std::basic_string<WideChar>>& names) {
    uint8_t folders = listing->findings.platformFolders;
    // 64 wins when both flags are set: both bits give "64", only PLATFORM_FOLDER_32 gives "32",
    // neither gives "".
    listing->platformFolder = folders & PLATFORM_FOLDER_64 ? "64" : folders & PLATFORM_FOLDER_32 ? "32" : "";
    InstallContext context = {};
    context.view = &kNoView;
    // The context was zeroed, so this two-letter destination and the platform text copied below
    // stay terminated.
    context.destinationFolder[0] = 'X';
    context.destinationFolder[1] = ':';
    for (size_t i = 0; i < listing->platformFolder.size(); ++i) context.platformFolder[i] = listing->platformFolder[i];
    CopyBounded(listing->findings.languageFileBase, context.languageFileBase, LANGUAGE_FILE_BASE_CAPACITY);
    // The choice list has every language checked: US and DE, then each language found, in that
    // order.
    std::vector<LanguageChoice> all = {{LANGUAGE_US, true}, {LANGUAGE_DE, true}};
    for (const ListedLanguage& language : listing->languages) all.push_back(LanguageChoice{language.code, true});
    context.languages = all.data();
    context.languageCount = static_cast<int>(all.size());
    for (size_t i = 0; i < listing->entries.size(); ++i) {
        ListedEntry& entry = listing->entries[i];
        const std::basic_string<WideChar>& wide = names[i];
        // The platform comes from the stored name's first folder: "64\\tool.dll" gives "64", while
        // "32tool.dll" matches neither prefix and keeps "".
        if (entry.name.compare(0, 3, "32\\") == 0 || entry.name.compare(0, 3, "64\\") == 0)
            entry.platform = entry.name.substr(0, 2);
        const WideChar* fileName = wide.c_str() + FileNameOffset(wide.c_str());
        // A language file of a language on the list; the filter's rule alone
        // would take FILE_ID.DIZ for one, of a language "ID", with a stem of
        // four letters.
        LanguageCode code;
        if (LanguageOfFile(fileName, context.languageFileBase, &code) && LanguageCheck(&context, code) >= 0) {
            char letters[5];
            // The code's letters become the entry's language only when both the filter's file rule
            // and the check against the list accept it.
            LanguageCodeText(code, letters);
            entry.language = letters;
        }
        WideChar path[NAME_CAPACITY];
        // The filter is given a writable copy in a fixed NAME_CAPACITY buffer, so the name kept in
        // names stays as it was.
        CopyBounded(wide.c_str(), path, NAME_CAPACITY);
        // Any nonzero answer from the filter counts as installed.
        entry.installedByDefault = OnExtractEntry(path, nullptr, entry.size, &context) != 0;
    }
}

void ReadContainer(FileHandle file, SetupListing* listing) {
    // The value 0xFFFFFFFF is taken as no size, which skips the payload search and leaves
    // payloadOffset at 0.
    uint32_t size = FileSize32(file);
    listing->fileSize = size == 0xFFFFFFFFu ? 0 : size;
    if (listing->fileSize > 0) listing->payloadOffset = FindPayloadOffset(file, size);
    if (listing->payloadOffset == 0) return;
    uint8_t header[STREAM_HEADER_SIZE];
    uint32_t got = 0;
    // A short read leaves streamHeaderRead false; otherwise the first five bytes are the
    // properties and the next four a big-endian unpacked size.
    if (FileReadAt(file, listing->payloadOffset, header, sizeof header, &got) && got == sizeof header) {
        listing->streamHeaderRead = true;
        std::copy(header, header + 5, listing->properties);
        listing->unpackedSize = ReadBigEndian32(header + 5);
    }
}

struct Watched {
    SetupListing* listing;
    const PassWatch* watch;
};

// decodedBytes is recorded before the watch is asked, so a stop still leaves the position
// WhereItStopped reports; an empty watch always lets the pass go on, and false from it stops the
// pass.
bool CountDecoded(void* self, const ArchiveReader*, uint32_t done) {
    Watched* watched = static_cast<Watched*>(self);
    watched->listing->decodedBytes = done;
    return !*watched->watch || (*watched->watch)(done, watched->listing->unpackedSize);
}

// The top byte is widened to uint32_t before its shift, so a byte of 0x80 or more never shifts
// into the sign bit of an int.
uint32_t Little32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24); }

}  // namespace

SetupListing ReadSetupListing(const fs::path& setup, const PassWatch& watch) {
    SetupListing listing;
    std::basic_string<WideChar> path = WidePath(setup);
    FileHandle file = FileOpenRead(path.c_str());
    // On an open failure the listing comes back with only result set; DescribePassResult reads a
    // positive result as one that could not be opened.
    if (file == NO_FILE) {
        listing.result = LastErrorOr(ERROR_CODE_ACCESS_DENIED);
        return listing;
    }
    // ReadContainer has to run before the pass: it sets unpackedSize, the total CountDecoded
    // reports to the watch.
    ReadContainer(file, &listing);
    // A read succeeds only when all count bytes arrive.
    ReadAt readAt = [file](uint64_t offset, uint8_t* buffer, uint32_t count) {
        uint32_t got = 0;
        return FileReadAt(file, offset, buffer, count, &got) && got == count;
    };
    listing.authenticode = HasCertificateTable(readAt, listing.fileSize);
    listing.programProblem = ProgramProblem(readAt);
    StubMark mark;
    // The mark is read only from a program whose header passed; otherwise publisher, url and
    // markProblem stay empty.
    if (listing.programProblem.empty()) {
        listing.markProblem = ReadProgramMark(readAt, listing.fileSize, &mark);
        listing.publisher = Utf16ToUtf8(mark.publisher);
        listing.url = Utf16ToUtf8(mark.url);
    }
    QuietDialog dialog{&listing, ""};
    ListingRun run{&listing,
                   ScanView{&dialog, &listing.findings, GetTitle, SetTitle, SetProductLine, SetPlatformLine, FindLanguage, AddLanguage,
                            nullptr},
                   {}};
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader());
    Watched watched{&listing, &watch};
    // CountDecoded is the only observer callback given here, so the pass reports progress and
    // nothing else.
    PassObserver observer = {&watched, nullptr, CountDecoded, nullptr};
    PassOptions options = {};
    options.observer = &observer;
    listing.result = RunPass(reader.get(), file, RecordEntry, &run, &options);
    // The file is closed right after the pass; everything below works from the reader and the
    // listing.
    FileClose(file);
    // A failed pass with reader->remaining still nonzero counts the last listed entry as cut; with
    // no entries there is none to cut.
    listing.lastEntryCut = listing.result != 0 && reader->remaining > 0 && !listing.entries.empty();
    listing.languageStem = WideToUtf8(listing.findings.languageFileBase);
    // A pass that succeeded still fails on a name the rule refused.
    if (listing.result == 0 && listing.badName) listing.result = PASS_BROKEN;
    // The archive header counts as parsed once the reader has left its first state.
    listing.headerParsed = reader->state != READER_EXPECT_HEADER;
    if (listing.headerParsed) {
        listing.productCode = Cp1252ToUtf8(reader->productCode);
        listing.windowClass = Cp1252ToUtf8(reader->windowClass);
        listing.mainProgram = Cp1252ToUtf8(reader->mainProgram);
        listing.packageDate = reader->packageDate;
        listing.announcedChecksum = reader->announcedChecksum;
        listing.checksum = reader->checksum;
    }
    // This runs after a failed pass too, over the entries listed so far.
    NoteWhatIsInstalled(&listing, run.names);
    return listing;
}

namespace {

// A pass that ended before the end of the archive stream: a decoding
// error, a failed read or a file cut short.
bool StoppedEarly(const SetupListing& listing) {
    // A failure before the archive header, or one after every announced byte was decoded such as a
    // checksum mismatch, does not count as stopping early.
    return listing.result != 0 && listing.headerParsed && listing.decodedBytes < listing.unpackedSize;
}

// Where it stopped, as a clause.
std::string WhereItStopped(const SetupListing& listing) {
    // With three entries and the last cut this gives "; it stopped in entry 3 (name), after 2
    // whole entries"; not cut, "; it stopped after 3 whole entries, the last name".
    if (!StoppedEarly(listing)) return "";
    size_t count = listing.entries.size();
    if (count == 0) return listing.headerParsed ? "; it stopped before the first entry" : "";
    const ListedEntry& last = listing.entries.back();
    auto whole = [](size_t n) { return std::to_string(n) + (n == 1 ? " whole entry" : " whole entries"); };
    if (listing.lastEntryCut)
        return "; it stopped in entry " + std::to_string(count) + " (" + last.name + "), after " + whole(count - 1);
    return "; it stopped after " + whole(count) + ", the last " + last.name;
}

}  // namespace

// PASS_BROKEN's causes are tried in order: a program refused by RequireProgram, no payload, no
// archive header, a bad name, a stream decoded short, and otherwise the checksum; each other fixed
// code has its own text.
std::string DescribePassResult(const SetupListing& listing) {
    int32_t result = listing.result;
    switch (result) {
        case 0: return "ok";
        case PASS_BROKEN:
            // damagedProgram with an empty programProblem means that the header passed and the
            // mark did not.
            if (listing.damagedProgram && listing.programProblem.empty())
                return "damaged: its program is not a setup stub: " + listing.markProblem;
            if (listing.damagedProgram)
                return "damaged: its program header is not the installer's: the file " + listing.programProblem +
                       ", and Windows would not run it as the installer";
            if (listing.payloadOffset == 0) return "not a setup file: no packed product found in it";
            if (!listing.headerParsed) return "damaged: its packed product does not begin with an archive header";
            // A bad name is blamed only when the checksums agree; with a mismatch the text falls
            // through to the cut-short or checksum cases.
            if (listing.badName && listing.checksum == listing.announcedChecksum)
                return "an entry's name is one the installer would not write";
            if (listing.streamHeaderRead && listing.decodedBytes < listing.unpackedSize)
                return "cut short: the file ends after " + std::to_string(listing.fileSize) +
                       " bytes, in the middle of its packed product (" + std::to_string(listing.decodedBytes) +
                       " of " + std::to_string(listing.unpackedSize) + " bytes unpacked)" + WhereItStopped(listing);
            return "damaged: the files' checksum is not the one the archive header announces";
        case -38: return "cut short: the file ends within the header of its packed product";
        case -13: return "damaged: the compressed data is corrupt" + WhereItStopped(listing);
        case -50: return "not readable by the installer: its compression settings are not supported";
        case -8: return "too large: not enough memory for its compression dictionary";
        case PASS_STOPPED: return "interrupted";
    }
    // Positive results come from opening the file; any other negative result is a read error whose
    // code is negated for its text.
    if (result > 0) return "cannot open it: " + SystemErrorText(result);
    return "cannot read it: " + SystemErrorText(-result) + WhereItStopped(listing);
}

void RequireProgram(SetupListing* listing) {
    // Only a passing result is turned into PASS_BROKEN; an earlier failure keeps its own result
    // with damagedProgram false, and a second call changes nothing because result is then nonzero.
    if (listing->result != 0 || (listing->programProblem.empty() && listing->markProblem.empty())) return;
    listing->result = PASS_BROKEN;
    listing->damagedProgram = true;
}

std::vector<DialogLanguage> DialogLanguages(const SetupListing& listing) {
    // US and DE come first as built in; each language the package brought follows, not built in,
    // and every one is checked.
    std::vector<DialogLanguage> list = {{"US", "English", true, true}, {"DE", "German", true, true}};
    for (const ListedLanguage& language : listing.languages) {
        char letters[5];
        LanguageCodeText(static_cast<LanguageCode>(language.code), letters);
        list.push_back(DialogLanguage{letters, language.name, false, true});
    }
    // The list view sorts by name without regard to case.
    auto folded = [](const std::string& text) {
        std::string out = text;
        // Only ASCII A to Z are folded; UTF-8 bytes of other letters stay and compare by byte
        // value, so "english", "german", "italiano" sort in that order.
        for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return out;
    };
    // stable_sort keeps languages with equal folded names in the order they were found.
    std::stable_sort(list.begin(), list.end(),
                     [&](const DialogLanguage& a, const DialogLanguage& b) { return folded(a.name) < folded(b.name); });
    return list;
}

std::string PackageDateText(uint32_t value) {
    int year, month, day;
    SplitPackageDate(value, &year, &month, &day);
    char text[16];
    // Each part is printed zero-padded, four digits for the year and two for month and day.
    snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::string ListingJson(const SetupListing& listing, const std::string& path) {
    using json = nlohmann::ordered_json;
    json document;
    document["format"] = 1;
    document["file"] = {{"path", path},
                        {"size", listing.fileSize},
                        {"authenticode", listing.authenticode},
                        {"programProblem", listing.programProblem.empty() ? json(nullptr) : json(listing.programProblem)}};
    // The stub part stays null when the program header failed, since no mark was read then.
    json mark = nullptr;
    if (listing.programProblem.empty()) {
        bool marked = listing.markProblem.empty();
        mark = {{"publisher", marked ? json(listing.publisher) : json(nullptr)},
                {"url", marked ? json(listing.url) : json(nullptr)},
                {"problem", marked ? json(nullptr) : json(listing.markProblem)}};
    }
    document["stub"] = std::move(mark);
    json payload = nullptr;
    if (listing.payloadOffset) {
        // payloadOffset is the byte after the four-byte signature, so the signature starts four
        // bytes earlier.
        payload = {{"signatureOffset", listing.payloadOffset - 4}};
        if (listing.streamHeaderRead) {
            const uint8_t* p = listing.properties;
            // The first property byte packs (pb*5+lp)*9+lc: 93 gives lc 3, lp 0, pb 2; bytes 1 to
            // 4 hold the dictionary size, little-endian.
            payload["lzma"] = {{"lc", p[0] % 9}, {"lp", p[0] / 9 % 5}, {"pb", p[0] / 45}, {"dictionary", Little32(p + 1)}};
            payload["unpackedSize"] = listing.unpackedSize;
        }
    }
    document["payload"] = std::move(payload);
    json header = nullptr;
    if (listing.headerParsed)
        header = {{"productCode", listing.productCode},
                  {"windowClass", listing.windowClass},
                  {"mainProgram", listing.mainProgram},
                  {"date", PackageDateText(listing.packageDate)},
                  {"dateValue", listing.packageDate},
                  {"checksum", listing.announcedChecksum}};
    document["header"] = std::move(header);
    json entries = json::array();
    for (const ListedEntry& e : listing.entries) {
        json entry = {{"name", e.name}, {"size", e.size}, {"installedByDefault", e.installedByDefault}};
        // An empty platform or language is written as null rather than "".
        entry["platform"] = e.platform.empty() ? json(nullptr) : json(e.platform);
        entry["language"] = e.language.empty() ? json(nullptr) : json(e.language);
        entries.push_back(std::move(entry));
    }
    document["entries"] = std::move(entries);
    document["platformFolder"] = listing.platformFolder.empty() ? json(nullptr) : json(listing.platformFolder);
    json languages = json::array();
    for (const DialogLanguage& language : DialogLanguages(listing))
        languages.push_back({{"code", language.code},
                             {"name", language.name},
                             {"builtIn", language.builtIn},
                             {"checkedByDefault", language.checkedByDefault}});
    document["dialog"] = {{"productLine", listing.productLine},
                          {"platformLine", listing.platformLine},
                          {"languageStem", listing.languageStem.empty() ? json(nullptr) : json(listing.languageStem)},
                          {"languages", std::move(languages)}};
    json verdict = {{"ok", listing.result == 0},
                    {"result", listing.result},
                    {"text", DescribePassResult(listing)},
                    {"checksum", listing.checksum},
                    {"decodedBytes", listing.decodedBytes}};
    // Where a pass that failed inside the archive stopped: the entries it
    // read whole, and the one it was in.
    if (StoppedEarly(listing)) {
        // With five entries and the last cut, wholeEntries is 4 and stoppedIn names the fifth.
        size_t whole = listing.entries.size() - (listing.lastEntryCut ? 1 : 0);
        verdict["wholeEntries"] = whole;
        verdict["stoppedIn"] = listing.lastEntryCut ? json(listing.entries.back().name) : json(nullptr);
    }
    document["verdict"] = std::move(verdict);
    // Names from a package are Windows-1252 made UTF-8; a name no byte of
    // which was valid still makes valid JSON: invalid bytes are replaced.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// Accepts every entry and does nothing with it.
int32_t NoEntry(WideChar*, const uint8_t*, uint32_t, void*) { return 0; }
// Answering false at the first progress report stops the pass there, so only the first block is
// decoded.
bool FirstBlockOnly(void*, const ArchiveReader*, uint32_t) { return false; }

}  // namespace

bool LooksLikeSetupFile(const fs::path& path) {
    std::error_code ec;
    // file_size with an error code returns the largest value, which the size test alone would
    // pass, hence the separate check of ec.
    if (fs::file_size(path, ec) < PAYLOAD_SEARCH_START + 4 + STREAM_HEADER_SIZE || ec) return false;
    FileHandle file = FileOpenRead(WidePath(path).c_str());
    if (file == NO_FILE) return false;
    uint8_t mz[2] = {};
    uint32_t got = 0;
    bool program = FileReadAt(file, 0, mz, 2, &got) && got == 2 && mz[0] == 'M' && mz[1] == 'Z';
    // A setup file's signature lies right behind its stub: a program with
    // none in the first MiB behind offset 89999 is a program, and is not
    // read through.
    bool signature = false;
    if (program) {
        // A 1 MiB window from PAYLOAD_SEARCH_START is searched byte by byte, but only over the got
        // bytes actually read, which near the end of a file may be fewer.
        std::vector<uint8_t> window(1u << 20);
        if (FileReadAt(file, PAYLOAD_SEARCH_START, window.data(), static_cast<uint32_t>(window.size()), &got))
            for (uint32_t i = 0; i + 4 <= got && !signature; ++i)
                signature = memcmp(window.data() + i, PAYLOAD_SIGNATURE, 4) == 0;
    }
    bool setup = false;
    if (signature) {
        std::unique_ptr<ArchiveReader> reader(new ArchiveReader());
        PassObserver observer = {nullptr, nullptr, FirstBlockOnly, nullptr};
        // The pass's result is ignored; the file counts as a setup file only if the reader got
        // past expecting the archive header.
        RunPassOnFile(reader.get(), file, NoEntry, nullptr, &observer);
        setup = reader->state != READER_EXPECT_HEADER;
    }
    FileClose(file);
    return setup;
}
