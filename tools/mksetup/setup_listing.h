// `mksetup list`, `verify` and `extract`: the installer's own check over a
// setup file (its archive pass, its scan handler, its name rule), without
// writing anything, and what the installer would make of each entry.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "passes/scan_handler.h"

struct ListedEntry {
    uint32_t size = 0;
    std::string name;        // UTF-8, backslashes as stored
    std::string platform;    // "32", "64" or "" (the top folder)
    std::string language;    // the code of the language on the list whose file it is ("DE"), or ""
    bool installedByDefault = false;  // with every language checked and the installer's platform
};

struct ListedLanguage {
    uint32_t code = 0;
    std::string name;        // as the list shows it, UTF-8
};

// A language as the dialog lists it: the two it always has, then those the
// package brings, in the list's order (by name).
struct DialogLanguage {
    std::string code;        // "US", "DE", "IT"
    std::string name;        // UTF-8; the built-in ones as the English dialog names them
    bool builtIn = false;
    bool checkedByDefault = true;  // on a new install; an upgrade unchecks those the folder lacks
};

struct SetupListing {
    uint64_t fileSize = 0;
    bool authenticode = false;      // the file carries an Authenticode signature
    std::string programProblem;     // why the file is no 64-bit Windows GUI program, or ""
    // The installer's mark in the program's resources (stub_mark.h): the
    // shipper's publisher and web address (UTF-8), or why there is none.
    std::string publisher, url, markProblem;
    uint32_t payloadOffset = 0;     // first byte after the signature; 0 = none
    bool streamHeaderRead = false;
    uint8_t properties[5] = {};
    uint32_t unpackedSize = 0;
    bool headerParsed = false;      // the archive header was seen
    std::string productCode, windowClass, mainProgram;  // UTF-8
    uint32_t packageDate = 0;
    uint32_t announcedChecksum = 0;
    uint32_t checksum = 0;
    std::vector<ListedEntry> entries;
    int32_t result = 0;             // the check's result, as the installer's
    bool badName = false;           // the check failed on a name the installer would not write
    bool damagedProgram = false;    // the payload passed, but the program in front of it is no installer (RequireProgram)
    // What the scan learnt, as the installer's dialog would.
    ScanFindings findings = {};
    std::vector<ListedLanguage> languages;  // found in the package, beyond US and DE
    std::string platformFolder;     // the one the installer picks: "64", "32" or ""
    std::string productLine;        // the dialog's product and version line, UTF-8
    std::string platformLine;       // its platform line, UTF-8, often empty
    std::string languageStem;       // the language files' stem ("QbNotes"), UTF-8
    // Where the pass stopped: the bytes of the archive stream it decoded,
    // and whether the last listed entry was cut off there.
    uint32_t decodedBytes = 0;
    bool lastEntryCut = false;
};

// A setup file is the installer's program with the payload behind it: one
// whose program header is damaged (or no 64-bit Windows GUI program's) is a
// damaged setup file even when its payload passes, since Windows would not
// start it; so is one whose program is not the installer's, without its
// mark. Tests whose setup files have a stub of zeros leave this out.
void RequireProgram(SetupListing* listing);

// The dialog's language list for a listing.
std::vector<DialogLanguage> DialogLanguages(const SetupListing& listing);

// Told, as the check goes, how many bytes of the archive stream it has read
// of how many; false stops it (result PASS_STOPPED). Asked every 64 KiB.
using PassWatch = std::function<bool(uint32_t done, uint32_t total)>;

SetupListing ReadSetupListing(const std::filesystem::path& setup, const PassWatch& watch = nullptr);

// What a check result means, for a person; for a pass that stopped early it
// says after which entry.
std::string DescribePassResult(const SetupListing& listing);

// The listing as one JSON document (docs/mksetup.md describes it).
std::string ListingJson(const SetupListing& listing, const std::string& path);

// The package date as YYYY-MM-DD.
std::string PackageDateText(uint32_t value);

// Whether a file is a setup file: a Windows program with the payload's
// signature where the installer looks, whose stream and archive headers
// decode. Only the first block is decoded.
bool LooksLikeSetupFile(const std::filesystem::path& path);
