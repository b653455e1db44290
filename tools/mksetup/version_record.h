// The version record (resource type 16, id 1) that Explorer shows in a
// file's properties. Each node is
//
//   16-bit length (of the node with its children, without the padding after
//   it), 16-bit length of its value (in UTF-16 units for text, in bytes
//   otherwise), 16-bit type (1 text, 0 binary), its key in UTF-16 with a
//   NUL, padding to 4, the value, padding to 4, the children
//
// and the record is one node: "VS_VERSION_INFO" with the fixed part as its
// value (signature FEEF04BD, the file and product version numbers, flags,
// system and type), then "StringFileInfo" with one table ("040704B0":
// language 0x0407, code page 1200, UTF-16) of named strings, and
// "VarFileInfo" with "Translation", the language and code page once more.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"

struct VersionRecord {
    uint16_t numbers[4] = {0, 0, 0, 0};  // major, minor, build, revision; both file and product version
    uint16_t language = 0x0407;
    std::vector<std::pair<std::u16string, std::u16string>> strings;  // in this order; the empty ones left out
};

Bytes BuildVersionRecord(const VersionRecord& record);

// The numbers a version text begins with: "4.2 beta" gives 4.2.0.0, "10.0.19041.1"
// 10.0.19041.1, a text that does not begin with a digit 0.0.0.0. At most
// four; a number over 65535 ends them, itself left out.
void VersionNumbers(const std::string& text, uint16_t numbers[4]);
