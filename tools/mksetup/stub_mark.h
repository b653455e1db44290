// The installer stub's mark: a resource that tells the installer's own
// program from any other, and carries what the installer writes into the
// uninstall entry for the shipper.
//
//   type 10 (RCDATA), id 1, language 0x0407; UTF-16LE, three strings, each
//   ended by a NUL:
//     "NvSetupStub 1"    the mark and the version of its layout
//     publisher          "Norvalent" in the stub as built
//     web address        the build's SETUP_URL_INFO_ABOUT
#pragma once

#include <string>
#include <vector>

#include "pe_resources.h"

constexpr uint16_t kStubMarkId = 1;
constexpr uint16_t kStubMarkLanguage = 0x0407;
extern const char16_t kStubMarkText[];  // "NvSetupStub 1"

struct StubMark {
    std::u16string publisher, url;
};

// Reads the mark from a program's resources. The problem, or "", follows
// "not a setup stub: ".
std::string ReadStubMark(const std::vector<Resource>& resources, StubMark* mark);

// The resource's data for a mark.
Bytes StubMarkData(const StubMark& mark);

// Reads the resources of the program that readAt reads, then its mark; the
// problem, or "", follows "not a setup stub: ".
std::string ReadProgramMark(const ReadAt& readAt, uint64_t fileSize, StubMark* mark);
