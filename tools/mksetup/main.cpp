// mksetup: packs a product folder into a setup file; lists, verifies and
// extracts one.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// Maps isatty to the CRT's _isatty so the same terminal test on stderr works on both platforms.
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include "icon_file.h"
#include "interrupts.h"
#include "pack.h"
#include "progress_line.h"
#include "payload/archive_reader.h"
#include "setup_extract.h"
#include "setup_listing.h"
#include "text_encoding.h"

#ifndef MKSETUP_VERSION
// A build that defines no version still compiles, and --version then says "unknown".
#define MKSETUP_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

// Joined at compile time; shown by --version and at the end of the main help.
const char kVersion[] = "mksetup " MKSETUP_VERSION;

const char kPackFooter[] =
    "Packs every file below FOLDER into SETUP: the installer stub STUB, then the\n"
    "LZMA-compressed archive. Entry names are the files' paths relative to FOLDER,\n"
    "with backslashes, in Windows-1252. Links are followed; the output is never\n"
    "packed. Names that Windows would not keep as written are refused, and so are\n"
    "two files that the installer would write to one (it puts every file straight\n"
    "into its folder); warnings name files that are packed but never installed.\n"
    "\n"
    "Default order: the smallest non-empty file of the top folders 32 and 64,\n"
    "FILE_ID.DIZ, the .LNG files, then the rest, each group by name. The same\n"
    "inputs give the same file.\n"
    "\n"
    "Everything that the installer would read otherwise than meant is said before\n"
    "the compressing begins. Without --stub the installed stub is taken, from\n"
    "share/mksetup/setup.exe beside the folder that holds mksetup. Ctrl-C stops\n"
    "and leaves nothing. At the end one line says what was packed. See\n"
    "docs/mksetup.md and docs/packaging.md.\n"
    "\n"
    "The setup file's program is a copy of the stub with the shipper's resources:\n"
    "the publisher and web address of the uninstall entry (--publisher, --url),\n"
    "the icon (--icon), and a version record of the product: its name and version\n"
    "from FILE_ID.DIZ, the publisher, --copyright and the setup file's name. The\n"
    "stub's own file is not changed; the stub must carry the installer's mark.\n";

// "pack ... --config FILE" (or --config=FILE) as "--config FILE pack ...",
// where the library reads it; the arguments in reverse, as CLI::App::parse
// takes a vector.
std::vector<std::string> MoveConfigInFront(int argc, char** argv) {
    // args drops the program name. Only the first --config of a pack command moves, and only
    // before a "--": pack -o a.exe --config p.toml dir becomes --config p.toml pack -o a.exe dir,
    // which is then reversed to dir a.exe -o pack p.toml --config.
    std::vector<std::string> args(argv + 1, argv + argc), moved;
    if (!args.empty() && args[0] == "pack") {
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--") break;
            // A --config with nothing after it stays where it is, for the parser to report.
            if (args[i] == "--config" && i + 1 < args.size()) {
                moved = {args[i], args[i + 1]};
                args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
                break;
            }
            // The joined form moves as one argument.
            if (args[i].compare(0, 9, "--config=") == 0) {
                moved = {args[i]};
                args.erase(args.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    args.insert(args.begin(), moved.begin(), moved.end());
    std::reverse(args.begin(), args.end());
    return args;
}

// Prints the message with the program's prefix on stderr and returns exit code 1, so a command can
// end with return Fail(...).
int Fail(const std::string& message) {
    fprintf(stderr, "mksetup: %s\n", message.c_str());
    return 1;
}

// Without --date: the day of SOURCE_DATE_EPOCH when it is set (a build
// that gives the same bytes every time), else today, in UTC either way.
std::string DefaultDate(std::string* from) {
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    time_t when = time(nullptr);
    *from = "today";
    // An empty SOURCE_DATE_EPOCH counts as unset. Otherwise strtoll must read it to its end;
    // trailing text or a negative number stops the pack with a validation error.
    if (epoch && *epoch) {
        char* end = nullptr;
        long long seconds = strtoll(epoch, &end, 10);
        if (*end != 0 || seconds < 0) throw CLI::ValidationError("SOURCE_DATE_EPOCH", "is not a number of seconds: \"" + std::string(epoch) + "\"");
        when = static_cast<time_t>(seconds);
        *from = "SOURCE_DATE_EPOCH";
    }
    // gmtime_s and gmtime_r both fill day from when in UTC, but take their arguments in opposite
    // order.
    struct tm day = {};
#ifdef _WIN32
    gmtime_s(&day, &when);
#else
    gmtime_r(&when, &day);
#endif
    char text[40];
    // The year is padded to four digits, so the text has the shape ParseDate expects.
    snprintf(text, sizeof text, "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    return text;
}

bool ParseDate(const std::string& text, int* year, int* month, int* day) {
    // Only the shape is checked: ten characters, dashes at 4 and 7 and digits elsewhere; the
    // ranges of month and day are not.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    *year = atoi(text.substr(0, 4).c_str());
    *month = atoi(text.substr(5, 2).c_str());
    *day = atoi(text.substr(8, 2).c_str());
    return true;
}

bool ParseSize(const std::string& text, uint32_t* size) {
    char* end = nullptr;
    unsigned long long value = strtoull(text.c_str(), &end, 10);
    // No leading number at all fails; otherwise the rest must be empty or a unit.
    if (end == text.c_str()) return false;
    std::string unit(end);
    // K, k and KiB multiply by 1024 and M, m and MiB by 1048576: "16M" gives 16777216 and "64K"
    // 65536. Any other suffix fails.
    if (unit == "K" || unit == "k" || unit == "KiB") value <<= 10;
    else if (unit == "M" || unit == "m" || unit == "MiB") value <<= 20;
    else if (!unit.empty()) return false;
    // Both bounds are inclusive: 64K passes, while 65535 and 2048M fail.
    if (value < (64u << 10) || value > (1024ull << 20)) return false;
    *size = static_cast<uint32_t>(value);
    return true;
}

// Holds pack's options as parsed; numbers stay text so Pack checks them itself and names the
// option in its message. The defaults here are the ones the help describes.
struct PackArguments {
    std::string stub, output, folder, productCode, windowClass, mainProgram, date, order, level = "9",
        dictionary = "16M", threads = "2";
    bool quiet = false, includeAll = false, allowNoDescription = false;
    std::vector<std::string> exclude;
    std::string publisher, url, copyright, icon;
    // The options given (on the command line or in the file): an empty
    // publisher is a publisher, not the stub's own.
    const CLI::Option *publisherGiven = nullptr, *urlGiven = nullptr, *copyrightGiven = nullptr;
};

// The program file this process runs, links resolved: an installed
// mksetup finds its stub relative to it.
fs::path OwnExecutable() {
#ifdef _WIN32
    // GetModuleFileNameW returns the buffer's size when the name did not fit; that case gives an
    // empty path, as does a failure returning 0.
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    buffer.resize(length < buffer.size() ? length : 0);
    return fs::path(buffer);
#else
    std::error_code ec;
    // On an error, as with no /proc, the path is empty and InstalledStub gives up.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
#endif
}

// Where `cmake --install` and the Debian package put the stub: PREFIX/bin
// holds mksetup, PREFIX/share/mksetup the stub.
fs::path InstalledStub() {
    fs::path self = OwnExecutable();
    if (self.empty()) return fs::path();
    // Two levels up from the program: /usr/bin/mksetup leads to /usr/share/mksetup/setup.exe.
    return (self.parent_path().parent_path() / "share" / "mksetup" / "setup.exe").lexically_normal();
}

std::string Ratio(uint64_t out, uint64_t in) {
    char text[32];
    // One decimal place: 250 of 1000 gives "25.0%", and nothing in gives "0.0%".
    snprintf(text, sizeof text, "%.1f%%", in ? 100.0 * static_cast<double>(out) / static_cast<double>(in) : 0.0);
    return text;
}

// Turns the parsed text into PackOptions, checking each value; a bad one throws
// CLI::ValidationError, which Run reports with exit code 2, while a failed pack returns 1 through
// Fail and an interrupt its signal's code.
int Pack(const PackArguments& a) {
    PackOptions options;
    if (a.stub.empty()) {
        options.stub = InstalledStub();
        std::error_code ec;
        // The error_code form keeps a missing or unreadable path from throwing; either case gives
        // the message below.
        if (options.stub.empty() || !fs::is_regular_file(options.stub, ec))
            return Fail("no --stub given, and no installed stub at " +
                        (options.stub.empty() ? std::string("share/mksetup/setup.exe") : options.stub.u8string()) +
                        "; give --stub with the installer's setup.exe");
    } else {
        // fs::u8path reads the text as UTF-8, so the name reaches Windows as the right wide
        // string.
        options.stub = fs::u8path(a.stub);
    }
    // A setup file is written beside its name and renamed: "-" would be a
    // file of that name, not the standard output.
    if (a.output == "-")
        throw CLI::ValidationError("--output", "takes a file name; a setup file cannot go to the standard output");
    options.output = fs::u8path(a.output);
    options.folder = fs::u8path(a.folder);
    options.productCode = a.productCode;
    options.windowClass = a.windowClass;
    options.mainProgram = a.mainProgram;
    if (!a.order.empty()) options.orderFile = fs::u8path(a.order);
    std::string date = a.date, dateFrom;
    // dateFrom stays empty when --date was given, which later leaves out the line naming where the
    // date came from.
    if (date.empty()) date = DefaultDate(&dateFrom);
    if (!ParseDate(date, &options.year, &options.month, &options.day))
        throw CLI::ValidationError("--date", "takes YYYY-MM-DD, not \"" + date + "\"");
    // Exactly one digit: "10" and "" are refused.
    if (a.level.size() != 1 || a.level[0] < '0' || a.level[0] > '9')
        throw CLI::ValidationError("--level", "takes a number from 0 to 9, not \"" + a.level + "\"");
    options.lzma.level = a.level[0] - '0';
    if (!ParseSize(a.dictionary, &options.lzma.dictionarySize))
        throw CLI::ValidationError("--dictionary", "takes a size from 64K to 1024M, not \"" + a.dictionary + "\"");
    if (a.threads != "1" && a.threads != "2")
        throw CLI::ValidationError("--threads", "takes 1 or 2, not \"" + a.threads + "\"");
    // Checked just above to be "1" or "2", so the first character less '0' is the count.
    options.lzma.threads = a.threads[0] - '0';
    // The progress line needs stderr to be a terminal and no --quiet.
    options.progress = !a.quiet && isatty(2);
    options.includeAll = a.includeAll;
    options.exclude = a.exclude;
    // count() tells an option given with an empty value from one left out; only given ones are
    // copied, so an empty --publisher is still passed on.
    if (a.publisherGiven->count()) options.publisher = a.publisher;
    if (a.urlGiven->count()) options.url = a.url;
    if (a.copyrightGiven->count()) options.copyright = a.copyright;
    if (!a.icon.empty()) options.icon = fs::u8path(a.icon);
    options.checkStub = true;
    options.requireDescription = !a.allowNoDescription;
    // Said before the long work, while there is still time to mend them.
    options.planned = [](const std::vector<std::string>& warnings) {
        for (const std::string& warning : warnings) {
            // A warning that already starts with "note: " is printed as it is, every other one
            // with "warning: " in front; the flush puts them on screen before the compressing
            // starts.
            bool note = warning.compare(0, 6, "note: ") == 0;
            fprintf(stderr, "mksetup: %s\n", (note ? warning : "warning: " + warning).c_str());
        }
        fflush(stderr);
    };
    // Answers false once an interrupt was caught.
    options.keepGoing = [] { return !Interrupted(); };
    // Installed just before the long work: until here Ctrl-C ends the process in the default way,
    // with nothing begun to clean up.
    CatchInterrupts();
    PackSummary summary;
    std::string error = PackSetup(options, nullptr, &summary);
    // The message begins on a fresh line, and the exit code is 128 plus the signal, 130 for
    // SIGINT.
    if (error == kPackInterrupted) {
        fprintf(stderr, "\nmksetup: %s\n", error.c_str());
        return InterruptExitCode();
    }
    if (!error.empty()) return Fail(error);
    if (!a.quiet) {
        // bytesOut counts the whole file, so the stub is taken off to show what the payload
        // compressed to.
        uint64_t payload = summary.bytesOut - summary.stubBytes;
        printf("%s: %zu %s, %llu bytes compressed to %llu (%s), %llu bytes with the stub, in %.1f s\n",
               a.output.c_str(), summary.entries, summary.entries == 1 ? "entry" : "entries",
               static_cast<unsigned long long>(summary.bytesIn), static_cast<unsigned long long>(payload),
               Ratio(payload, summary.bytesIn).c_str(), static_cast<unsigned long long>(summary.bytesOut),
               summary.seconds);
        // Printed only when the date came from SOURCE_DATE_EPOCH or today.
        if (!dateFrom.empty()) printf("package date: %s (%s; --date sets it)\n", date.c_str(), dateFrom.c_str());
    }
    return 0;
}

// With --json the document is printed even for a failing file and only the exit code tells; in
// text a positive result fails at once, while other failures print what was read and exit 1 after
// the verdict.
int List(const std::string& setup, bool json) {
    SetupListing listing = ReadSetupListing(std::filesystem::u8path(setup));
    RequireProgram(&listing);
    if (json) {
        fputs(ListingJson(listing, setup).c_str(), stdout);
        return listing.result == 0 ? 0 : 1;
    }
    if (listing.result > 0) return Fail(setup + ": " + DescribePassResult(listing));
    printf("Setup file:     %s (%llu bytes)\n", setup.c_str(), static_cast<unsigned long long>(listing.fileSize));
    printf("Authenticode:   %s\n", listing.authenticode ? "signed" : "not signed");
    if (!listing.programProblem.empty()) printf("Program:        the file %s\n", listing.programProblem.c_str());
    if (listing.programProblem.empty() && !listing.markProblem.empty())
        printf("Program:        not a setup stub: %s\n", listing.markProblem.c_str());
    if (listing.programProblem.empty() && listing.markProblem.empty()) {
        printf("Publisher:      %s\n", listing.publisher.c_str());
        printf("Web address:    %s\n", listing.url.c_str());
    }
    // payloadOffset points just past the 4-byte signature, and 0 means none was found, so the line
    // shows where the signature starts.
    if (listing.payloadOffset) printf("Signature at:   %u\n", listing.payloadOffset - 4);
    if (listing.streamHeaderRead) {
        const uint8_t* p = listing.properties;
        // The dictionary size is the properties' bytes 1 to 4, low byte first; byte 0 packs (pb *
        // 5 + lp) * 9 + lc, so the 93 that EncodeLzmaStream writes for lc 3, lp 0, pb 2 reads back
        // as 93 % 9 = 3, 93 / 9 % 5 = 0 and 93 / 45 = 2.
        uint32_t dictionary = p[1] | (p[2] << 8) | (p[3] << 16) | (uint32_t{p[4]} << 24);
        printf("LZMA:           lc %d, lp %d, pb %d, dictionary %u bytes\n", p[0] % 9, p[0] / 9 % 5, p[0] / 45,
               dictionary);
        printf("Unpacked size:  %u bytes\n", listing.unpackedSize);
    }
    if (listing.headerParsed) {
        printf("Product code:   %s\n", listing.productCode.c_str());
        printf("Window class:   %s\n", listing.windowClass.c_str());
        printf("Main program:   %s\n", listing.mainProgram.c_str());
        printf("Package date:   %s (value %u)\n", PackageDateText(listing.packageDate).c_str(), listing.packageDate);
        printf("Product line:   %s\n", listing.productLine.empty() ? "(none)" : listing.productLine.c_str());
        printf("Platform line:  %s\n", listing.platformLine.empty() ? "(none)" : listing.platformLine.c_str());
        printf("Language files: %s\n",
               listing.languageStem.empty() ? "(none)" : (listing.languageStem + "_XX.LNG").c_str());
        // The label goes on the first language only; later lines pad an empty label to the same 15
        // columns.
        const char* label = "Languages:";
        for (const DialogLanguage& language : DialogLanguages(listing)) {
            printf("%-15s %-4s %s%s, %s\n", label, language.code.c_str(), language.name.c_str(),
                   language.builtIn ? " (built in)" : "", language.checkedByDefault ? "checked" : "not checked");
            label = "";
        }
        printf("Entries:        %zu\n\n", listing.entries.size());
        printf("%12s  %s\n", "size", "name");
        for (const ListedEntry& entry : listing.entries) printf("%12u  %s\n", entry.size, entry.name.c_str());
        printf("\nChecksum:       %u, announced %u\n", listing.checksum, listing.announcedChecksum);
    }
    printf("Verdict:        %s\n", DescribePassResult(listing).c_str());
    return listing.result == 0 ? 0 : 1;
}

// Runs the check with a callback that draws the progress and returns false to stop once
// interrupted. The line is ended before any message, an interrupt exits with its code before the
// result is looked at, and --quiet drops only the ok line.
int Verify(const std::string& setup, bool quiet, bool progress) {
    CatchInterrupts();
    ProgressLine line(progress, "checked", 0);
    SetupListing listing = ReadSetupListing(std::filesystem::u8path(setup), [&](uint32_t done, uint32_t total) {
        line.Report(done, total);
        return !Interrupted();
    });
    line.End();
    if (Interrupted()) {
        fprintf(stderr, "mksetup: interrupted\n");
        return InterruptExitCode();
    }
    RequireProgram(&listing);
    if (listing.result != 0) return Fail(setup + ": " + DescribePassResult(listing));
    size_t count = listing.entries.size();
    if (quiet) return 0;
    printf("%s: ok, %zu %s\n", setup.c_str(), count, count == 1 ? "entry" : "entries");
    return 0;
}

int Extract(ExtractRequest request, const std::string& languages, bool languagesGiven, bool quiet) {
    // Given but holding only spaces and commas, as --languages "" does, is an error; not given at
    // all, the empty string means every language.
    if (languagesGiven && languages.find_first_not_of(" ,") == std::string::npos)
        throw CLI::ValidationError("--languages", "takes codes such as DE,IT or all, not an empty list");
    std::string folded = languages;
    // Only ASCII letters are folded, so "all", "All" and "ALL" match alike and "de" becomes "DE".
    for (char& c : folded) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!folded.empty() && folded != "ALL") {
        request.allLanguages = false;
        size_t at = 0;
        // Splits at commas: "de, it" gives DE and IT. An empty piece, as in "DE,,IT" or "DE,", or
        // one over 4 characters is refused.
        while (at <= folded.size()) {
            size_t comma = folded.find(',', at);
            std::string code = folded.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            // "DE, IT" as a shell user types it.
            while (!code.empty() && code.front() == ' ') code.erase(0, 1);
            while (!code.empty() && code.back() == ' ') code.pop_back();
            if (code.empty() || code.size() > 4)
                throw CLI::ValidationError("--languages", "takes codes such as DE,IT or all, not \"" + languages + "\"");
            request.languages.push_back(code);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    ExtractReport report;
    CatchInterrupts();
    std::string error = ExtractSetup(request, &report);
    // An interrupt during the move into DIR also exits with the interrupt's code.
    if (error == kExtractInterrupted || report.interruptedMoving) {
        fprintf(stderr, "\nmksetup: %s\n", error.c_str());
        return InterruptExitCode();
    }
    if (!error.empty()) return Fail(error);
    // lateInterrupt means the interrupt came too late to stop the move and the folder is complete;
    // it is reported and the summary follows.
    if (report.lateInterrupt)
        fprintf(stderr, "mksetup: the interrupt came while the files were being moved in, which is not stopped "
                        "half way: %s is complete\n",
                request.folder.u8string().c_str());
    // Joins with commas, or says "none" for an empty list.
    auto joined = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
        return text.empty() ? std::string("none") : text;
    };
    // The summary is the result, on the standard output as pack's is.
    FILE* out = stdout;
    // A dry run's plan is its whole result, so --quiet does not silence it.
    if (quiet && !request.dryRun) return 0;
    fprintf(out, "platform folder: %s\nlanguages: %s (left out: %s)\n",
            report.platform.empty() ? "none" : report.platform.c_str(), joined(report.checked).c_str(),
            joined(report.unchecked).c_str());
    if (request.dryRun) {
        // Columns as a terminal shows them: an accented letter is two bytes
        // and one column.
        auto width = [](const std::string& text) {
            size_t columns = 0;
            // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "Größe" is 7
            // bytes and 5 columns.
            for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
            return columns;
        };
        auto padded = [&](const std::string& text, size_t columns) {
            return text + std::string(columns > width(text) ? columns - width(text) : 0, ' ');
        };
        size_t names = 0;
        // One width for both lists keeps the size column of the write and skip lines aligned.
        for (const ExtractedFile& file : report.files) names = std::max(names, width(file.installedAs));
        for (const SkippedEntry& skipped : report.skipped) names = std::max(names, width(skipped.entry));
        for (const ExtractedFile& file : report.files)
            printf("write  %s %10u  from %s\n", padded(file.installedAs, names).c_str(), file.size, file.entry.c_str());
        for (const SkippedEntry& skipped : report.skipped)
            printf("skip   %s %10s  %s\n", padded(skipped.entry, names).c_str(), "", skipped.reason.c_str());
    } else {
        fprintf(out, "%zu files written to %s\n", report.files.size(), request.folder.u8string().c_str());
    }
    return 0;
}

// pack's --config FILE, read by the library as TOML (name = value, one a
// line; INI's [pack] section and ; comments too): its options are pack's,
// with or without the section, and a path in it is relative to the file's
// folder, wherever mksetup runs. An option given on the command line wins.
class PackConfigFile : public CLI::ConfigTOML {
public:
    explicit PackConfigFile(const CLI::Option* option) : option_(option) {}

    // Reads the file as TOML, then gives each top-level item the parent "pack", so a plain stub =
    // ... acts as if under [pack]; items named "++" and "--" are left without one. Relative paths
    // of the path options are joined to the file's folder: conf/p.toml with stub = "s/setup.exe"
    // gives conf/s/setup.exe. Empty values and "-" stay as written.
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
        std::vector<CLI::ConfigItem> items = CLI::ConfigTOML::from_config(input);
        // option_ is the --config option, whose value is the file's path.
        fs::path folder = fs::u8path(option_->as<std::string>()).parent_path();
        for (CLI::ConfigItem& item : items) {
            if (item.parents.empty() && item.name != "++" && item.name != "--") item.parents = {"pack"};
            bool path = item.name == "stub" || item.name == "output" || item.name == "o" || item.name == "order" ||
                        item.name == "icon" || item.name == "FOLDER";
            for (std::string& value : item.inputs)
                if (path && !value.empty() && value != "-" && fs::u8path(value).is_relative())
                    value = (folder / fs::u8path(value)).lexically_normal().u8string();
        }
        return items;
    }

private:
    const CLI::Option* option_;
};

int Run(int argc, char** argv) {
    CLI::App app{"mksetup: packs a product folder into a setup file; lists, verifies and extracts one.", "mksetup"};
    app.set_version_flag("--version", kVersion);
    // On Windows the library would read /x as an option; a path from a Unix
    // shell or Wine starts that way, and the options here are spelled --x.
    app.allow_windows_style_options(false);
    // Exactly one command must be given, neither none nor two.
    app.require_subcommand(1, 1);
    app.footer(std::string(kVersion) + "; 'mksetup COMMAND --help' describes a command.\n");

    // An option given twice takes its last value, as shells' users expect.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    PackArguments pack;
    CLI::App* packCommand = app.add_subcommand("pack", "pack a product folder into a setup file");
    packCommand->add_option("--stub", pack.stub,
                            "the installer program (setup.exe); by default the installed one, ../share/mksetup/setup.exe "
                            "from mksetup's folder");
    packCommand->add_option("--product-code", pack.productCode, "at most 3 characters; names the remembered folder")
        ->required();
    packCommand->add_option("--window-class", pack.windowClass, "the product's main window class, at most 31 characters");
    packCommand->add_option("--main-program", pack.mainProgram, "the product's main program, at most 31 characters");
    packCommand->add_option("--date", pack.date,
                            "the package date, YYYY-MM-DD (2012 or later), the files' times; by default the day of "
                            "SOURCE_DATE_EPOCH when it is set, else today (UTC)");
    packCommand->add_option("-o,--output", pack.output, "the setup file to write")->required();
    packCommand->add_option("--order", pack.order, "names to put first, one per line, in that order");
    packCommand->add_option("--level", pack.level, "encoder effort, 0 (fast) to 9 (smallest, the default)");
    packCommand->add_option("--dictionary", pack.dictionary,
                            "LZMA dictionary, 64K to 1024M (16M by default), cut to what the archive needs");
    packCommand->add_option("--threads", pack.threads,
                            "2 (the default): match finding beside the encoding, on two cores; 1: both on one. "
                            "The output is the same");
    packCommand->add_flag("--quiet", pack.quiet,
                          "print neither the progress line nor the summary line (warnings are still printed)");
    packCommand->add_flag("--include-all", pack.includeAll,
                          "also pack Thumbs.db, desktop.ini, .DS_Store and the folders __MACOSX, .git, .svn, .hg, "
                          ".bzr, CVS and _darcs, which are left out by default");
    packCommand->add_flag("--allow-no-description", pack.allowNoDescription,
                          "pack a folder without FILE_ID.DIZ: the product then has no name, no folder of its own, no "
                          "program group and no uninstall entry");
    // TakeAll overrides the TakeLast default, so each --exclude adds a pattern.
    packCommand
        ->add_option("--exclude", pack.exclude,
                     "leave out what matches PATTERN (repeatable): * within a name, ** across folders, a leading / "
                     "anchors at FOLDER")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("PATTERN");
    // The option pointers are kept so Pack can tell, by count(), which of these were given.
    pack.publisherGiven = packCommand->add_option(
        "--publisher", pack.publisher,
        "the shipper's name: the uninstall entry's publisher and the company in the file's properties, at most 255 "
        "characters; by default the stub's (Norvalent)");
    pack.urlGiven = packCommand->add_option(
        "--url", pack.url,
        "the web address of the uninstall entry, http:// or https://, at most 255 characters; by default the stub's");
    packCommand->add_option("--icon", pack.icon,
                            "the setup file's icon (.ico), also shown in its dialog: square images of 16 to 256 "
                            "pixels, PNG or bitmap, at most " + std::to_string(kIconFileCap) +
                                " bytes; by default the stub's")
        ->type_name("FILE");
    pack.copyrightGiven = packCommand->add_option(
        "--copyright", pack.copyright, "the copyright in the file's properties, at most 255 characters; none by default");
    packCommand->add_option("FOLDER", pack.folder, "the product folder")->required();
    packCommand->footer(kPackFooter);

    std::string listed;
    bool json = false;
    CLI::App* listCommand = app.add_subcommand("list", "show a setup file's header, entries and verdict");
    listCommand->add_option("SETUP", listed, "the setup file")->required();
    listCommand->add_flag("--json", json, "one JSON document instead (described in docs/mksetup.md)");
    listCommand->footer("Runs the installer's check over SETUP and prints the stream header, the archive header,\n"
                        "every entry and the verdict. Exits 1 when the file does not pass.\n");

    std::string verified;
    CLI::App* verifyCommand = app.add_subcommand("verify", "check a setup file: exit 0 when it is sound");
    verifyCommand->add_option("SETUP", verified, "the setup file")->required();
    bool quietVerify = false;
    verifyCommand->add_flag("--quiet", quietVerify,
                            "print neither the progress line nor the ok line (the exit code says it); a failure is "
                            "still said");
    verifyCommand->footer("Runs the installer's check over SETUP without writing anything: its archive pass, its\n"
                          "checksum and its name rule, and looks at the program in front of the payload. Exits 0\n"
                          "when the setup file is sound, 1 with the failure, 130 after Ctrl-C. On a terminal a\n"
                          "progress line shows the check.\n");

    ExtractRequest request;
    std::string setupPath, folderPath, languages;
    CLI::App* extractCommand =
        app.add_subcommand("extract", "write the files the installer would install, without Windows");
    extractCommand->add_option("SETUP", setupPath, "the setup file")->required();
    extractCommand->add_option("DIR", folderPath, "a new folder, or an empty one (kept as it is)")->required();
    // Kept for count(): Extract must tell an empty --languages from none.
    CLI::Option* languagesOption = extractCommand->add_option(
        "--languages", languages, "the languages checked: codes such as DE,IT, or all (the default)");
    extractCommand->add_option("--platform", request.platform,
                               "the platform folder to take: 32, 64 or none (by default the installer's: 64 when there is one, else 32)")
        ->check(CLI::IsMember({"32", "64", "none"}));
    extractCommand->add_flag("--dry-run", request.dryRun, "print the plan, write nothing");
    bool quietExtract = false;
    extractCommand->add_flag("--quiet", quietExtract,
                             "print neither the progress line nor the summary (a --dry-run's plan is still printed)");
    extractCommand->footer("Uses the installer's own check, extraction filter and name rule: the files land flat\n"
                           "in DIR with the package's time, as the installer writes them; of names that differ\n"
                           "only in letter case the later file stays, as on Windows. A broken setup file is\n"
                           "refused, and a failure or Ctrl-C leaves DIR as it was. A DIR that is there (a mount\n"
                           "point, a link to a folder) is filled and kept: its mode, owner and place stay.\n"
                           "On a terminal a progress line shows the check, then the writing.\n");

    // The library reads a configuration file for the main command only: the
    // file is the main command's option, and pack's --config is moved in
    // front of "pack" before the parse. Its name stays pack's option here,
    // for pack's help.
    CLI::Option* configOption =
        app.set_config("--config", "", "pack: read pack's options from FILE (name = value, one a line)")
            ->type_name("FILE");
    // The formatter gets the --config option so it can find the file's folder.
    app.config_formatter(std::make_shared<PackConfigFile>(configOption));
    // An unknown name in the file is an error, reworded in the ConfigError handler below.
    app.allow_config_extras(CLI::config_extras_mode::error);
    std::string packConfigShown;
    packCommand->add_option("--config", packConfigShown,
                            "read these options from FILE, TOML as 'product-code = \"NVD\"', one a line (docs/packaging.md); "
                            "paths in it are relative to its folder, and an option given here wins")
        ->type_name("FILE");

    std::string helpTopic;
    CLI::App* helpCommand = app.add_subcommand("help", "describe mksetup, or one of its commands");
    helpCommand->add_option("COMMAND", helpTopic, "the command to describe");

    // True for any command's name, help included.
    auto known = [&](const std::string& name) {
        for (const CLI::App* command : app.get_subcommands({}))
            if (command->check_name(name)) return true;
        return false;
    };
    // A first argument that is neither an option nor a command ends here with exit code 2 and a
    // plainer message than the parser's.
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
        fprintf(stderr, "mksetup: unknown command %s\n'mksetup --help' lists the commands.\n", argv[1]);
        return 2;
    }
    const std::vector<CLI::App*> commands = {packCommand, listCommand, verifyCommand, extractCommand};
    // Left-over arguments are kept instead of failing the parse, so checkExtras can name them.
    for (CLI::App* command : commands) command->allow_extras();
    // What is left over, named for what it is: a mistyped option is the
    // first thing to mend, before any "is required" that it caused.
    auto checkExtras = [&] {
        for (CLI::App* command : commands) {
            if (command->remaining().empty()) continue;
            std::string extra = command->remaining().front();
            // A leftover longer than "-" that starts with a dash is called an option, anything
            // else an argument; the first one found is thrown and reported like any parse error.
            throw CLI::ExtrasError(extra.size() > 1 && extra[0] == '-' ? "unknown option " + extra
                                                                       : "unexpected argument " + extra,
                                   CLI::ExitCodes::ExtrasError);
        }
    };
    try {
        try {
            app.parse(MoveConfigInFront(argc, argv));
        } catch (const CLI::RequiredError&) {
            // A required option that seems missing is often a mistyped one left over, so
            // checkExtras throws for that first; otherwise the RequiredError goes on.
            checkExtras();
            throw;
        }
        checkExtras();
        // Paths come as UTF-8; other bytes have no name on Windows to become.
        struct NamedPath {
            const char* what;
            const std::string* text;
        };
        // Every path the commands take is checked, given or not, and a bad one is shown through
        // ShownBytes.
        for (NamedPath path : {NamedPath{"--stub", &pack.stub}, NamedPath{"--output", &pack.output},
                               NamedPath{"FOLDER", &pack.folder}, NamedPath{"--order", &pack.order},
                               NamedPath{"--icon", &pack.icon},
                               NamedPath{"SETUP", &listed}, NamedPath{"SETUP", &verified}, NamedPath{"SETUP", &setupPath},
                               NamedPath{"DIR", &folderPath}})
            if (!IsValidUtf8(*path.text))
                return Fail(std::string(path.what) + " \"" + ShownBytes(*path.text) +
                            "\" is not UTF-8 text; give a name in UTF-8 (rename the file or run in a UTF-8 locale)");
        // The help command counts as used when it appeared on the command line.
        if (*helpCommand) {
            if (helpTopic.empty()) {
                // app.help() would describe the command given, "help" itself.
                fputs(app.get_formatter()->make_help(&app, "mksetup", CLI::AppFormatMode::Normal).c_str(), stdout);
                return 0;
            }
            // A topic must name one of the four working commands; "help help" is unknown.
            for (CLI::App* command : commands)
                if (command->check_name(helpTopic)) {
                    fputs(command->help().c_str(), stdout);
                    return 0;
                }
            fprintf(stderr, "mksetup: unknown command %s\n'mksetup help' lists the commands.\n", helpTopic.c_str());
            return 2;
        }
        // pack returns before the folder check, which is only for the setup files the other
        // commands read.
        if (*packCommand) return Pack(pack);
        // A folder where a setup file is wanted would only say "Permission denied".
        for (const std::string* setup : {&listed, &verified, &setupPath}) {
            std::error_code ec;
            if (!setup->empty() && fs::is_directory(fs::u8path(*setup), ec))
                return Fail(*setup + ": is a folder; give the setup file");
        }
        if (*listCommand) return List(listed, json);
        if (*verifyCommand) return Verify(verified, quietVerify, !quietVerify && isatty(2));
        // Only extract is left: exactly one command is required, and the others have returned.
        request.progress = !quietExtract && isatty(2);
        request.checkProgram = true;
        request.setup = std::filesystem::u8path(setupPath);
        request.folder = std::filesystem::u8path(folderPath);
        return Extract(request, languages, languagesOption->count() > 0, quietExtract);
    } catch (const CLI::CallForHelp& e) {
        // The library prints the help or version and returns its exit code.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ConfigError& e) {
        // ConfigError, FileError and the help and version requests are all ParseErrors in the
        // library, so they are caught before the general ParseError. The item is the message's
        // last word, its "pack." dropped: "pack.levl" becomes "levl".
        std::string what = e.what(), item = what.substr(what.rfind(' ') + 1);
        if (item.compare(0, 5, "pack.") == 0) item.erase(0, 5);
        if (what.find("was not able to parse") != std::string::npos)
            what = "no option \"" + item + "\" for pack (the names are the long options' without --)";
        fprintf(stderr, "mksetup: --config %s: %s\n", configOption->as<std::string>().c_str(), what.c_str());
        return 2;
    } catch (const CLI::FileError&) {
        fprintf(stderr, "mksetup: --config: cannot read %s\n", configOption->as<std::string>().c_str());
        return 2;
    } catch (const CLI::ParseError& e) {
        // Any other parse or validation error, including those thrown by Pack, DefaultDate and
        // Extract, exits with 2.
        fprintf(stderr, "mksetup: %s\n", e.what());
        fprintf(stderr, "'mksetup --help' lists the commands, 'mksetup COMMAND --help' their options.\n");
        return 2;
    } catch (const std::exception& e) {
        // Whatever a command had begun it removes as the exception passes
        // (its temporary file or folder is owned by a guard).
        fprintf(stderr, "mksetup: %s\n", e.what());
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
int main() {
    // The command line as Windows keeps it, in UTF-16, then UTF-8 throughout.
    int count = 0;
    // CommandLineToArgvW splits the UTF-16 command line as Windows does, program name first, like
    // argv.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        // The size asked for includes the terminator, so the string is one byte shorter; an empty
        // argument gives 1 and needs no second call.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(bytes > 0 ? bytes - 1 : 0, '\0');
        if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], bytes, nullptr, nullptr);
        args.push_back(arg);
    }
    LocalFree(wide);
    // Sets the console to UTF-8, so the UTF-8 text printed shows as written.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<char*> argv;
    // The pointers reach into args, which lives until Run returns.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    return Run(static_cast<int>(argv.size()), argv.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
