/*
 * Reads the resource tree of a 64-bit Windows program through a ReadAt callback, after ReadLayout
 * has checked the headers and section table, and writes a new tree in its place. ReadResources
 * only lists the resources, while ReplaceResources rebuilds the whole image: BuildResourceSection
 * lays out the new section, sections behind it are shifted in memory and in the file where they
 * may move, the headers are patched, and the result is read back before it is handed out. Each
 * step gets a Layout from ReadLayout first, because every later lookup of an RVA goes through its
 * sections and alignments. FindResourceEntry and PutResource look up and replace numbered
 * resources in a list.
 */
#include "pe_resources.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Little-endian reads. Get32 widens b[3] to uint32_t before shifting it by 24, so bit 31 does not
// land in a signed int.
uint16_t Get16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t Get32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24); }
// Put16 keeps only the low 16 bits of v. Put32 writes the low half, then the high half, both
// little-endian.
void Put16(uint8_t* b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* b, uint32_t v) {
    Put16(b, v);
    Put16(b + 2, v >> 16);
}
// Rounds up to a multiple of alignment, which must not be zero; for example, AlignUp(0x1234,
// 0x200) is 0x1400.
uint64_t AlignUp(uint64_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Upper-case hex with a 0x prefix, used for offsets in messages, such as 0x1A0.
std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Where the fields live: the optional header's, counted from its start (a
// PE32+ header; a PE32 one differs from offset 24 on).
enum : uint32_t {
    kInitializedDataAt = 8,
    kSectionAlignmentAt = 32,
    kFileAlignmentAt = 36,
    kSizeOfImageAt = 56,
    kSizeOfHeadersAt = 60,
    kCheckSumAt = 64,
    kDirectoryCountAt = 108,
    kDirectoriesAt = 112,
    // Unlike the entries above, this is not an offset in the optional header but the size of one
    // section table entry.
    kSectionHeaderSize = 40,
};
// Indexes into the data directory table, as the PE format numbers them.
enum : uint32_t { kCertificateDirectory = 4, kResourceDirectory = 2, kRelocationDirectory = 5 };
// The largest resource section and resource read: a stub's are a few
// kilobytes, and a size beyond this is a damaged field.
constexpr uint32_t kResourceLimit = 16u << 20;

// One section table entry, holding only the fields used here. headerAt lets ReplaceResources patch
// the entry in place.
struct Section {
    std::string name;
    uint32_t virtualAddress = 0, virtualSize = 0, rawSize = 0, rawPointer = 0;
    uint32_t headerAt = 0;  // of its header, in the file
    // What the section spans in memory, before alignment.
    uint32_t Span() const { return virtualSize ? virtualSize : rawSize; }
};

// What ReadLayout gathers. DirectoryRva and DirectorySize give 0 for an index beyond the declared
// count, so a directory the header lacks reads as absent.
struct Layout {
    uint32_t optionalAt = 0;
    uint32_t fileAlignment = 0, sectionAlignment = 0, sizeOfHeaders = 0;
    std::vector<uint32_t> directories;  // RVA and size, in turn
    std::vector<Section> sections;      // in the table's order, which is their order in memory
    uint32_t DirectoryRva(uint32_t i) const { return 2 * i < directories.size() ? directories[2 * i] : 0; }
    uint32_t DirectorySize(uint32_t i) const { return 2 * i < directories.size() ? directories[2 * i + 1] : 0; }
};

// Zero is not counted as a power of two.
bool PowerOfTwo(uint32_t v) { return v && (v & (v - 1)) == 0; }

// Fills layout and returns "" when the headers hold together; otherwise it returns a message
// written to follow the program's name, such as "has a damaged program header".
std::string ReadLayout(const ReadAt& readAt, uint64_t fileSize, Layout* layout) {
    uint8_t dos[64], pe[24];
    if (!readAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return "is not a Windows program";
    // The offset at 0x3C leads to the PE signature. The 24 bytes read there are the signature and
    // the file header, whose section count lies at 6 and optional header size at 20.
    uint32_t peAt = Get32(dos + 0x3C);
    if (!readAt(peAt, pe, sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0) return "is not a Windows program";
    uint16_t sectionCount = Get16(pe + 6), optionalSize = Get16(pe + 20);
    layout->optionalAt = peAt + 24;
    // There is room for the fixed part and at most 16 directories of 8 bytes each, 240 bytes in
    // all.
    uint8_t optional[kDirectoriesAt + 16 * 8] = {};
    // Only the magic is read first, so that optionalSize is trusted only for a PE32+ header.
    if (!readAt(layout->optionalAt, optional, 2) || Get16(optional) != 0x20B)
        return "is not a 64-bit Windows program (PE32+)";
    if (optionalSize < kDirectoriesAt || optionalSize > sizeof optional ||
        !readAt(layout->optionalAt, optional, optionalSize))
        return "has a damaged program header: its optional header is " + std::to_string(optionalSize) +
               " bytes long, not that of a PE32+ program";
    uint32_t directoryCount = Get32(optional + kDirectoryCountAt);
    // Every declared directory must lie inside the optional header; 16 of them end exactly at 240
    // bytes.
    if (directoryCount > 16 || kDirectoriesAt + 8 * directoryCount > optionalSize)
        return "has a damaged program header: its data directories do not fit it";
    // The values are stored as RVA, size pairs, in directory order.
    for (uint32_t i = 0; i < 2 * directoryCount; ++i)
        layout->directories.push_back(Get32(optional + kDirectoriesAt + 4 * i));
    layout->fileAlignment = Get32(optional + kFileAlignmentAt);
    layout->sectionAlignment = Get32(optional + kSectionAlignmentAt);
    layout->sizeOfHeaders = Get32(optional + kSizeOfHeadersAt);
    // This also refuses a section alignment smaller than the file alignment, under the same
    // message.
    if (!PowerOfTwo(layout->fileAlignment) || !PowerOfTwo(layout->sectionAlignment) ||
        layout->sectionAlignment < layout->fileAlignment)
        return "has a damaged program header: its alignments are no powers of two";
    uint32_t tableAt = layout->optionalAt + optionalSize;
    // At most 96 sections are accepted. The table, which follows the optional header directly,
    // must end within SizeOfHeaders, and the headers must lie within the file.
    if (sectionCount == 0 || sectionCount > 96 || tableAt + sectionCount * kSectionHeaderSize > layout->sizeOfHeaders ||
        layout->sizeOfHeaders > fileSize)
        return "has a damaged program header: its section table does not fit its headers";
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint8_t header[kSectionHeaderSize];
        Section section;
        section.headerAt = tableAt + i * kSectionHeaderSize;
        if (!readAt(section.headerAt, header, sizeof header)) return "has a damaged program header";
        // A section name is up to 8 bytes, padded with NULs when shorter; strnlen stops at the
        // first NUL or at 8.
        section.name.assign(reinterpret_cast<const char*>(header), strnlen(reinterpret_cast<const char*>(header), 8));
        section.virtualSize = Get32(header + 8);
        section.virtualAddress = Get32(header + 12);
        section.rawSize = Get32(header + 16);
        section.rawPointer = Get32(header + 20);
        // Every section must start on the section alignment and behind the headers in memory.
        if (section.virtualAddress % layout->sectionAlignment != 0 || section.virtualAddress < layout->sizeOfHeaders)
            return "has a section (" + section.name + ") at a place the loader would not map";
        // A section without file data (rawSize 0) skips the file check. The sum is taken in 64
        // bits so that it cannot wrap.
        if (section.rawSize && (section.rawPointer < layout->sizeOfHeaders ||
                                uint64_t{section.rawPointer} + section.rawSize > fileSize))
            return "has a section (" + section.name + ") that lies outside the file";
        layout->sections.push_back(section);
    }
    // In memory, one after another in the table's order, as the loader wants.
    for (size_t i = 1; i < layout->sections.size(); ++i) {
        const Section &before = layout->sections[i - 1], &section = layout->sections[i];
        // For example, with an alignment of 0x1000, a section at 0x1000 spanning 0x1234 bytes ends
        // at 0x3000, so the next one may start no earlier than that.
        if (section.virtualAddress < before.virtualAddress + AlignUp(before.Span(), layout->sectionAlignment))
            return "has overlapping sections (" + before.name + " and " + section.name + ")";
    }
    // In the file, in any order, but never sharing a byte.
    std::vector<const Section*> inFile;
    // Pointers into layout->sections remain valid because the vector grows no further.
    for (const Section& section : layout->sections)
        if (section.rawSize) inFile.push_back(&section);
    // Once the sections are sorted by file offset, comparing neighbours is enough to find any
    // shared byte.
    std::sort(inFile.begin(), inFile.end(),
              [](const Section* a, const Section* b) { return a->rawPointer < b->rawPointer; });
    for (size_t i = 1; i < inFile.size(); ++i)
        if (inFile[i]->rawPointer < inFile[i - 1]->rawPointer + inFile[i - 1]->rawSize)
            return "has overlapping sections (" + inFile[i - 1]->name + " and " + inFile[i]->name + ") in the file";
    return std::string();
}

// The file offset of `size` bytes at `rva`, when a section's file data holds them all.
bool FileOffsetOf(const Layout& layout, uint32_t rva, uint32_t size, uint64_t* offset) {
    // Returns the first section that starts at or below rva and holds all size bytes both in its
    // file data and within its aligned span. A section that starts lower but is too short is
    // skipped, so a later one can still match. For example, rva 0x3100 and size 0x80 in a section
    // at 0x3000 with 0x200 raw bytes give rawPointer + 0x100.
    for (const Section& section : layout.sections) {
        if (rva < section.virtualAddress) continue;
        uint64_t into = rva - section.virtualAddress;
        if (into + size <= section.rawSize && into + size <= AlignUp(section.Span(), layout.sectionAlignment)) {
            *offset = section.rawPointer + into;
            return true;
        }
    }
    return false;
}

// The section that the resource directory begins, or null.
const Section* ResourceSection(const Layout& layout) {
    // Uses the unaligned span. Every section address is at least SizeOfHeaders, which ReadLayout
    // ensures is above zero, so an absent directory (RVA 0) finds no section and yields null.
    uint32_t rva = layout.DirectoryRva(kResourceDirectory);
    for (const Section& section : layout.sections)
        if (rva >= section.virtualAddress && rva < section.virtualAddress + section.Span()) return &section;
    return nullptr;
}

// Walks the tree of a resource section read into memory.
class TreeReader {
public:
    // Holds references only, so tree, layout and readAt must outlive the reader. visited_
    // persists, so each instance walks one tree once.
    TreeReader(const Bytes& tree, const Layout& layout, const ReadAt& readAt)
        : tree_(tree), layout_(layout), readAt_(readAt) {}

    // Walks the three levels, types, names and languages, and makes one Resource per language
    // entry in the tree's order. The first problem found ends the walk; the three vectors are
    // reused at each level.
    std::string Read(std::vector<Resource>* resources) {
        std::vector<Entry> types, names, languages;
        std::string problem = Directory(0, 1, &types);
        for (const Entry& type : types) {
            if (problem.empty()) problem = Directory(type.target, 2, &names);
            for (const Entry& name : names) {
                if (problem.empty()) problem = Directory(name.target, 3, &languages);
                for (const Entry& language : languages) {
                    if (!problem.empty()) break;
                    // Entries at the language level must be numbered.
                    if (!language.key.text.empty()) return Damaged("a language is given as a name");
                    Resource resource;
                    resource.type = type.key;
                    resource.name = name.key;
                    resource.language = language.key.number;
                    // The data is read from the file through readAt and not from the tree, as its
                    // RVA may lie in any section.
                    problem = Data(language.target, &resource);
                    resources->push_back(std::move(resource));
                }
                if (!problem.empty()) return problem;
            }
        }
        return problem;
    }

private:
    // target is the offset within the tree of the next directory or data entry, with the high bit
    // removed.
    struct Entry {
        ResourceKey key;
        uint32_t target;
    };

    static std::string Damaged(const std::string& what) { return "has a damaged resource section: " + what; }

    // Compares size with what remains after offset, so offset + size can never overflow.
    bool Holds(uint64_t offset, uint64_t size) const { return offset <= tree_.size() && size <= tree_.size() - offset; }

    // The entries of the directory at `offset`, on `level` 1 (types), 2
    // (names) or 3 (languages).
    std::string Directory(uint32_t offset, int level, std::vector<Entry>* entries) {
        // Clearing first keeps entries from an earlier directory out of the caller's vector.
        entries->clear();
        if (!Holds(offset, 16)) return Damaged("a directory at " + Hex(offset) + " lies outside it");
        // A directory offset may be reached only once in the whole tree. This refuses loops, and
        // equally a directory shared by two entries.
        if (!visited_.insert(offset).second) return Damaged("its tree loops back to the directory at " + Hex(offset));
        // The directory header holds the count of named entries at 12 and of numbered ones at 14.
        // The entries follow the 16-byte header, 8 bytes each.
        uint32_t count = uint32_t{Get16(&tree_[offset + 12])} + Get16(&tree_[offset + 14]);
        if (!Holds(offset + 16, uint64_t{count} * 8))
            return Damaged("the entries of the directory at " + Hex(offset) + " run past its end");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* at = &tree_[offset + 16 + 8 * i];
            Entry entry;
            uint32_t name = Get32(at), target = Get32(at + 4);
            // The high bit of the first word marks a name, whose string lies at the given offset
            // in the tree. Otherwise the word is a number, which must fit in 16 bits.
            if (name & 0x80000000u) {
                std::string problem = Name(name & 0x7FFFFFFFu, &entry.key.text);
                if (!problem.empty()) return problem;
            } else if (name > 0xFFFF) {
                return Damaged("an entry of the directory at " + Hex(offset) + " has the number " + Hex(name));
            } else {
                entry.key.number = static_cast<uint16_t>(name);
            }
            // The high bit of the target marks a subdirectory. Levels 1 and 2 must lead to
            // directories, and level 3 to data entries.
            bool directory = (target & 0x80000000u) != 0;
            if (directory != (level < 3))
                return Damaged(level < 3 ? "an entry of the directory at " + Hex(offset) + " leads to data, not to the next level"
                                         : "an entry of the directory at " + Hex(offset) +
                                               " leads to another directory, below the languages");
            entry.target = target & 0x7FFFFFFFu;
            entries->push_back(entry);
        }
        return std::string();
    }

    // A name is a 16-bit length followed by that many UTF-16 units. An empty one is refused,
    // because everywhere else an empty text means the key is a number.
    std::string Name(uint32_t offset, std::u16string* text) {
        if (!Holds(offset, 2)) return Damaged("a name at " + Hex(offset) + " lies outside it");
        uint32_t length = Get16(&tree_[offset]);
        if (length == 0 || !Holds(offset + 2, uint64_t{length} * 2))
            return Damaged("a name at " + Hex(offset) + " runs past its end");
        for (uint32_t i = 0; i < length; ++i) text->push_back(static_cast<char16_t>(Get16(&tree_[offset + 2 + 2 * i])));
        return std::string();
    }

    // A data entry holds the RVA, size and code page of its data in 16 bytes. The size is capped
    // at kResourceLimit, and the bytes must lie inside one section's file data.
    std::string Data(uint32_t offset, Resource* resource) {
        if (!Holds(offset, 16)) return Damaged("a data entry at " + Hex(offset) + " lies outside it");
        uint32_t rva = Get32(&tree_[offset]), size = Get32(&tree_[offset + 4]);
        resource->codePage = Get32(&tree_[offset + 8]);
        uint64_t at = 0;
        if (size > kResourceLimit || !FileOffsetOf(layout_, rva, size, &at))
            return Damaged("the data of the entry at " + Hex(offset) + " lies outside the program's sections");
        resource->data.resize(size);
        if (size && !readAt_(at, resource->data.data(), size)) return Damaged("its data cannot be read");
        return std::string();
    }

    const Bytes& tree_;
    const Layout& layout_;
    const ReadAt& readAt_;
    std::set<uint32_t> visited_;
};

// A program whose resource directory has RVA 0 and size 0 yields an empty list without an error.
// Otherwise the whole directory is read into memory, and the offsets inside the tree count from
// its start.
std::string ReadResourceTree(const ReadAt& readAt, const Layout& layout, std::vector<Resource>* resources) {
    resources->clear();
    uint32_t rva = layout.DirectoryRva(kResourceDirectory), size = layout.DirectorySize(kResourceDirectory);
    if (rva == 0 && size == 0) return std::string();
    const Section* section = ResourceSection(layout);
    uint64_t at = 0;
    if (!section || size > kResourceLimit || !FileOffsetOf(layout, rva, size, &at))
        return "has a damaged resource section: its directory lies outside the program's sections";
    Bytes tree(size);
    if (!readAt(at, tree.data(), size)) return "has a damaged resource section: it cannot be read";
    return TreeReader(tree, layout, readAt).Read(resources);
}

// The sections behind the resource section, which ReplaceResources may
// move: the base relocation section only, which nothing else points into.
std::string MovableBehind(const Layout& layout, size_t resourceIndex) {
    // Every section after resourceIndex must be the base relocation section: starting exactly at
    // that directory's RVA, with a non-empty directory that fits its span. Returns the refusal
    // message, or "" when all of them may move.
    uint32_t relocations = layout.DirectoryRva(kRelocationDirectory);
    for (size_t i = resourceIndex + 1; i < layout.sections.size(); ++i) {
        const Section& section = layout.sections[i];
        bool isRelocations = relocations == section.virtualAddress && layout.DirectorySize(kRelocationDirectory) > 0 &&
                             layout.DirectorySize(kRelocationDirectory) <= section.Span();
        if (!isRelocations)
            return "has a section (" + section.name + ") behind its resources that would have to move, and only "
                   "the base relocations can";
        // No other directory may point into the section, because only the relocation RVA is
        // patched when it moves. The certificate entry is skipped because its address is a file
        // offset, not an RVA.
        uint32_t directoryCount = static_cast<uint32_t>(layout.directories.size() / 2);
        for (uint32_t d = 0; d < directoryCount; ++d) {
            uint32_t rva = layout.DirectoryRva(d);
            if (d == kRelocationDirectory || d == kCertificateDirectory || layout.DirectorySize(d) == 0) continue;
            if (rva >= section.virtualAddress && rva < section.virtualAddress + section.Span())
                return "has a data directory in its " + section.name + " section, which would have to move";
        }
    }
    return std::string();
}

// The relocations patch places in the program; none may lie in the
// resource section or behind it, which are rewritten or moved.
std::string CheckRelocationTargets(const Bytes& image, const Layout& layout, uint32_t limit) {
    // Walks the blocks of the base relocation table, each headed by a page RVA and a block size.
    // Every page must lie below limit, which is the resource section's address. The reads from
    // image depend on FileOffsetOf having placed the whole table in file data. A block must be at
    // least its 8-byte header and must not run past the table; fewer than 8 trailing bytes end the
    // walk.
    uint32_t size = layout.DirectorySize(kRelocationDirectory);
    uint64_t at = 0;
    if (size == 0) return std::string();
    if (!FileOffsetOf(layout, layout.DirectoryRva(kRelocationDirectory), size, &at))
        return "has damaged base relocations: they lie outside its sections";
    for (uint32_t done = 0; done + 8 <= size;) {
        uint32_t page = Get32(&image[at + done]), blockSize = Get32(&image[at + done + 4]);
        if (blockSize < 8 || blockSize > size - done) return "has damaged base relocations: a block runs past their end";
        if (page >= limit) return "has base relocations in its resource section or behind it";
        done += blockSize;
    }
    return std::string();
}

}  // namespace

// Named keys sort before numbered ones, as a resource directory lists named entries first. Names
// compare by their UTF-16 units, numbers by value.
bool ResourceKey::operator<(const ResourceKey& other) const {
    if (text.empty() != other.text.empty()) return !text.empty();
    return text.empty() ? number < other.number : text < other.text;
}

// resources is left untouched when the layout fails to read.
std::string ReadResources(const ReadAt& readAt, uint64_t fileSize, std::vector<Resource>* resources) {
    Layout layout;
    std::string problem = ReadLayout(readAt, fileSize, &layout);
    if (problem.empty()) problem = ReadResourceTree(readAt, layout, resources);
    return problem;
}

// stable_sort keeps the input order of equal keys; two resources with the same type, name and
// language are both written. sectionRva is needed because the data entries hold absolute RVAs.
Bytes BuildResourceSection(const std::vector<Resource>& resources, uint32_t sectionRva) {
    std::vector<const Resource*> sorted;
    for (const Resource& resource : resources) sorted.push_back(&resource);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
        if (!(a->type == b->type)) return a->type < b->type;
        if (!(a->name == b->name)) return a->name < b->name;
        return a->language < b->language;
    });
    // Consecutive sorted resources with an equal type form one TypeGroup, and those with an equal
    // name within it form one NameGroup. The key pointers point into resources.
    struct NameGroup {
        const ResourceKey* key;
        std::vector<const Resource*> languages;
    };
    struct TypeGroup {
        const ResourceKey* key;
        std::vector<NameGroup> names;
    };
    std::vector<TypeGroup> types;
    for (const Resource* r : sorted) {
        if (types.empty() || !(*types.back().key == r->type)) types.push_back(TypeGroup{&r->type, {}});
        std::vector<NameGroup>& names = types.back().names;
        if (names.empty() || !(*names.back().key == r->name)) names.push_back(NameGroup{&r->name, {}});
        names.back().languages.push_back(r);
    }
    // The directories breadth first, then the data entries, the names and
    // the data, each piece of data on an 8-byte boundary.
    uint32_t at = 16 + 8 * static_cast<uint32_t>(types.size());
    std::vector<uint32_t> typeAt, nameAt;
    for (const TypeGroup& type : types) {
        typeAt.push_back(at);
        at += 16 + 8 * static_cast<uint32_t>(type.names.size());
    }
    for (const TypeGroup& type : types)
        for (const NameGroup& name : type.names) {
            nameAt.push_back(at);
            at += 16 + 8 * static_cast<uint32_t>(name.languages.size());
        }
    // There is one 16-byte data entry per resource, in sorted order, so resourceIndex below meets
    // them in the same order.
    uint32_t entriesAt = at;
    at += 16 * static_cast<uint32_t>(sorted.size());
    // Each distinct text is stored once, even if it serves both as a type and as a name. Each
    // string takes 2 + 2n bytes, so the strings stay 2-byte aligned.
    std::map<std::u16string, uint32_t> textAt;
    for (const TypeGroup& type : types) {
        std::vector<const ResourceKey*> keys = {type.key};
        for (const NameGroup& name : type.names) keys.push_back(name.key);
        for (const ResourceKey* key : keys)
            if (!key->text.empty() && textAt.emplace(key->text, at).second)
                at += 2 + 2 * static_cast<uint32_t>(key->text.size());
    }
    // Every piece of data starts on an 8-byte boundary, and the section's total is rounded up to
    // 8.
    std::vector<uint32_t> dataAt;
    for (const Resource* r : sorted) {
        at = static_cast<uint32_t>(AlignUp(at, 8));
        dataAt.push_back(at);
        at += static_cast<uint32_t>(r->data.size());
    }
    // Zero-filled, so the characteristics, time stamp and version fields of every directory stay
    // 0.
    Bytes out(AlignUp(at, 8), 0);

    for (const auto& text : textAt) {
        Put16(&out[text.second], static_cast<uint32_t>(text.first.size()));
        for (size_t i = 0; i < text.first.size(); ++i) Put16(&out[text.second + 2 + 2 * i], text.first[i]);
    }
    // Writes the two counts and the entries in the given order. That order already puts named keys
    // first: the sort does so for types and names, and language keys are all numbered.
    auto directory = [&](uint32_t offset, const std::vector<const ResourceKey*>& keys,
                         const std::vector<uint32_t>& targets) {
        uint32_t named = 0;
        for (const ResourceKey* key : keys) named += !key->text.empty();
        Put16(&out[offset + 12], named);
        Put16(&out[offset + 14], static_cast<uint32_t>(keys.size()) - named);
        for (size_t i = 0; i < keys.size(); ++i) {
            uint8_t* entry = &out[offset + 16 + 8 * i];
            // A named entry holds the high bit plus its string offset. textAt finds every text
            // here, since all of them were placed above.
            Put32(entry, keys[i]->text.empty() ? keys[i]->number : 0x80000000u | textAt[keys[i]->text]);
            Put32(entry + 4, targets[i]);
        }
    };
    std::vector<const ResourceKey*> keys;
    std::vector<uint32_t> targets;
    for (size_t t = 0; t < types.size(); ++t) {
        keys.push_back(types[t].key);
        targets.push_back(0x80000000u | typeAt[t]);
    }
    directory(0, keys, targets);
    // nameIndex and resourceIndex walk nameAt and the data entries in the order in which they were
    // laid out.
    size_t nameIndex = 0, resourceIndex = 0;
    for (size_t t = 0; t < types.size(); ++t) {
        keys.clear(), targets.clear();
        for (size_t n = 0; n < types[t].names.size(); ++n) {
            keys.push_back(types[t].names[n].key);
            targets.push_back(0x80000000u | nameAt[nameIndex + n]);
        }
        directory(typeAt[t], keys, targets);
        for (const NameGroup& name : types[t].names) {
            // languages must not grow once its addresses are taken; it is used up within this pass
            // of the loop.
            std::vector<ResourceKey> languages;
            targets.clear();
            for (const Resource* r : name.languages) {
                ResourceKey language;
                language.number = r->language;
                languages.push_back(language);
                uint32_t entry = entriesAt + 16 * static_cast<uint32_t>(resourceIndex);
                targets.push_back(entry);
                Put32(&out[entry], sectionRva + dataAt[resourceIndex]);
                Put32(&out[entry + 4], static_cast<uint32_t>(r->data.size()));
                Put32(&out[entry + 8], r->codePage);
                if (!r->data.empty()) memcpy(&out[dataAt[resourceIndex]], r->data.data(), r->data.size());
                ++resourceIndex;
            }
            keys.clear();
            for (const ResourceKey& language : languages) keys.push_back(&language);
            directory(nameAt[nameIndex++], keys, targets);
        }
    }
    return out;
}

// Replaces the whole resource tree of image with resources and writes the new program to out,
// which is changed only on success. Returns "" or a message about the program.
std::string ReplaceResources(const Bytes& image, const std::vector<Resource>& resources, Bytes* out) {
    ReadAt readAt = [&image](uint64_t offset, uint8_t* buffer, uint32_t count) {
        if (offset > image.size() || image.size() - offset < count) return false;
        memcpy(buffer, image.data() + offset, count);
        return true;
    };
    Layout layout;
    std::vector<Resource> old;
    std::string problem = ReadLayout(readAt, image.size(), &layout);
    if (problem.empty()) problem = ReadResourceTree(readAt, layout, &old);
    if (!problem.empty()) return problem;
    const Section* found = ResourceSection(layout);
    if (!found) return "has no resource section";
    // The section is replaced whole, so the directory must start exactly at its beginning.
    if (layout.DirectoryRva(kResourceDirectory) != found->virtualAddress)
        return "has its resources in the middle of a section (" + found->name + ")";
    // A signed program is refused, since its signature covers the bytes that are rewritten here.
    if (layout.DirectorySize(kCertificateDirectory) != 0) return "is signed";
    size_t index = static_cast<size_t>(found - layout.sections.data());
    const Section resource = *found;
    if (resource.rawSize == 0) return "has a resource section without data in the file";

    // newSize is the built size, a multiple of 8, and newRaw is that size rounded up to the file
    // alignment, with zero padding.
    Bytes section = BuildResourceSection(resources, resource.virtualAddress);
    uint32_t newSize = static_cast<uint32_t>(section.size());
    uint32_t newRaw = static_cast<uint32_t>(AlignUp(newSize, layout.fileAlignment));
    section.resize(newRaw, 0);

    // What moves behind it: in memory only when it no longer fits before
    // the next section; in the file whenever it can, to keep no gap.
    std::vector<Section> behind(layout.sections.begin() + static_cast<long>(index) + 1, layout.sections.end());
    std::string movable = MovableBehind(layout, index);
    // For example, a resource section at 0x5000 with newSize 0x1830 and an alignment of 0x1000
    // ends at 0x7000. A next section at 0x6000 then shifts by 0x1000. Sections only ever shift
    // forward, so a shrinking section leaves a gap in memory.
    uint32_t memoryEnd = static_cast<uint32_t>(AlignUp(uint64_t{resource.virtualAddress} + newSize, layout.sectionAlignment));
    uint32_t memoryShift = 0;
    if (!behind.empty() && behind.front().virtualAddress < memoryEnd) {
        if (!movable.empty()) return movable;
        memoryShift = memoryEnd - behind.front().virtualAddress;
    }
    // This runs even when nothing shifts, since the resource section itself is rewritten.
    problem = CheckRelocationTargets(image, layout, resource.virtualAddress);
    if (!problem.empty()) return problem;
    uint64_t fileEnd = uint64_t{resource.rawPointer} + newRaw;
    uint64_t imageEnd = 0;  // of every section's file data; what follows is kept behind the new end
    // Bytes behind the last section's data are appended after the new end, as they were.
    for (const Section& s : layout.sections)
        if (s.rawSize) imageEnd = std::max<uint64_t>(imageEnd, uint64_t{s.rawPointer} + s.rawSize);
    // A section whose file data starts before the resources and reaches into them is refused.
    for (const Section& s : layout.sections)
        if (s.rawSize && s.rawPointer < resource.rawPointer && s.rawPointer + s.rawSize > resource.rawPointer)
            return "has a section in the file across its resources";
    // Sections before the resources in the file stay; those behind them
    // follow, moved up to the new end when all of them may move, else left
    // where they are, which the new section must then not reach.
    std::vector<const Section*> laterInFile;
    for (const Section& s : layout.sections)
        if (s.rawSize && s.rawPointer > resource.rawPointer) laterInFile.push_back(&s);
    std::sort(laterInFile.begin(), laterInFile.end(),
              [](const Section* a, const Section* b) { return a->rawPointer < b->rawPointer; });
    // Moving in the file needs two things: every section behind in memory may move, and every
    // section later in the file also comes later in the table. A section that lies earlier in
    // memory but later in the file keeps everything in place.
    bool moveInFile = movable.empty();
    for (const Section* s : laterInFile) moveInFile = moveInFile && s > &layout.sections[index];
    // When nothing moves, the new data must end before the first later section's data.
    if (!moveInFile && !laterInFile.empty() && laterInFile.front()->rawPointer < fileEnd)
        return movable.empty() ? "has a section in the file behind its resources that would have to move" : movable;
    Bytes result(image.begin(), image.begin() + resource.rawPointer);
    result.insert(result.end(), section.begin(), section.end());
    std::vector<std::pair<const Section*, uint32_t>> placed;  // section and its new file offset
    for (const Section* s : laterInFile) {
        // When moving, each section goes to the next offset aligned to the file alignment. A
        // section kept in place that the result has already passed is refused. Gaps between
        // section data are filled with zeros in both cases.
        uint64_t to = moveInFile ? AlignUp(result.size(), layout.fileAlignment) : s->rawPointer;
        if (to < result.size()) return "has a section (" + s->name + ") that would overlap the new resources";
        result.resize(to, 0);
        result.insert(result.end(), image.begin() + s->rawPointer, image.begin() + s->rawPointer + s->rawSize);
        placed.emplace_back(s, static_cast<uint32_t>(to));
    }
    if (imageEnd < image.size()) result.insert(result.end(), image.begin() + static_cast<long>(imageEnd), image.end());
    // File offsets in the headers are 32 bits wide.
    if (result.size() > 0xFFFFFFFFull) return "would grow past 4 GiB";

    // The headers.
    auto put32 = [&](uint64_t at, uint32_t value) { Put32(&result[at], value); };
    auto get32 = [&](uint64_t at) { return Get32(&result[at]); };
    uint32_t optional = layout.optionalAt;
    // The resource entry gets its new VirtualSize and SizeOfRawData; its file offset stays.
    put32(resource.headerAt + 8, newSize);
    put32(resource.headerAt + 16, newRaw);
    for (const auto& p : placed) put32(p.first->headerAt + 20, p.second);
    // Every section behind in memory is shifted by memoryShift, which is 0 when nothing has to
    // move.
    for (const Section& s : behind) put32(s.headerAt + 12, s.virtualAddress + memoryShift);
    // SizeOfImage becomes the highest aligned end of any section, with the new span used for the
    // resource section.
    uint32_t imageSize = 0;
    for (size_t i = 0; i < layout.sections.size(); ++i) {
        const Section& s = layout.sections[i];
        uint32_t address = i > index ? s.virtualAddress + memoryShift : s.virtualAddress;
        uint32_t span = i == index ? newSize : s.Span();
        imageSize = std::max(imageSize, static_cast<uint32_t>(AlignUp(uint64_t{address} + span, layout.sectionAlignment)));
    }
    put32(optional + kSizeOfImageAt, imageSize);
    // The unsigned sum wraps back to the right value when the section shrinks.
    put32(optional + kInitializedDataAt, get32(optional + kInitializedDataAt) + newRaw - resource.rawSize);
    // Only the size changes, as the directory still starts at the section's start.
    put32(optional + kDirectoriesAt + 8 * kResourceDirectory + 4, newSize);
    // The relocation directory moves together with its section.
    if (memoryShift && layout.DirectorySize(kRelocationDirectory))
        put32(optional + kDirectoriesAt + 8 * kRelocationDirectory,
              layout.DirectoryRva(kRelocationDirectory) + memoryShift);
    // The checksum covers the whole file: the stub's own one would be wrong
    // for the setup file, whose payload follows, and Windows checks it only
    // for drivers and boot-time DLLs. Zero says "not computed"; signing
    // computes it for the finished setup file.
    put32(optional + kCheckSumAt, 0);

    // What was written must read back as what was asked for.
    std::vector<Resource> check;
    // The same bounds-checked reader as above, this time over the result.
    ReadAt readResult = [&result](uint64_t offset, uint8_t* buffer, uint32_t count) {
        if (offset > result.size() || result.size() - offset < count) return false;
        memcpy(buffer, result.data() + offset, count);
        return true;
    };
    problem = ReadResources(readResult, result.size(), &check);
    // Besides any problem found, the check compares only the number of resources that read back.
    if (!problem.empty() || check.size() != resources.size())
        return "could not be given its new resources (" + (problem.empty() ? "they read back otherwise" : problem) + ")";
    *out = std::move(result);
    return std::string();
}

// Returns the first resource with a numbered type and a numbered name, in any language, or null.
const Resource* FindResourceEntry(const std::vector<Resource>& resources, uint16_t type, uint16_t number) {
    for (const Resource& r : resources)
        if (r.type.text.empty() && r.type.number == type && r.name.text.empty() && r.name.number == number) return &r;
    return nullptr;
}

// Removes every numbered resource of that type and number, whatever its language, then appends the
// new one. The others keep their order.
void PutResource(std::vector<Resource>* resources, uint16_t type, uint16_t number, uint16_t language, Bytes data) {
    resources->erase(std::remove_if(resources->begin(), resources->end(),
                                    [&](const Resource& r) {
                                        return r.type.text.empty() && r.type.number == type && r.name.text.empty() &&
                                               r.name.number == number;
                                    }),
                     resources->end());
    Resource resource;
    resource.type.number = type;
    resource.name.number = number;
    resource.language = language;
    resource.data = std::move(data);
    resources->push_back(std::move(resource));
}
