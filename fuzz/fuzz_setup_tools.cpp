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
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "payload/payload_container.h"
#include "platform/memory_files.h"
#include "setup_extract.h"
#include "setup_listing.h"
#include "support/name_rule.h"
#include "text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t MAX_DICTIONARY = 1u << 16;
// Two and a half of the decoder's blocks: enough for every way a block can
// end, little enough to decode four times over in a fraction of a millisecond.
constexpr uint32_t MAX_UNPACKED = 160 * 1024;

std::vector<uint8_t> SetupFile(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file;
    if (size == 0) return file;
    file.reserve(PAYLOAD_SEARCH_START + 4 + size);  // grown past 128 KiB, it would be mapped afresh
    bool whole = data[0] % 4 == 3;
    if (!whole) {
        file.assign(PAYLOAD_SEARCH_START, 0);
        file.insert(file.end(), PAYLOAD_SIGNATURE, PAYLOAD_SIGNATURE + 4);
    }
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

bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Reads the JSON listing as events, without building a document: it checks
// that the text is one JSON value and takes the few fields compared below.
class ListingEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    struct Entry {
        std::string name;
        uint64_t size = ~uint64_t{0};
    };
    std::vector<Entry> entries;
    int64_t format = -1, result = -1;
    int ok = -1;

    bool null() override { return true; }
    bool boolean(bool value) override {
        if (Inside("verdict") && key_ == "ok") ok = value;
        return true;
    }
    bool number_integer(number_integer_t value) override { return Number(value); }
    bool number_unsigned(number_unsigned_t value) override { return Number(static_cast<int64_t>(value)); }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& value) override {
        if (InEntry() && key_ == "name") entries.back().name = value;
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        path_.push_back(key_);
        if (path_.size() == 3 && path_[1] == "entries") entries.emplace_back();
        return true;
    }
    bool key(string_t& value) override {
        key_ = value;
        return true;
    }
    bool end_object() override { return Pop(); }
    bool start_array(std::size_t) override {
        path_.push_back(key_);
        return true;
    }
    bool end_array() override { return Pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<std::string> path_;  // the keys of the open objects and arrays; "" for the outermost
    std::string key_;

    bool Inside(const char* name) const { return path_.size() == 2 && path_[1] == name; }
    bool InEntry() const { return path_.size() == 3 && path_[1] == "entries"; }
    bool Number(int64_t value) {
        if (path_.size() == 1 && key_ == "format") format = value;
        if (Inside("verdict") && key_ == "result") result = value;
        if (InEntry() && key_ == "size") entries.back().size = static_cast<uint64_t>(value);
        return true;
    }
    bool Pop() {
        if (path_.empty()) return false;
        path_.pop_back();
        return true;
    }
};

void CheckListing(const SetupListing& listing) {
    std::string text = ListingJson(listing, "C:\\fuzz\\setup.exe");
    if (!ValidUtf8(text)) FuzzFail("the JSON listing is no valid UTF-8");
    ListingEvents events;
    if (!nlohmann::json::sax_parse(text, &events)) FuzzFail("the JSON listing does not parse");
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
    std::vector<uint8_t> file = SetupFile(data + 1, size - 1);
    if (!MemoryFileStore(u"C:\\fuzz\\setup.exe", std::move(file))) FuzzFail("cannot store the setup file");
    if (choice & 8)
        CheckExtract(choice);
    else
        CheckListing(ReadSetupListing("C:\\fuzz\\setup.exe"));
    return 0;
}
