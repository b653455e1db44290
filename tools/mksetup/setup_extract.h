// `mksetup extract`: the files that the installer would write for a choice
// of languages (and, to look at the other set, of platform), written without
// Windows. The installer's own check, extraction filter and name rule decide;
// the files get the package's time.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <system_error>
#include <string>
#include <vector>

struct ExtractRequest {
    std::filesystem::path setup;
    std::filesystem::path folder;        // new or empty
    bool allLanguages = true;
    std::vector<std::string> languages;  // the codes to install ("DE"), when not all
    std::string platform;                // "32", "64", "none", or "" for the installer's rule
    bool dryRun = false;                 // plan only
    bool progress = false;               // a progress line on standard error
    bool checkProgram = false;           // refuse a damaged program header (RequireProgram); the command's
};

struct ExtractedFile {
    std::string entry;        // the entry's name, UTF-8, as stored
    std::string installedAs;  // the file's name in the folder, UTF-8
    uint32_t size = 0;
};

struct SkippedEntry {
    std::string entry;   // the entry's name, UTF-8, as stored
    std::string reason;  // why the installer leaves it out
};

struct ExtractReport {
    std::string platform;                 // the folder taken, or "" for none
    std::vector<std::string> checked;     // the languages installed
    std::vector<std::string> unchecked;   // the languages left out
    std::vector<ExtractedFile> files;     // in archive order; a later file of a name replaces an earlier one
    std::vector<SkippedEntry> skipped;    // entries not installed
    // Ctrl-C or SIGTERM came while the files were being moved in, which is
    // not stopped: the folder is complete.
    bool lateInterrupt = false;
    // ... or while they were being copied in, from another file system:
    // the error names the files that are in.
    bool interruptedMoving = false;
};

// Writes the files into request.folder ("out", "out/", "out/." and "./out"
// alike), a new name or an empty folder (a link to one too), through a
// folder of its own that is renamed at the end (a new name) or whose files
// are renamed into the folder (one that is there, itself kept as it is), so
// that a failure or an interrupt leaves nothing and removes nothing it did
// not make. An entry whose path would not fit is refused, never written
// cut. Returns an error message or "" (kExtractInterrupted after Ctrl-C).
std::string ExtractSetup(const ExtractRequest& request, ExtractReport* report);
extern const char kExtractInterrupted[];

struct MoveResult {
    std::vector<std::string> moved;  // the names now in the folder
    bool copied = false;             // the folder was on another file system
    bool interrupted = false;        // Ctrl-C stopped the copying
};
// Moves a file from one path to another; by default a rename.
using EntryMover = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

// Moves what `from` holds into `to`, name by name, by renames; where `to`
// lies on another file system, by copies that keep the files' times, between
// which Ctrl-C is heard. A name that is in `to` already is never replaced.
// When a rename fails, the files renamed so far go back, and the error
// names the file; a copy that fails or is interrupted leaves the files
// copied so far (result->moved).
std::string MoveFolderContents(const std::filesystem::path& from, const std::filesystem::path& to, MoveResult* result,
                               const EntryMover& move = nullptr);
