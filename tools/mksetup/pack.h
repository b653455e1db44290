// `mksetup pack`: a product folder and a stub become a setup file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive_writer.h"

struct PackOptions {
    std::filesystem::path stub;
    std::filesystem::path output;
    std::filesystem::path folder;
    std::filesystem::path orderFile;   // empty: default order
    std::string productCode;           // UTF-8, as given
    std::string windowClass;
    std::string mainProgram;
    int year = 0, month = 0, day = 0;
    LzmaSettings lzma;
    bool progress = false;             // report on stderr while packing
    bool includeAll = false;           // also what no customer should get (package_plan.h)
    std::vector<std::string> exclude;  // --exclude patterns (package_plan.h)
    // The shipper's texts and icon for the stub's resources (shipper_stub.h);
    // unset, the stub's own publisher, web address and icon stay.
    std::optional<std::string> publisher, url, copyright;
    std::filesystem::path icon;
    // The command's checks of the stub: a 64-bit Windows GUI program that
    // carries the installer's mark and no payload yet. Tests that pack with
    // a stub of zeros leave it off; such a stub is then packed as it is.
    bool checkStub = false;
    // A package without FILE_ID.DIZ is refused (the command's default; its
    // --allow-no-description, and tests, pack it with a warning).
    bool requireDescription = false;
    // Told the warnings once everything is known and before the long work
    // (compressing) begins; may be empty.
    std::function<void(const std::vector<std::string>& warnings)> planned;
    // Asked now and then during the long work; false stops it (an interrupt).
    std::function<bool()> keepGoing;
};

// What a pack did, for its summary line.
struct PackSummary {
    size_t entries = 0;
    uint64_t bytesIn = 0;    // of the files
    uint64_t bytesOut = 0;   // of the setup file
    uint64_t stubBytes = 0;  // of it, the stub and the signature before the payload
    double seconds = 0;
};

// The error PackSetup returns when keepGoing stopped it.
extern const char kPackInterrupted[];

// Writes the setup file through a temporary file beside it, under a name of
// its own, that is renamed at the end, so that a failed or stopped run
// leaves no output and touches nothing it did not make. The output must be
// a new name or a regular file, not the stub, a link or a device. Returns an
// error message or ""; warnings (when asked for) are what packs but may not
// be what was meant; a note is a warning that begins "note: ".
std::string PackSetup(const PackOptions& options, std::vector<std::string>* warnings = nullptr,
                      PackSummary* summary = nullptr);

// Checks the date the installer stores: from 2012 on, a real calendar date.
std::string CheckPackageDate(int year, int month, int day);
