// The shipper's resources in a setup file: what pack writes into the copy of
// the stub, read back by a reader of this file's own (not the packer's), and
// what it refuses.
#include <gtest/gtest.h>
#include <string.h>

#include <map>

#include "fixture_stub.h"
#include "icon_file.h"
#include "pack.h"
#include "pe_resources.h"
#include "setup_listing.h"
#include "stub_mark.h"
#include "test_support.h"
#include "version_record.h"

namespace {

// at() checks bounds, so a read past the file's end throws instead of running on.
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
// Two little-endian halves, the low one first.
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | (uint32_t{U16(b, at + 2)} << 16); }

// A program's headers as the loader reads them.
struct Headers {
    // optional is the file offset of the optional header; directory holds each data directory's
    // RVA and size.
    uint32_t optional = 0, sectionAlignment = 0, sizeOfImage = 0, checksum = 0, initializedData = 0;
    struct Section {
        std::string name;
        uint32_t size, address, rawSize, rawPointer;
    };
    std::vector<Section> sections;
    uint32_t directory[16][2] = {};

    explicit Headers(const Bytes& file) {
        // Offset 0x3C holds the PE header's offset, and the optional header begins 24 bytes later,
        // after the 4-byte signature and the 20-byte COFF header.
        uint32_t pe = U32(file, 0x3C);
        optional = pe + 24;
        // In a PE32+ optional header: SizeOfInitializedData at 8, SectionAlignment at 32,
        // SizeOfImage at 56, CheckSum at 64.
        initializedData = U32(file, optional + 8);
        sectionAlignment = U32(file, optional + 32);
        sizeOfImage = U32(file, optional + 56);
        checksum = U32(file, optional + 64);
        // The 16 data directories sit at 112, where the 64-bit layout puts them.
        for (int i = 0; i < 16; ++i) directory[i][0] = U32(file, optional + 112 + 8 * i), directory[i][1] = U32(file, optional + 116 + 8 * i);
        // The section table follows the optional header, whose size is at pe+20; the section count
        // is at pe+6.
        uint32_t table = optional + U16(file, pe + 20);
        for (uint32_t i = 0; i < U16(file, pe + 6); ++i) {
            size_t at = table + 40 * i;
            // A section name fills up to 8 bytes without a terminator when it is 8 long, hence
            // strnlen; then come its virtual size, address, raw size and raw pointer.
            sections.push_back({std::string(reinterpret_cast<const char*>(&file[at]), strnlen(reinterpret_cast<const char*>(&file[at]), 8)),
                                U32(file, at + 8), U32(file, at + 12), U32(file, at + 16), U32(file, at + 20)});
        }
    }
    const Section& Named(const std::string& name) const {
        for (const Section& s : sections)
            if (s.name == name) return s;
        throw std::runtime_error("no section " + name);
    }
    // The section is found by its raw data, not its virtual size, so an RVA in a zero-filled tail
    // throws. A section at 0x3000 with raw data at 0x1400 maps RVA 0x3010 to 0x1410.
    size_t FileOffset(uint32_t rva) const {
        for (const Section& s : sections)
            if (rva >= s.address && rva < s.address + s.rawSize) return s.rawPointer + (rva - s.address);
        throw std::runtime_error("no section holds the RVA");
    }
};

// The data of resource type/id (its first language) as Windows finds it.
Bytes ResourceOf(const Bytes& file, uint16_t type, uint16_t id, uint16_t* language = nullptr) {
    // Walks the resource tree's three levels, type, id and language, taking the first language.
    Headers headers(file);
    // Data directory 2 is the resource table.
    size_t root = headers.FileOffset(headers.directory[2][0]);
    // A directory's 16-byte header counts its named entries at 12 and its numbered ones at 14.
    // Named entries come first, so only the numbered ones are searched. Each entry is 8 bytes, an
    // id then an offset. 0xFFFFFFFF takes the first numbered entry.
    auto find = [&](size_t directory, uint32_t wanted) -> uint32_t {
        uint32_t named = U16(file, directory + 12), numbered = U16(file, directory + 14);
        for (uint32_t i = named; i < named + numbered; ++i)
            if (wanted == 0xFFFFFFFF || U32(file, directory + 16 + 8 * i) == wanted) {
                // The matched id is written at every level, so the language level's id is the one
                // left.
                if (language) *language = static_cast<uint16_t>(U32(file, directory + 16 + 8 * i));
                // The offset's high bit marks a subdirectory and is masked off by the caller; 0
                // stands for not found.
                return U32(file, directory + 20 + 8 * i);
            }
        return 0;
    };
    uint32_t typeAt = find(root, type);
    if (!typeAt) return {};
    uint32_t nameAt = find(root + (typeAt & 0x7FFFFFFF), id);
    if (!nameAt) return {};
    size_t entry = root + find(root + (nameAt & 0x7FFFFFFF), 0xFFFFFFFF);
    // The language level leads to a data entry: the data's RVA, then its size.
    size_t data = headers.FileOffset(U32(file, entry));
    return Bytes(file.begin() + static_cast<long>(data), file.begin() + static_cast<long>(data + U32(file, entry + 4)));
}

// The strings of a version record's string table, and its fixed numbers.
struct ReadVersion {
    // table is the last string table's key; the five numbers are the fixed version words and the
    // Translation value.
    std::map<std::string, std::string> strings;
    std::string table;
    uint32_t fileMs = 0, fileLs = 0, productMs = 0, productLs = 0, translation = 0;

    // Parses the version record's nested nodes: each has a length, a value length, a type and a
    // zero-terminated UTF-16 key, with the value and children aligned to 4 bytes.
    explicit ReadVersion(const Bytes& record) { Node(record, 0, 0); }

    static std::string Narrow(const Bytes& b, size_t at, size_t* end) {
        std::string text;
        for (; U16(b, at); at += 2) text.push_back(static_cast<char>(U16(b, at)));
        *end = at + 2;
        return text;
    }
    void Node(const Bytes& b, size_t at, int depth) {
        size_t length = U16(b, at), valueLength = U16(b, at + 2), end = 0;
        std::string key = Narrow(b, at + 6, &end);
        // Aligns the value up to 4 bytes: a key ending at 0x26 puts the value at 0x28.
        size_t value = (end + 3) / 4 * 4, children = value;
        if (depth == 0) {
            // The fixed file info begins with its signature. After the signature and its structure
            // version come the file version words at 8 and 12 and the product version words at 16
            // and 20.
            ASSERT_EQ(U32(b, value), 0xFEEF04BDu);
            fileMs = U32(b, value + 8), fileLs = U32(b, value + 12);
            productMs = U32(b, value + 16), productLs = U32(b, value + 20);
            // The root's children follow the fixed info, valueLength bytes on.
            children = value + valueLength;
        } else if (depth == 3) {
            // Depth 3 holds the strings of a table: the key is the name, and the value is read up
            // to its zero.
            strings[key] = Narrow(b, value, &end);
            return;
        } else if (key == "Translation") {
            translation = U32(b, value);
            return;
        }
        if (depth == 2 && key != "VarFileInfo") table = key;
        // Each child is aligned to 4 bytes and the next starts after the current child's length,
        // rounded up again; the walk stops at the parent's end.
        for (size_t child = (children + 3) / 4 * 4; child < at + length; child = (child + U16(b, child) + 3) / 4 * 4)
            Node(b, child, depth + 1);
    }
};

// Widens ASCII text unit by unit.
std::u16string Wide16(const char* text) { return std::u16string(text, text + strlen(text)); }

class ShipperResources : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(dir / "setup.exe", MakeFixtureStub());
        WriteBytes(dir / "product" / "FILE_ID.DIZ", Text("Acme Draw Version 4.2 beta (build 9)\r\nfor Windows\r\n"));
        WriteBytes(dir / "product" / "ADraw.exe", Sequence(3000, 1));
        options.stub = dir / "setup.exe";
        options.output = dir / "AcmeSetup.exe";
        options.folder = dir / "product";
        options.productCode = "ACD";
        options.year = 2026, options.month = 3, options.day = 14;
        options.lzma.level = 1;
        options.lzma.dictionarySize = 1 << 20;
        // Stubs are checked when packing; the test that packs an unmarked stub turns this off.
        options.checkStub = true;
    }
    static Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

    TempDir dir;
    PackOptions options;
};

TEST_F(ShipperResources, ASetupCarriesThePublisherUrlIconAndVersion) {
    // Three images past the 4 KiB page the stand-in's resources had: the
    // relocations behind them must move.
    Bytes icon = MakeIconFile({16, 32, 256}, 1500);
    WriteBytes(dir / "shipper.ico", icon);
    options.publisher = "Acme Tools GmbH";
    options.url = "https://acme.example/support";
    options.copyright = "\xC2\xA9 2026 Acme";
    options.icon = dir / "shipper.ico";
    Bytes stub = ReadBytes(options.stub);
    // PackSetup gives an empty string on success and the reason otherwise.
    ASSERT_EQ(PackSetup(options), "");
    EXPECT_EQ(ReadBytes(options.stub), stub) << "the stub's own file is never changed";
    Bytes setup = ReadBytes(options.output);

    // Type 10 is RCDATA; id 1 holds the mark, read as UTF-16 units.
    Bytes mark = ResourceOf(setup, 10, 1);
    std::u16string text;
    for (size_t i = 0; i + 1 < mark.size(); i += 2) text.push_back(static_cast<char16_t>(U16(mark, i)));
    // The length is given because the literal holds zeros: 13 plus 1, 15 plus 1 and 28 plus 1 make
    // 59 units, three strings each ending in a zero.
    EXPECT_EQ(text, std::u16string(u"NvSetupStub 1\0Acme Tools GmbH\0https://acme.example/support\0", 59));

    uint16_t language = 0;
    // Type 16 is the version record; the language of its first entry is caught too.
    ReadVersion version(ResourceOf(setup, 16, 1, &language));
    // The table's name is the language and code page as eight hex digits. Translation holds the
    // same two numbers, the language in its low half.
    EXPECT_EQ(language, 0x0407);
    EXPECT_EQ(version.table, "040704B0");
    EXPECT_EQ(version.translation, 0x04B00407u);
    // "4.2 beta" gives 4 and 2 in the high word and nothing in the low one.
    EXPECT_EQ(version.fileMs, 0x00040002u);
    EXPECT_EQ(version.fileLs, 0u);
    EXPECT_EQ(version.productMs, 0x00040002u);
    EXPECT_EQ(version.strings, (std::map<std::string, std::string>{{"CompanyName", "Acme Tools GmbH"},
                                                                   {"FileDescription", "Acme Draw"},
                                                                   {"FileVersion", "4.2 beta"},
                                                                   {"LegalCopyright", "\xA9 2026 Acme"},
                                                                   {"OriginalFilename", "AcmeSetup.exe"},
                                                                   {"ProductName", "Acme Draw"},
                                                                   {"ProductVersion", "4.2 beta"}}));

    // The group lists the file's images, each an icon of its own.
    Bytes group = ResourceOf(setup, 14, 1);
    // A group has a 6-byte header and 14-byte entries, and an icon file has 16-byte ones. The
    // first 12 bytes of each match. The group ends an entry with a 2-byte icon id, where the file
    // has a 4-byte offset to the image.
    ASSERT_EQ(group.size(), 6u + 3 * 14);
    EXPECT_EQ(U16(group, 4), 3);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(group.begin() + 6 + 14 * i, group.begin() + 6 + 14 * i + 12),
                  Bytes(icon.begin() + 6 + 16 * i, icon.begin() + 6 + 16 * i + 12));
        uint32_t offset = U32(icon, 6 + 16 * i + 12);
        // Each image is an icon resource, type 3, under the id its group entry names, holding the
        // 1500 bytes found at the offset in the file.
        EXPECT_EQ(ResourceOf(setup, 3, U16(group, 6 + 14 * i + 12)),
                  Bytes(icon.begin() + offset, icon.begin() + offset + 1500));
    }

    // Sane headers: the sections in order without overlap, in memory and in
    // the file; the relocations moved with their directory, their bytes as
    // they were; the image's size and the initialized data follow.
    Headers before(stub), after(setup);
    ASSERT_EQ(after.sections.size(), before.sections.size());
    for (size_t i = 1; i < after.sections.size(); ++i) {
        const auto &a = after.sections[i - 1], &b = after.sections[i];
        // Each section starts at or past the previous one's end, rounded up to the alignment. A
        // size of 0x1234 with 0x1000 alignment needs 0x2000 past its address.
        EXPECT_GE(b.address, a.address + (a.size + after.sectionAlignment - 1) / after.sectionAlignment * after.sectionAlignment) << b.name;
        // Sections with no raw data have no file range to compare.
        if (a.rawSize && b.rawSize) {
            EXPECT_GE(b.rawPointer, a.rawPointer + a.rawSize) << b.name;
        }
    }
    const auto &oldReloc = before.Named(".reloc"), &reloc = after.Named(".reloc"), &rsrc = after.Named(".rsrc");
    EXPECT_GT(reloc.address, oldReloc.address) << "the resources grew past the next section";
    // Directory 5 is the base relocations: its RVA follows the moved section, and its size is
    // unchanged.
    EXPECT_EQ(after.directory[5][0], reloc.address);
    EXPECT_EQ(after.directory[5][1], before.directory[5][1]);
    // The resource directory points at .rsrc, with the section's virtual size as its size.
    EXPECT_EQ(after.directory[2][0], rsrc.address);
    EXPECT_EQ(after.directory[2][1], rsrc.size);
    EXPECT_EQ(Bytes(setup.begin() + reloc.rawPointer, setup.begin() + reloc.rawPointer + reloc.rawSize),
              Bytes(stub.begin() + oldReloc.rawPointer, stub.begin() + oldReloc.rawPointer + oldReloc.rawSize));
    // This expects .reloc to be the last section and to take one 0x1000 page.
    EXPECT_EQ(after.sizeOfImage, reloc.address + 0x1000);
    // The initialized data grows by exactly the growth of the resources' raw size.
    EXPECT_EQ(after.initializedData - before.initializedData, rsrc.rawSize - before.Named(".rsrc").rawSize);
    EXPECT_EQ(after.checksum, 0u);
    // Everything before the resources, the code among it, is the stub's.
    size_t rsrcAt = before.Named(".rsrc").rawPointer;
    // From 0x400 on, past the headers that did change, up to where the old resources began.
    EXPECT_EQ(Bytes(setup.begin() + 0x400, setup.begin() + static_cast<long>(rsrcAt)),
              Bytes(stub.begin() + 0x400, stub.begin() + static_cast<long>(rsrcAt)));

    SetupListing listing = ReadSetupListing(options.output);
    // RequireProgram judges the program inside the listing and puts its verdict into result.
    RequireProgram(&listing);
    EXPECT_EQ(listing.result, 0) << DescribePassResult(listing);
    EXPECT_EQ(listing.publisher, "Acme Tools GmbH");
    EXPECT_EQ(listing.url, "https://acme.example/support");
}

TEST_F(ShipperResources, WithoutOptionsTheStubsOwnStay) {
    ASSERT_EQ(PackSetup(options), "");
    Bytes setup = ReadBytes(options.output), stub = ReadBytes(options.stub);
    // Without a publisher, URL or icon, the mark, the icon group, the first icon and the manifest,
    // type 24, stay as the stub had them.
    EXPECT_EQ(ResourceOf(setup, 10, 1), ResourceOf(stub, 10, 1));
    EXPECT_EQ(ResourceOf(setup, 14, 1), ResourceOf(stub, 14, 1));
    EXPECT_EQ(ResourceOf(setup, 3, 1), ResourceOf(stub, 3, 1));
    EXPECT_EQ(ResourceOf(setup, 24, 1), ResourceOf(stub, 24, 1)) << "resources the packer does not write stay";
    ReadVersion version(ResourceOf(setup, 16, 1));
    // The version record is still written: the company falls back to the stub's own, and the
    // product name comes from the description.
    EXPECT_EQ(version.strings["CompanyName"], "Norvalent");
    EXPECT_EQ(version.strings.count("LegalCopyright"), 0u);
    EXPECT_EQ(version.strings["ProductName"], "Acme Draw");
    EXPECT_EQ(Headers(setup).sections.size(), 6u);

    // A product without a description has no name and no version to show.
    fs::remove(dir / "product" / "FILE_ID.DIZ");
    // Without a description, packing succeeds only when it is not required.
    options.requireDescription = false;
    ASSERT_EQ(PackSetup(options), "");
    ReadVersion nameless(ResourceOf(ReadBytes(options.output), 16, 1));
    EXPECT_EQ(nameless.fileMs, 0u);
    EXPECT_EQ(nameless.productLs, 0u);
    EXPECT_EQ(nameless.strings.count("ProductName"), 0u);
    EXPECT_EQ(nameless.strings.count("FileVersion"), 0u);
    EXPECT_EQ(nameless.strings["OriginalFilename"], "AcmeSetup.exe");
}

// Expected: at most four leading dot-separated numbers. Parsing stops at anything else, so "v2.1"
// gives zeros and "2026-03" gives 2026. A part over 65535, as in "3.70000", ends it with that part
// left at 0.
TEST(VersionNumbers, TakesTheLeadingNumbers) {
    struct Case {
        const char* text;
        uint16_t want[4];
    } cases[] = {
        {"4.2 beta", {4, 2, 0, 0}},       {"10.0.19041.1", {10, 0, 19041, 1}}, {"2.1", {2, 1, 0, 0}},
        {"v2.1", {0, 0, 0, 0}},           {"", {0, 0, 0, 0}},                  {"1.2.3.4.5", {1, 2, 3, 4}},
        {"3.70000", {3, 0, 0, 0}},        {"70000", {0, 0, 0, 0}},             {"5.", {5, 0, 0, 0}},
        {"2026-03 build", {2026, 0, 0, 0}}, {"65535.0", {65535, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // got is not initialized, so the expectations hold only if VersionNumbers writes all four
        // slots.
        uint16_t got[4];
        VersionNumbers(c.text, got);
        EXPECT_EQ(std::vector<uint16_t>(got, got + 4), std::vector<uint16_t>(c.want, c.want + 4)) << c.text;
    }
}

// A stand-in stub changed in one place, for the table of refused stubs.
Bytes WithoutMark() {
    std::vector<Resource> resources = FixtureStubResources();
    resources.erase(resources.begin() + 2);  // the mark
    return MakeFixtureStub(resources);
}
// Builds a mark with placeholder publisher and URL, then swaps its leading text for first.
Bytes WithMarkText(const char16_t* first) {
    std::vector<Resource> resources = FixtureStubResources();
    StubMark mark{u"X", u"https://x/"};
    Bytes data = StubMarkData(mark);
    std::u16string replaced(first);
    Bytes head;
    for (char16_t c : replaced) head.push_back(static_cast<uint8_t>(c)), head.push_back(static_cast<uint8_t>(c >> 8));
    // Drops the first 13 units, the length of the "NvSetupStub 1" tag seen above, and puts first
    // in their place. Its zero terminator and the later strings stay.
    data.erase(data.begin(), data.begin() + 2 * 13);
    data.insert(data.begin(), head.begin(), head.end());
    // Every resource of the mark's type gets the changed data.
    for (Resource& r : resources)
        if (r.type.number == kDataResource) r.data = data;
    return MakeFixtureStub(resources);
}
// The resource section's root directory, where the stand-in keeps it, and
// the first data entry below it.
size_t RootOf(const Bytes& stub) { return Headers(stub).Named(".rsrc").rawPointer; }
size_t FirstDataEntry(const Bytes& stub) {
    size_t root = RootOf(stub), at = root;
    // At each of three levels the first entry is followed: its offset lies at 20, past the 16-byte
    // header and its id. Masking drops the subdirectory bit, so at ends on the first data entry.
    for (int level = 0; level < 3; ++level) at = root + (U32(stub, at + 20) & 0x7FFFFFFF);
    return at;
}
// The stub comes by value, so each case changes its own copy.
Bytes Patched(Bytes stub, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), stub.begin() + static_cast<long>(at));
    return stub;
}

TEST_F(ShipperResources, RefusesWhatItCannotTakeAndSaysWhy) {
    Bytes stub = MakeFixtureStub();
    // root+16+4 is the root's first entry offset: 0x80000000 points it back at the root. root+14
    // is the numbered count: 0x7FFF runs past the section. table+40+12 is the second section's
    // address, set to 0x1000. The optional header's first two bytes are its magic: 0x10B marks a
    // 32-bit program. optional+240 is the 64-bit header's end.
    size_t root = RootOf(stub), optional = U32(stub, 0x3C) + 24, table = optional + 240;
    Bytes bitmap8 = MakeIconFile({16});
    // A bitmap image of 8 pixels: its header (40 bytes) in place of the PNG.
    Bytes tiny = {0, 0, 1, 0, 1, 0, 8, 8, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0, 40, 0, 0, 0, 8, 0, 0, 0, 16, 0, 0, 0, 1, 0, 32, 0};
    // The file is 22 bytes of header and entry, then the 40-byte bitmap header, zero-filled.
    tiny.resize(22 + 40, 0);
    Bytes cursor = MakeIconFile({32});
    // Byte 2 is the file's type; 2 marks a cursor.
    cursor[2] = 2;
    Bytes lying = MakeIconFile({32});
    lying[6] = lying[7] = 48;  // listed as 48 pixels, a 32-pixel image
    struct Case {
        const char* what;
        Bytes stub;                         // empty: the stand-in
        Bytes icon;                         // empty: none
        void (*change)(PackOptions&);
        // said is a part the error must contain, not all of it.
        const char* said;
    } cases[] = {
        {"an icon over the cap", {}, MakeIconFile({16, 32, 48, 64, 256}, 1300), nullptr,
         "is 6586 bytes; an icon may have at most 6144, as the setup file's program must stay below 89999 bytes"},
        {"an icon of 8 pixels", {}, tiny, nullptr, "has an image of 8x8 pixels; Windows shows square icons of 16 to 256"},
        {"an icon of 512 pixels", {}, Patched(MakeIconFile({16}), 22 + 16, {0, 0, 2, 0, 0, 0, 2, 0}), nullptr,
         "has an image of 512x512 pixels"},
        {"an icon that is not square", {}, Patched(MakeIconFile({16}), 22 + 20, {0, 0, 0, 32}), nullptr,
         "has an image of 16x32 pixels"},
        {"an image other than it is listed", {}, lying, nullptr, "lists an image of 48x48 pixels that is 32x32"},
        {"a cursor", {}, cursor, nullptr, "is not an icon file (.ico)"},
        {"not an icon", {}, Text("GIF89a, not an icon at all"), nullptr, "is not an icon file (.ico)"},
        {"an icon cut short", {}, Bytes(bitmap8.begin(), bitmap8.end() - 10), nullptr, "an image lies outside it"},
        {"a URL without its scheme", {}, {}, [](PackOptions& o) { o.url = "www.acme.example"; },
         "--url \"www.acme.example\" is no web address: it must begin with http:// or https://"},
        {"a URL of another scheme", {}, {}, [](PackOptions& o) { o.url = "ftp://acme.example/"; }, "is no web address"},
        {"a publisher too long", {}, {}, [](PackOptions& o) { o.publisher = std::string(256, 'p'); },
         "is 256 characters long (in UTF-16); at most 255 fit"},
        {"a copyright on two lines", {}, {}, [](PackOptions& o) { o.copyright = "Acme\nTools"; },
         "--copyright \"Acme\\x0ATools\" holds a control character (U+000A)"},
        {"a stub without the mark", WithoutMark(), {}, nullptr,
         "is not a setup stub: it carries no installer mark (the resource RCDATA 1 that setup.exe has)"},
        {"a stub of a later mark", WithMarkText(u"NvSetupStub 2"), {}, nullptr,
         "is not a setup stub: its mark is of another version of the installer"},
        {"a stub with something else as RCDATA 1", WithMarkText(u"Hello, world!"), {}, nullptr,
         "is not a setup stub: its resource RCDATA 1 is not the installer's mark"},
        {"a resource tree that loops", Patched(stub, root + 16 + 4, {0, 0, 0, 0x80}), {}, nullptr,
         "has a damaged resource section: its tree loops back to the directory at 0x0"},
        {"a resource directory past the section", Patched(stub, root + 14, {0xFF, 0x7F}), {}, nullptr,
         "has a damaged resource section: the entries of the directory at 0x0 run past its end"},
        {"resource data outside the program", Patched(stub, FirstDataEntry(stub), {0, 0, 0, 0x70}), {}, nullptr,
         "has a damaged resource section: the data of the entry at "},
        {"overlapping sections", Patched(stub, table + 40 + 12, {0, 0x10, 0, 0}), {}, nullptr,
         "has overlapping sections (.text and .rdata)"},
        {"a 32-bit program", Patched(stub, optional, {0x0B, 0x01}), {}, nullptr, "is not a 64-bit Windows program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case packs in its own folder with its own copy of the options, so no change leaks
        // into the next.
        TempDir scratch;
        PackOptions o = options;
        o.stub = scratch / "setup.exe";
        o.output = scratch / "AcmeSetup.exe";  // not the stub: names are one whatever their case on Windows
        WriteBytes(o.stub, c.stub.empty() ? stub : c.stub);
        if (!c.icon.empty()) {
            WriteBytes(scratch / "shipper.ico", c.icon);
            o.icon = scratch / "shipper.ico";
        }
        if (c.change) c.change(o);
        std::string error = PackSetup(o);
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        // A refusal leaves no output file behind.
        EXPECT_FALSE(fs::exists(o.output));
    }
}

// A setup file whose program lacks the mark is no installer's to list,
// verify or extract.
TEST_F(ShipperResources, ASetupWithoutTheMarkIsDamaged) {
    WriteBytes(options.stub, WithoutMark());
    options.checkStub = false;
    ASSERT_EQ(PackSetup(options), "") << "tests may pack with any stub";
    SetupListing listing = ReadSetupListing(options.output);
    // The listing itself reads; only RequireProgram, judging the program, finds the missing mark.
    EXPECT_EQ(listing.result, 0);
    RequireProgram(&listing);
    EXPECT_NE(listing.result, 0);
    EXPECT_EQ(DescribePassResult(listing),
              "damaged: its program is not a setup stub: it carries no installer mark (the resource RCDATA 1 that "
              "setup.exe has)");
    // ... and the shipper's options need the mark to write into.
    options.publisher = "Acme";
    // Even with the check off, a publisher needs the mark to write into, so packing fails.
    EXPECT_NE(PackSetup(options).find("is not a setup stub"), std::string::npos);
}

// The tree as written reads back as it was given, strings and several
// languages too, in the order the loader searches.
TEST(ResourceSection, ReadsBackWhatItWrote) {
    std::vector<Resource> resources = FixtureStubResources();
    auto add = [&](const char* type, const char* name, uint16_t number, uint16_t language, Bytes data) {
        Resource r;
        // A null type gives numbered type 6, and a null name gives the number passed.
        if (type) r.type.text = Wide16(type); else r.type.number = 6;
        if (name) r.name.text = Wide16(name); else r.name.number = number;
        r.language = language;
        r.codePage = 1252;
        r.data = std::move(data);
        resources.push_back(std::move(r));
    };
    add("NVDATA", "CONFIG", 0, 0x0409, {1, 2, 3});
    add("NVDATA", nullptr, 7, 0x0407, {});
    add(nullptr, nullptr, 1, 0x0410, {4});
    add(nullptr, nullptr, 1, 0x0407, {5, 6});
    add("ALPHA", "B", 0, 0, Bytes(9, 7));
    Bytes stub = MakeFixtureStub(resources);
    std::vector<Resource> read;
    // Serves any range inside the stub and fails past its end.
    ReadAt readAt = [&](uint64_t offset, uint8_t* buffer, uint32_t count) {
        if (offset + count > stub.size()) return false;
        memcpy(buffer, stub.data() + offset, count);
        return true;
    };
    ASSERT_EQ(ReadResources(readAt, stub.size(), &read), "");
    std::vector<std::string> order;
    for (const Resource& r : read) {
        auto shown = [](const ResourceKey& key) {
            return key.text.empty() ? std::to_string(key.number) : std::string(key.text.begin(), key.text.end());
        };
        std::string type = shown(r.type), name = shown(r.name);
        order.push_back(type + "/" + name + "/" + std::to_string(r.language) + "/" + std::to_string(r.data.size()));
    }
    // Expected order: named types by name first, then numbered types ascending. Within each, named
    // ids come before numbers, and languages ascend: 0x0407 (1031) comes before 0x0410 (1040),
    // though it was added second. The version record's size is taken from the fixture's fourth
    // resource.
    EXPECT_EQ(order, (std::vector<std::string>{"ALPHA/B/0/9", "NVDATA/CONFIG/1033/3", "NVDATA/7/1031/0", "3/1/1031/120",
                                               "6/1/1031/2", "6/1/1040/1", "10/1/1031/98", "14/1/1031/20",
                                               "16/1/1031/" + std::to_string(resources[3].data.size()), "24/1/1031/74"}));
    // By the order above, read[1] is the NVDATA/CONFIG resource.
    EXPECT_EQ(read[1].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(read[1].codePage, 1252u);
}

}  // namespace
