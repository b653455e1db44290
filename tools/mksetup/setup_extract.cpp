#include "setup_extract.h"

#include <algorithm>
#include <map>
#include <memory>

#include "passes/extract_handler.h"
#include "platform/name_case.h"
#include "payload/archive_pass.h"
#include "setup_listing.h"
#include "support/bounded_text.h"
#include "support/language_code.h"
#include "support/name_rule.h"
#include "interrupts.h"
#include "progress_line.h"
#include "text_encoding.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::u16string Folded(const WideChar* name) {
    std::u16string folded;
    for (; *name; ++name) folded += FoldNameCase(static_cast<char16_t>(*name));
    return folded;
}

void NoStatus(void*, const WideChar*) {}
const ExtractView kNoView = {NoStatus};

struct Extraction {
    InstallContext context;
    ExtractReport* report;
    bool dryRun;
    std::string tooLong;  // the entry whose path would not fit, if one did not
    std::string writing;  // the file written last, as named in the folder: a failure names it
    std::map<std::u16string, std::basic_string<WideChar>> written;  // folded name -> the path written
    std::vector<std::string> names;                                  // the entries, UTF-8
};

std::string CodeText(LanguageCode code) {
    char letters[5];
    LanguageCodeText(code, letters);
    return letters;
}

// Why the installer's filter leaves an entry out, in its own order.
std::string SkipReason(const InstallContext& context, const std::basic_string<WideChar>& path) {
    std::string platform = WideToUtf8(context.platformFolder);
    size_t slash = path.find('\\');
    if (!platform.empty() && slash != std::basic_string<WideChar>::npos) {
        std::string top = WideToUtf8(path.substr(0, slash).c_str());
        if (top == platform) return "in a subfolder of the " + platform + " folder, which is never installed";
        if (top == "32" || top == "64") return "in the " + top + " folder, which is not taken (the " + platform + " folder is)";
        return "beside the platform folders, which is never installed";
    }
    const WideChar* name = path.c_str() + FileNameOffset(path.c_str());
    LanguageCode code;
    if (LanguageOfFile(name, context.languageFileBase, &code) && LanguageCheck(&context, code) == 0)
        return "a file of the language " + CodeText(code) + ", which is not checked";
    if (!IsSafeName(name, WideLength(name))) return "a name the installer would not write";
    return "left out by the installer";
}

// The installer's filter, and what Windows does with names that differ only
// in letter case: one file, the later one.
int32_t ExtractEntry(WideChar* pathBuffer, const uint8_t* preview, uint32_t size, void* userData) {
    Extraction* run = static_cast<Extraction*>(userData);
    if (preview) return 0;
    std::string entry = WideToUtf8(pathBuffer);
    std::basic_string<WideChar> path = pathBuffer;
    if (OnExtractEntry(pathBuffer, nullptr, size, &run->context) == 0) {
        if (run->context.error != 0 && run->tooLong.empty()) run->tooLong = entry;
        run->report->skipped.push_back(SkippedEntry{
            entry, run->context.error != 0 ? "its path would be too long" : SkipReason(run->context, path)});
        return 0;
    }
    const WideChar* name = pathBuffer + FileNameOffset(pathBuffer);
    auto placed = run->written.emplace(Folded(name), pathBuffer);
    if (!placed.second) {
        if (!run->dryRun && placed.first->second != pathBuffer) DeleteFileAt(placed.first->second.c_str());
        placed.first->second = pathBuffer;
        std::u16string folded = Folded(name);
        auto& files = run->report->files;
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const ExtractedFile& f) {
                                       std::basic_string<WideChar> wide = WidePath(fs::u8path(f.installedAs));
                                       return Folded(wide.c_str()) == folded;
                                   }),
                    files.end());
    }
    run->report->files.push_back(ExtractedFile{entry, WideToUtf8(name), size});
    run->writing = WideToUtf8(name);
    return run->dryRun ? 0 : 1;
}

// The languages as the installer's list holds them, checked as asked.
std::string ChooseLanguages(const ExtractRequest& request, const SetupListing& listing,
                            std::vector<LanguageChoice>* choices, ExtractReport* report) {
    std::vector<LanguageCode> codes = {LANGUAGE_US, LANGUAGE_DE};
    for (const ListedLanguage& language : listing.languages) codes.push_back(language.code);
    std::vector<bool> asked(request.languages.size(), false);
    for (LanguageCode code : codes) {
        bool checked = request.allLanguages;
        for (size_t i = 0; i < request.languages.size(); ++i)
            if (PackLanguageCode(request.languages[i].c_str(), static_cast<int>(request.languages[i].size())) == code) {
                checked = true;
                asked[i] = true;
            }
        choices->push_back(LanguageChoice{code, checked});
        (checked ? report->checked : report->unchecked).push_back(CodeText(code));
    }
    for (size_t i = 0; i < asked.size(); ++i)
        if (!asked[i]) {
            std::string known;
            for (LanguageCode code : codes) known += (known.empty() ? "" : ", ") + CodeText(code);
            return "the package has no language \"" + request.languages[i] + "\" (it has " + known + ")";
        }
    return std::string();
}

// What DIR is: missing (made at the end), or a folder to move the files
// into, reached through a link or not; a folder that holds anything is
// refused, as is anything else.
enum class Target { kMissing, kFolder };

bool ExamineTarget(const fs::path& folder, Target* kind, std::string* error) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(folder, ec);
    if (status.type() == fs::file_type::not_found) {
        *kind = Target::kMissing;
        return true;
    }
    if (status.type() == fs::file_type::symlink) {
        status = fs::status(folder, ec);
        if (status.type() == fs::file_type::not_found) {
            *error = folder.u8string() + " is a link to nothing; give a new or empty folder";
            return false;
        }
    }
    if (status.type() != fs::file_type::directory) {
        *error = folder.u8string() + " is not a folder";
        return false;
    }
    bool empty = fs::is_empty(folder, ec);
    if (ec) {
        *error = "cannot read " + folder.u8string() + ": " + ec.message();
        return false;
    }
    if (!empty) {
        *error = folder.u8string() + " is not empty; give a new or empty folder";
        return false;
    }
    *kind = Target::kFolder;
    return true;
}

// The folder as the user means it: "out", "out/", "out/." and "./out" alike.
fs::path Meant(const fs::path& folder) {
    std::error_code ec;
    fs::path path = fs::absolute(folder, ec).lexically_normal();
    if (path.filename().empty() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

// A folder that nothing had, in `parent`: this run's own, the only one it
// ever removes.
fs::path MakeWorkFolder(const fs::path& parent, const fs::path& target, std::string* error) {
    std::string stem = "." + target.filename().u8string() + ".extracting-" + std::to_string(static_cast<long>(
#ifdef _WIN32
                                                                                   GetCurrentProcessId()
#else
                                                                                   getpid()
#endif
                                                                                       ));
    for (int n = 0; n < 1000; ++n) {
        fs::path candidate = parent / fs::u8path(stem + "-" + std::to_string(n));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) return candidate;
        if (ec) {
            *error = "cannot create a folder in " + parent.u8string() + ": " + ec.message();
            return fs::path();
        }
    }
    *error = "cannot find a free name in " + parent.u8string();
    return fs::path();
}

std::error_code RenameEntry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

// A copy that takes the file's time with it: the package's date is part of
// what extract writes.
std::error_code CopyEntry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return ec;
    fs::file_time_type time = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, time, ec);
    if (!ec) fs::remove(from, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(to, ignored);
    }
    return ec;
}

bool IsCrossDevice(const std::error_code& ec) {
    return ec == std::errc::cross_device_link
#ifdef _WIN32
           || ec.value() == ERROR_NOT_SAME_DEVICE
#endif
        ;
}

bool KeepExtracting(void* line, const ArchiveReader*, uint32_t done) {
    static_cast<ProgressLine*>(line)->Report(done);
    return !Interrupted();
}

}  // namespace

std::string MoveFolderContents(const fs::path& from, const fs::path& to, MoveResult* result,
                               const EntryMover& rename) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    if (ec) return "cannot read " + from.u8string() + ": " + ec.message();
    std::sort(names.begin(), names.end());
    EntryMover move = rename ? rename : RenameEntry;
    bool copying = false;
    for (const fs::path& name : names) {
        fs::path source = from / name, destination = to / name;
        // A rename would replace a file someone put there meanwhile.
        std::error_code probe;
        ec.clear();
        if (fs::symlink_status(destination, probe).type() != fs::file_type::not_found) {
            ec = std::make_error_code(std::errc::file_exists);
        } else if (!copying) {
            ec = move(source, destination);
            // The folder lies on another file system than the files: each
            // is copied, which can take a while, so Ctrl-C is heard again.
            if (ec && IsCrossDevice(ec)) copying = result->copied = true;
        }
        if (copying) {
            if (Interrupted()) {
                result->interrupted = true;
                return kExtractInterrupted;
            }
            if (!ec || IsCrossDevice(ec)) ec = CopyEntry(source, destination);
        }
        if (ec) {
            std::string error = "cannot move " + name.u8string() + " into " + to.u8string() + ": " + ec.message();
            // Renamed files go back, so that the folder is as it was; copies
            // stay, and are named.
            if (!copying) {
                while (!result->moved.empty()) {
                    std::error_code back = move(to / fs::u8path(result->moved.back()), from / fs::u8path(result->moved.back()));
                    if (back) break;
                    result->moved.pop_back();
                }
            }
            return error;
        }
        result->moved.push_back(name.u8string());
    }
    return std::string();
}

const char kExtractInterrupted[] = "interrupted; nothing was written";

std::string ExtractSetup(const ExtractRequest& request, ExtractReport* report) {
    std::string error;
    fs::path target = Meant(request.folder);
    Target kind = Target::kMissing;
    if (!request.dryRun && !ExamineTarget(target, &kind, &error)) return error;
    // The installer's check first, as the installer makes it; Ctrl-C is
    // heard at every block of it.
    ProgressLine checking(request.progress, "checked", 0);
    SetupListing listing = ReadSetupListing(request.setup, [&](uint32_t done, uint32_t total) {
        checking.Report(done, total);
        return !Interrupted();
    });
    checking.End();
    if (Interrupted()) return kExtractInterrupted;
    if (request.checkProgram) RequireProgram(&listing);
    if (listing.damagedProgram) return request.setup.u8string() + ": " + DescribePassResult(listing);
    if (listing.result != 0)
        return "the installer would refuse " + request.setup.u8string() + ": " + DescribePassResult(listing);

    std::unique_ptr<Extraction> run(new Extraction());
    run->report = report;
    run->dryRun = request.dryRun;
    InstallContext& context = run->context;
    context.view = &kNoView;
    report->platform = request.platform.empty() ? listing.platformFolder
                       : request.platform == "none" ? std::string()
                                                    : request.platform;
    for (size_t i = 0; i < report->platform.size() && i < 3; ++i) context.platformFolder[i] = report->platform[i];
    CopyBounded(listing.findings.languageFileBase, context.languageFileBase, LANGUAGE_FILE_BASE_CAPACITY);
    std::vector<LanguageChoice> choices;
    error = ChooseLanguages(request, listing, &choices, report);
    if (!error.empty()) return error;
    context.languages = choices.data();
    context.languageCount = static_cast<int>(choices.size());

    fs::path work;
    if (!request.dryRun) {
        // Into a folder that is there, the files are made inside it and
        // renamed out of their folder: one file system, whatever is mounted
        // where, and the folder itself (its place, owner and mode) is kept.
        work = MakeWorkFolder(kind == Target::kFolder ? target : target.parent_path(), target, &error);
        if (work.empty()) return error;
    }
    // Only what this run made goes, whatever happens from here on.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            if (!folder.empty()) fs::remove_all(folder, ignored);
        }
    } cleanup{work};
    std::basic_string<WideChar> destination = WidePath(request.dryRun ? fs::path("X:") : work);
    if (destination.size() >= 1000) return "the folder's path is too long: " + target.u8string();
    CopyBounded(destination.c_str(), context.destinationFolder, 1024);

    FileHandle file = FileOpenRead(WidePath(request.setup).c_str());
    if (file == NO_FILE) return "cannot open " + request.setup.u8string() + ": " + SystemErrorText(LastErrorOr(5));
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader());
    ProgressLine extracting(request.progress, "extracted", listing.unpackedSize);
    PassObserver observer = {&extracting, nullptr, KeepExtracting, nullptr};
    PassOptions options = {};
    options.observer = &observer;
    int32_t result = RunPass(reader.get(), file, ExtractEntry, run.get(), &options);
    FileClose(file);
    extracting.End();
    if (Interrupted()) return kExtractInterrupted;
    if (!run->tooLong.empty())
        return "the path of \"" + run->tooLong + "\" in " + target.u8string() +
               " would be too long for Windows to write; give a shorter folder";
    if (result != 0) {
        SetupListing failed = listing;
        failed.result = result;
        // A full disk or a failed write names the file, as it will be in
        // the folder, with the system's words for what happened.
        if (result > 0 && !run->writing.empty())
            return "cannot write " + (target / fs::u8path(run->writing)).u8string() + ": " + SystemErrorText(result) +
                   "; " + target.u8string() + " is left as it was";
        return "extracting failed: " + (result > 0 ? SystemErrorText(result) : DescribePassResult(failed));
    }
    if (request.dryRun) return std::string();
    std::error_code ec;
    if (kind == Target::kFolder) {
        // Renames only, within one folder: quick, and never left half done
        // by Ctrl-C, which is heard again once they are over.
        MoveResult moved;
        error = MoveFolderContents(work, target, &moved);
        report->interruptedMoving = moved.interrupted;
        if (!error.empty()) {
            if (moved.moved.empty()) return moved.interrupted ? kExtractInterrupted : error;
            std::string names;
            for (const std::string& name : moved.moved) names += (names.empty() ? "" : ", ") + name;
            return (moved.interrupted ? "interrupted while copying into " + target.u8string() : error) + "; " +
                   std::to_string(moved.moved.size()) + " of " + std::to_string(report->files.size()) +
                   " files are in " + target.u8string() + ": " + names;
        }
        report->lateInterrupt = Interrupted();
        return std::string();
    }
    report->lateInterrupt = Interrupted();
    fs::rename(work, target, ec);
    if (ec) return "cannot write " + target.u8string() + ": " + ec.message();
    cleanup.folder.clear();
    return std::string();
}
