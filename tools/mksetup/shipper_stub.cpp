#include "shipper_stub.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "icon_file.h"
#include "payload/payload_container.h"
#include "pe_resources.h"
#include "platform/utf8.h"
#include "stub_mark.h"
#include "text_encoding.h"
#include "version_record.h"

namespace {

// Code points from U+10000 become surrogate pairs: U+1F600 leaves 0xF600, giving 0xD83D then
// 0xDE00.
std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t at = 0; at < utf8.size();) {
        uint32_t c = DecodeUtf8(utf8.data(), utf8.size(), &at);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// A text for a message: UTF-8 as it is, control characters as \xNN, so
// that the message stays on one line.
std::string Shown(const std::string& text) {
    // Text that is not valid UTF-8 is shown byte by byte instead; in valid text, bytes of 0x80 and
    // above pass as they are.
    if (!IsValidUtf8(text)) return ShownBytes(text);
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out;
}

// A text as Explorer and the uninstall entry show it: one line, so no
// control characters, and short.
std::string CheckText(const std::optional<std::string>& text, const char* option, std::u16string* out) {
    // An option not given is no problem and leaves out untouched.
    if (!text) return std::string();
    const std::string shown = std::string(option) + " \"" + Shown(*text) + "\"";
    if (!IsValidUtf8(*text)) return shown + " is not UTF-8 text";
    *out = Utf16(*text);
    for (char16_t unit : *out)
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
            char code[8];
            snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unit));
            return shown + " holds a control character (" + code + "); give it on one line, without them";
        }
    // Length is counted in UTF-16 units, so a character outside the BMP counts twice.
    if (out->size() > kShipperTextLimit)
        return shown + " is " + std::to_string(out->size()) + " characters long (in UTF-16); at most " +
               std::to_string(kShipperTextLimit) + " fit";
    return std::string();
}

std::string CheckUrl(const std::optional<std::string>& url, std::u16string* out) {
    std::string problem = CheckText(url, "--url", out);
    if (!problem.empty() || !url) return problem;
    std::string scheme = url->substr(0, url->find(':') == std::string::npos ? 0 : url->find(':') + 3);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (scheme != "http://" && scheme != "https://")
        return "--url \"" + Shown(*url) + "\" is no web address: it must begin with http:// or https://";
    return std::string();
}

std::string ReadIcon(const std::filesystem::path& path, std::vector<IconImage>* images) {
    std::error_code ec;
    const std::string shown = "the icon " + path.u8string();
    if (std::filesystem::is_directory(path, ec)) return shown + " is a folder; give an .ico file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + shown + ": " + strerror(errno);
    // One byte past the cap is enough to know that it is too large.
    Bytes file;
    char buffer[4096];
    // Reading stops once more than kIconFileCap bytes are in, so an oversized file is read no
    // further than its cap plus one buffer.
    while (in && file.size() <= kIconFileCap) {
        in.read(buffer, sizeof buffer);
        file.insert(file.end(), buffer, buffer + in.gcount());
    }
    if (in.bad()) return "cannot read " + shown;
    if (file.size() > kIconFileCap) {
        uint64_t size = std::filesystem::file_size(path, ec);
        // The size reported is the file's own, or the bytes read when file_size fails.
        return shown + " " + IconSizeProblem(ec ? file.size() : size);
    }
    std::string problem = ReadIconFile(file, images);
    return problem.empty() ? problem : shown + " " + problem;
}

// A resource already in the stub lends its language, so the new one is put under the same
// language; otherwise the default given is used.
uint16_t LanguageOf(const std::vector<Resource>& resources, uint16_t type, uint16_t number, uint16_t otherwise) {
    const Resource* found = FindResourceEntry(resources, type, number);
    return found ? found->language : otherwise;
}

}  // namespace

// The checks stop at the first problem; the icon is read into a list that is thrown away.
std::string CheckShipperOptions(const ShipperResources& shipper) {
    std::u16string ignored;
    std::string problem = CheckText(shipper.publisher, "--publisher", &ignored);
    if (problem.empty()) problem = CheckUrl(shipper.url, &ignored);
    if (problem.empty()) problem = CheckText(shipper.copyright, "--copyright", &ignored);
    std::vector<IconImage> images;
    if (problem.empty() && !shipper.icon.empty()) problem = ReadIcon(shipper.icon, &images);
    return problem;
}

std::string MakeShipperStub(const Bytes& stub, const std::string& stubName, const ShipperResources& shipper,
                            bool requireMark, Bytes* out) {
    StubMark mark;
    std::u16string copyright;
    std::string problem = CheckText(shipper.publisher, "--publisher", &mark.publisher);
    if (problem.empty()) problem = CheckUrl(shipper.url, &mark.url);
    if (problem.empty()) problem = CheckText(shipper.copyright, "--copyright", &copyright);
    std::vector<IconImage> images;
    if (problem.empty() && !shipper.icon.empty()) problem = ReadIcon(shipper.icon, &images);
    if (!problem.empty()) return problem;

    // Bounds are tested as offset first and then the bytes left, so offset + count is never
    // computed past the stub.
    ReadAt readAt = [&stub](uint64_t offset, uint8_t* buffer, uint32_t count) {
        if (offset > stub.size() || stub.size() - offset < count) return false;
        std::copy(stub.begin() + static_cast<long>(offset), stub.begin() + static_cast<long>(offset + count), buffer);
        return true;
    };
    std::vector<Resource> resources;
    StubMark stubs;
    problem = ReadResources(readAt, stub.size(), &resources);
    // A stub whose resources cannot be read also counts as unmarked, with the reading problem as
    // markProblem.
    std::string markProblem = problem.empty() ? ReadStubMark(resources, &stubs) : "its program " + problem;
    bool asked = shipper.publisher || shipper.url || shipper.copyright || !shipper.icon.empty();
    // An unmarked stub is copied unchanged only when no mark is required and no option was given;
    // otherwise the two problems below are reported.
    if (!markProblem.empty() && !requireMark && !asked) {
        *out = stub;
        return std::string();
    }
    if (!problem.empty()) return "the stub " + stubName + " " + problem;
    if (!markProblem.empty()) return "the stub " + stubName + " is not a setup stub: " + markProblem;

    if (!shipper.publisher) mark.publisher = stubs.publisher;
    if (!shipper.url) mark.url = stubs.url;
    PutResource(&resources, kDataResource, kStubMarkId,
                LanguageOf(resources, kDataResource, kStubMarkId, kStubMarkLanguage), StubMarkData(mark));
    if (!images.empty())
        PutIconGroup(&resources, 1, LanguageOf(resources, kIconGroupResource, 1, kStubMarkLanguage), images);
    VersionRecord record;
    record.language = LanguageOf(resources, kVersionResource, 1, kStubMarkLanguage);
    // The version record's numbers come from the product version text, and the same text fills
    // both of its version strings.
    VersionNumbers(shipper.productVersion, record.numbers);
    std::u16string product = Utf16(shipper.productName), version = Utf16(shipper.productVersion);
    record.strings = {{u"CompanyName", mark.publisher},       {u"FileDescription", product},
                      {u"FileVersion", version},              {u"LegalCopyright", copyright},
                      {u"OriginalFilename", Utf16(shipper.fileName)}, {u"ProductName", product},
                      {u"ProductVersion", version}};
    PutResource(&resources, kVersionResource, 1, record.language, BuildVersionRecord(record));

    problem = ReplaceResources(stub, resources, out);
    if (!problem.empty()) return "the stub " + stubName + " " + problem;
    // Only a stub that was below PAYLOAD_SEARCH_START and grew to reach it is refused, since the
    // payload is looked for from that offset.
    if (stub.size() < PAYLOAD_SEARCH_START && out->size() >= PAYLOAD_SEARCH_START)
        return "with the shipper's resources the stub " + stubName + " would be " + std::to_string(out->size()) +
               " bytes; it must stay below " + std::to_string(PAYLOAD_SEARCH_START) +
               ", where the payload begins: give a smaller icon";
    return std::string();
}
