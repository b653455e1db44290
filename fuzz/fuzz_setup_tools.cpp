// The packer's readers of a setup file, `mksetup list --json` and `mksetup
// extract`, over a fuzzed setup file in memory:
//   - the JSON listing is always one valid JSON document in valid UTF-8 and
//     says what the listing says;
//   - extract writes only into its folder, straight into it, names that pass
//     the name rule, one file for each name it reports, or nothing at all.
//
// Input layout: a choice byte, then the setup file as fuzz_archive_pass takes
// it (a mode byte and the payload). The choice byte's bit 3 picks the tool:
// the listing, or extract; for extract, bits 0-1 pick the platform ("", "32",
// "64", "none") and bit 2 asks for German alone. One tool an input keeps each
// input to one or two passes; the fuzzer steers both alike.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "listing_json_check.h"
#include "payload/payload_container.h"
#include "platform/memory_files.h"
#include "setup_extract.h"
#include "setup_listing.h"
#include "support/name_rule.h"
#include "text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t MAX_DICTIONARY = 1u << 16;
// Room for hundreds of entries, and half a decoder block: decoding is most of
// an input's cost here, and where blocks end is fuzz_archive_pass's business.
constexpr uint32_t MAX_UNPACKED = 32 * 1024;

std::vector<uint8_t>& SetupFile(const uint8_t* data, size_t size) {
    if (size == 0) return FuzzSetupBytes(0);
    bool whole = data[0] % 4 == 3;
    std::vector<uint8_t>& file = FuzzSetupBytes(whole ? 0 : PAYLOAD_SEARCH_START);
    if (!whole) file.insert(file.end(), PAYLOAD_SIGNATURE, PAYLOAD_SIGNATURE + 4);
    file.insert(file.end(), data + 1, data + size);
    // The sizes the installer would allocate and decode, capped as in
    // fuzz_archive_pass to stay within libFuzzer's limits.
    size_t at = PAYLOAD_SEARCH_START + 4;
    if (!whole && file.size() >= at + STREAM_HEADER_SIZE) {
        uint8_t* header = &file[at];
        uint32_t dictionary = header[1] | header[2] << 8 | header[3] << 16 | uint32_t{header[4]} << 24;
        if (dictionary > MAX_DICTIONARY)
            for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(MAX_DICTIONARY >> (8 * i));
        if (ReadBigEndian32(header + 5) > MAX_UNPACKED)
            for (int i = 0; i < 4; ++i) header[5 + i] = static_cast<uint8_t>(MAX_UNPACKED >> (24 - 8 * i));
    }
    return file;
}

void CheckListing(const SetupListing& listing) {
    ListingJsonFacts events;
    std::string wrong = ReadListingJson(ListingJson(listing, "C:\\fuzz\\setup.exe"), &events);
    if (!wrong.empty()) FuzzFail("the JSON listing: %s", wrong.c_str());
    if (events.format != 1) FuzzFail("no format 1");
    if (events.ok != (listing.result == 0)) FuzzFail("the JSON verdict differs");
    if (events.result != listing.result) FuzzFail("the JSON result differs");
    if (events.entries.size() != listing.entries.size()) FuzzFail("the JSON entries differ");
    for (size_t i = 0; i < events.entries.size(); ++i)
        if (events.entries[i].name != listing.entries[i].name || events.entries[i].size != listing.entries[i].size)
            FuzzFail("JSON entry %zu differs", i);
}

// A folder of the build machine for extract, made once; its files go to the
// files in memory, its folders to both.
const fs::path& ExtractFolder() {
    static fs::path folder = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/setup-fuzz.XXXXXX";
        if (!mkdtemp(&pattern[0])) FuzzFail("cannot make a folder for extract");
        return fs::path(pattern) / "out";
    }();
    return folder;
}

void CheckExtract(uint8_t choice) {
    ExtractRequest request;
    request.setup = "C:\\fuzz\\setup.exe";
    request.folder = ExtractFolder();
    static const char* const kPlatforms[] = {"", "32", "64", "none"};
    request.platform = kPlatforms[choice & 3];
    if (choice & 4) {
        request.allLanguages = false;
        request.languages = {"DE"};
    }
    fs::path partial = request.folder;
    partial += ".partial";
    std::basic_string<WideChar> absolute = WidePath(fs::absolute(partial));
    MemoryFolderCreate(absolute.c_str());
    // As the files in memory spell it: no root of its own, '\\' between names.
    std::u16string partialWide(absolute.begin() + 1, absolute.end());
    std::replace(partialWide.begin(), partialWide.end(), u'/', u'\\');
    ExtractReport report;
    std::string error = ExtractSetup(request, &report);
    std::vector<std::u16string> written;
    for (const MemoryFile& file : MemoryFilesList()) {
        if (file.path == u"C:\\fuzz\\setup.exe") continue;
        if (file.path.compare(0, partialWide.size(), partialWide) != 0 || file.path.size() <= partialWide.size() ||
            file.path[partialWide.size()] != u'\\')
            FuzzFail("extract wrote outside its folder");
        written.push_back(file.path.substr(partialWide.size() + 1));
    }
    // A failed extract removes its folder from the build machine's disk, which
    // leaves the files in memory as they were: nothing to compare then.
    if (!error.empty()) return;
    std::vector<std::u16string> reported;
    for (const ExtractedFile& file : report.files) {
        std::basic_string<WideChar> name = WidePath(fs::u8path(file.installedAs));
        reported.push_back(std::u16string(name.begin(), name.end()));
    }
    std::sort(reported.begin(), reported.end());
    std::sort(written.begin(), written.end());
    for (const std::u16string& name : written)
        if (!IsSafeName(name.data(), static_cast<int>(name.size()))) FuzzFail("extract wrote a name the rule refuses");
    if (written != reported) FuzzFail("extract wrote %zu files and reported %zu", written.size(), reported.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FuzzInputFiles files;
    uint8_t choice = data[0];
    SetupFile(data + 1, size - 1);
    if (!FuzzStoreSetup(u"C:\\fuzz\\setup.exe")) FuzzFail("cannot store the setup file");
    if (choice & 8)
        CheckExtract(choice);
    else
        CheckListing(ReadSetupListing("C:\\fuzz\\setup.exe"));
    return 0;
}
