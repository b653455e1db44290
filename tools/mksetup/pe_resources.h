// The resources of a 64-bit Windows program (PE32+): read from its resource
// section into a list, and written back, as a new section, into a copy of
// the program. The packer gives every setup file the shipper's resources
// this way; the stub's own file is never changed.
//
// The section is a tree three levels deep, every offset in it counted from
// the section's start:
//
//   root directory         one entry per type (3 icon, 10 data, 14 icon group, 16 version)
//   └ type directory       one entry per name: a number, or a string
//     └ name directory     one entry per language (0x0407)
//       └ data entry       16 bytes: the data's RVA, its size, its code page, 0
//
//   directory              16 bytes (characteristics, time, version, then the
//                          counts of named and of numbered entries at 12 and
//                          14), then 8 bytes per entry, named ones first, each
//                          group sorted (the loader searches them by halves):
//                          the number, or bit 31 and the offset of a name (a
//                          16-bit length, then UTF-16); then bit 31 and the
//                          offset of a directory, or the offset of a data entry
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "pe_signature.h"

constexpr uint16_t kIconResource = 3;
constexpr uint16_t kDataResource = 10;
constexpr uint16_t kIconGroupResource = 14;
constexpr uint16_t kVersionResource = 16;

// A type or a name in the tree: a number, or (when `text` is not empty) a string.
struct ResourceKey {
    uint16_t number = 0;
    std::u16string text;
    bool operator==(const ResourceKey& other) const { return number == other.number && text == other.text; }
    // The tree's order: strings first, by their units, then numbers.
    bool operator<(const ResourceKey& other) const;
};

struct Resource {
    ResourceKey type, name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    Bytes data;
};

// The resources of the program that readAt reads (fileSize bytes), in the
// tree's order; none, and no problem, for a program without a resource
// section. A problem follows the program's name ("... has overlapping
// sections (.text and .rdata)"): a file that is no PE32+ program, whose
// sections overlap or lie outside it, or whose resource tree loops or points
// outside its section, is refused rather than guessed at.
std::string ReadResources(const ReadAt& readAt, uint64_t fileSize, std::vector<Resource>* resources);

// A resource section holding `resources` (in any order; the tree is sorted
// here), to be placed at `sectionRva`: the data entries hold RVAs.
Bytes BuildResourceSection(const std::vector<Resource>& resources, uint32_t sectionRva);

// A copy of the program `image` whose resource section holds `resources`.
// When the new section does not fit before the next section, the sections
// behind it move up: only the base relocation section may be among them, as
// nothing in the program refers to its place but its data directory (the
// loader reads it from there, and what it lists are places in the sections
// before). SizeOfImage, SizeOfInitializedData, the resource and relocation
// directories and the section table follow; the checksum is zeroed (see the
// source). A problem, as for ReadResources, or "".
std::string ReplaceResources(const Bytes& image, const std::vector<Resource>& resources, Bytes* out);

// The first resource of this type and number, in any language, or null.
const Resource* FindResourceEntry(const std::vector<Resource>& resources, uint16_t type, uint16_t number);
// Puts data under type, number and language, in place of any resource of
// that type and number (in whatever language).
void PutResource(std::vector<Resource>* resources, uint16_t type, uint16_t number, uint16_t language, Bytes data);
