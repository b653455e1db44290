/*
 * Packs a product folder and a stub into one setup file. PackSetup runs the cheap checks first,
 * then reads the stub, plans the entries and builds the shipper stub and its container prefix. A
 * first pass (SumEntries) reads every file for a byte sum, because the archive header carries the
 * checksum before any data. A second pass streams the header and the entries through
 * ArchiveProducer into the LZMA encoder, rechecking each size and sum. Output goes to a temporary
 * file beside the target, which a scope guard removes unless the final rename succeeds.
 */
#include "pack.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <fstream>
#include <iterator>
#include <memory>

#include "package_lint.h"
#include "package_plan.h"
#include "progress_line.h"
#include "pe_signature.h"
#include "shipper_stub.h"
#include "support/ascii.h"
#include "platform/calendar.h"

namespace fs = std::filesystem;

namespace {

// On Windows the path is wide, so the mode is widened byte by byte; this is enough because every
// mode passed here is ASCII.
FILE* OpenFile(const fs::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wideMode(mode, mode + strlen(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return fopen(path.c_str(), mode);
#endif
}

// Lets File close the handle on every return path; WriteSetup releases it instead, so that it can
// check fclose's own result.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Sums the bytes of every entry: the archive header must carry the checksum
// before any data.
std::string SumEntries(const std::vector<PackageEntry>& entries, std::vector<uint64_t>* sums,
                       const std::function<bool()>& keepGoing) {
    std::vector<uint8_t> buffer(1 << 16);
    for (const PackageEntry& entry : entries) {
        // Stopping is asked once per entry, not per block, so one large file is read to its end
        // before an interrupt takes effect; an empty keepGoing never stops.
        if (keepGoing && !keepGoing()) return kPackInterrupted;
        File in(OpenFile(entry.source, "rb"));
        if (!in) return "cannot read " + entry.source.u8string() + ": " + strerror(errno);
        uint64_t sum = 0, size = 0;
        // fread returns 0 both at the end and on an error, which is why ferror is checked after
        // the loop.
        while (size_t got = fread(buffer.data(), 1, buffer.size(), in.get())) {
            // A plain byte sum in 64 bits: bytes 1, 2 and 3 sum to 6. ArchiveProducer recomputes
            // it over the same raw bytes during the second pass.
            for (size_t i = 0; i < got; ++i) sum += buffer[i];
            size += got;
        }
        if (ferror(in.get())) return "cannot read " + entry.source.u8string() + ": " + strerror(errno);
        // The size was fixed when the package was planned; a file that grew or shrank since then
        // is refused. Sums are pushed in entry order, so sums[i] belongs to entries[i].
        if (size != entry.size) return entry.source.u8string() + " changed while being packed";
        sums->push_back(sum);
    }
    return std::string();
}

// Produces the archive stream for the encoder: the header, then each entry's
// header and stored data, read file by file.
class ArchiveProducer {
public:
    // pending_ starts as the archive header, so the header is the first thing Produce hands out.
    ArchiveProducer(const std::vector<PackageEntry>& entries, const std::vector<uint64_t>& sums, Bytes header)
        : entries_(entries), sums_(sums), pending_(std::move(header)) {}

    // Fills the buffer up to room bytes. Each turn drains pending bytes, then the open file's
    // data, then starts the next entry. It returns true with fewer than room bytes only at the end
    // of the stream, and false with error() set. For example, with room 100 and a 30-byte header
    // pending, it copies 30 bytes, builds the first entry's header, copies that, and reads data
    // into the rest.
    bool Produce(uint8_t* buffer, size_t room, size_t* produced) {
        *produced = 0;
        while (*produced < room) {
            if (pendingAt_ < pending_.size()) {
                size_t n = std::min(room - *produced, pending_.size() - pendingAt_);
                memcpy(buffer + *produced, pending_.data() + pendingAt_, n);
                pendingAt_ += n;
                *produced += n;
                continue;
            }
            if (file_) {
                if (!ReadData(buffer, room, produced)) return false;
                continue;
            }
            // next_ reaches the end only after the last entry's data is complete, or at once when
            // there are no entries.
            if (next_ == entries_.size()) return true;
            if (!StartEntry()) return false;
        }
        return true;
    }

    const std::string& error() const { return error_; }

private:
    // Replaces the pending bytes with this entry's header. The 32-bit cast of the size holds
    // because PackSetup refused any archive above 4294967295 bytes before writing began.
    bool StartEntry() {
        const PackageEntry& entry = entries_[next_];
        pending_.clear();
        pendingAt_ = 0;
        AppendStoredNumber(pending_, static_cast<uint32_t>(entry.size));
        AppendStoredText(pending_, entry.name);
        file_.reset(OpenFile(entry.source, "rb"));
        if (!file_) return Fail("cannot read " + entry.source.u8string() + ": " + strerror(errno));
        left_ = entry.size;
        sum_ = 0;
        return true;
    }

    bool ReadData(uint8_t* buffer, size_t room, size_t* produced) {
        const PackageEntry& entry = entries_[next_];
        // Bounded by both the room left and the entry's remaining bytes, so one read never runs
        // into the next entry's header.
        size_t want = static_cast<size_t>(std::min<uint64_t>(room - *produced, left_));
        // A zero-size entry reads nothing, but still passes through the end checks below and
        // advances next_.
        size_t got = want ? fread(buffer + *produced, 1, want, file_.get()) : 0;
        // A short read without an error means the file ended early, that is, it shrank since
        // planning.
        if (got < want) return Fail(ferror(file_.get()) ? "cannot read " + entry.source.u8string()
                                                        : entry.source.u8string() + " changed while being packed");
        // The sum is taken before each byte is turned into its stored form, to match the raw-byte
        // sums of SumEntries.
        for (size_t i = 0; i < got; ++i) {
            uint8_t& b = buffer[*produced + i];
            sum_ += b;
            b = static_cast<uint8_t>(b - 77);  // stored form
        }
        *produced += got;
        left_ -= got;
        if (left_ == 0) {
            // One byte past the expected end means the file grew. The file is closed before the
            // check, so a failure leaves no handle open. A sum mismatch catches contents that
            // changed while the size stayed the same.
            bool grew = fgetc(file_.get()) != EOF;
            file_.reset();
            if (grew || sum_ != sums_[next_]) return Fail(entry.source.u8string() + " changed while being packed");
            ++next_;
        }
        return true;
    }

    // Records the message for WriteSetup, which reads error() once the encoder has returned.
    bool Fail(const std::string& message) {
        error_ = message;
        return false;
    }

    // These are held as references, so the entries and sums must outlive the producer;
    // WriteSetup's parameters, owned by PackSetup, do.
    const std::vector<PackageEntry>& entries_;
    const std::vector<uint64_t>& sums_;
    Bytes pending_;
    size_t pendingAt_ = 0;
    size_t next_ = 0;
    File file_;
    uint64_t left_ = 0;
    uint64_t sum_ = 0;
    std::string error_;
};

// Appends the whole stub to *stub. A folder is tested first so that it gets its own message.
std::string ReadStub(const fs::path& path, bool check, Bytes* stub) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "the stub " + path.u8string() + " is a folder; give the installer's setup.exe";
    File in(OpenFile(path, "rb"));
    if (!in) return "cannot read the stub " + path.u8string() + ": " + strerror(errno);
    uint8_t buffer[65536];
    while (size_t got = fread(buffer, 1, sizeof buffer, in.get())) stub->insert(stub->end(), buffer, buffer + got);
    if (ferror(in.get())) return "cannot read the stub " + path.u8string();
    if (stub->empty()) return "the stub " + path.u8string() + " is empty";
    // The payload goes behind the stub's end, where Windows wants the
    // certificate table; a stub signed before packing makes a setup whose
    // signature no longer covers it, shown as damaged.
    auto readAt = [stub](uint64_t offset, uint8_t* buffer, uint32_t count) {
        // The test is written as size minus offset so that offset plus count cannot overflow; a
        // read past the stub's end fails instead.
        if (offset > stub->size() || stub->size() - offset < count) return false;
        memcpy(buffer, stub->data() + offset, count);
        return true;
    };
    if (HasCertificateTable(readAt, stub->size()))
        return "the stub " + path.u8string() + " is signed; pack the unsigned stub and sign the finished setup file";
    // With check off, only the signature test applies and the stub is packed as it is.
    std::string problem = check ? StubProblem(readAt, stub->size()) : std::string();
    if (!problem.empty()) return "the stub " + path.u8string() + " " + problem;
    return std::string();
}

ShipperResources ShipperOf(const PackOptions& options) {
    ShipperResources shipper;
    shipper.publisher = options.publisher;
    shipper.url = options.url;
    shipper.copyright = options.copyright;
    shipper.icon = options.icon;
    // The stub's resources get the setup file's own final name, not its folder.
    shipper.fileName = options.output.filename().u8string();
    return shipper;
}

// What -o may name: a new name, or a regular file to replace (a setup file
// from an earlier run); never the stub, a link, a folder or a device.
std::string CheckOutput(const PackOptions& options) {
    std::error_code ec;
    // symlink_status looks at a link itself, not its target. An output that does not exist, or
    // that cannot be examined, passes.
    fs::file_status status = fs::symlink_status(options.output, ec);
    if (ec || status.type() == fs::file_type::not_found) return std::string();
    const std::string name = options.output.u8string();
    if (status.type() == fs::file_type::symlink)
        return "the output " + name + " is a link; give the setup file's own name";
    if (status.type() == fs::file_type::directory) return "the output " + name + " is a folder; give a file's name";
    if (status.type() != fs::file_type::regular)
        return "the output " + name + " is not a regular file (a device or the like); give a file's name";
    // equivalent compares file identity, so another spelling of the stub's path is caught; if the
    // stub cannot be examined, ec is set and the output is not taken for it.
    if (fs::equivalent(options.output, options.stub, ec) && !ec)
        return "the output " + name + " is the stub itself; give another name";
    return std::string();
}

// A name beside the output that nothing has: the run's own, so that it
// removes nothing it did not make.
fs::path TemporaryBeside(const fs::path& output) {
    fs::path folder = output.parent_path();
    // For setup.exe packed by process 4242, the names tried are ".setup.exe.4242-0.partial", then
    // "-1" and so on. Keeping the name in the output's folder keeps the final rename within one
    // folder.
    std::string stem = "." + output.filename().u8string() + "." + std::to_string(static_cast<long>(
#ifdef _WIN32
                                                                      GetCurrentProcessId()
#else
                                                                      getpid()
#endif
                                                                          ));
    std::error_code ec;
    for (int n = 0;; ++n) {
        fs::path candidate = folder / fs::u8path(stem + "-" + std::to_string(n) + ".partial");
        // Dangling links count as taken, because symlink_status sees the link and not its missing
        // target.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

std::string HeaderFields(const PackOptions& options, ArchiveHeaderFields* header) {
    // Each check runs only while no earlier one has failed, so the first problem is the one
    // reported.
    std::string error = StorableText(options.productCode, "product code", 3, &header->productCode);
    if (error.empty()) error = StorableText(options.windowClass, "window class", 31, &header->windowClass);
    if (error.empty()) error = StorableText(options.mainProgram, "main program", 31, &header->mainProgram);
    if (error.empty()) error = CheckPackageDate(options.year, options.month, options.day);
    // The date value is filled in even after an error; the caller returns before using it.
    header->date = PackageDateValue(options.year, options.month, options.day);
    return error;
}

// Writes prefix and stream into `temporary`; the caller renames or removes it.
std::string WriteSetup(const PackOptions& options, const fs::path& temporary, const Bytes& prefix,
                       const std::vector<PackageEntry>& entries, const std::vector<uint64_t>& sums,
                       const Bytes& header, uint64_t unpacked) {
    File out(OpenFile(temporary, "wb"));
    if (!out) return "cannot create " + temporary.u8string() + ": " + strerror(errno);
    std::string writeError;
    // The encoder only learns true or false, so the first failing write's message is kept in
    // writeError.
    ByteWriter write = [&](const uint8_t* data, size_t size) {
        if (fwrite(data, 1, size, out.get()) == size) return true;
        writeError = "cannot write " + temporary.u8string() + ": " + strerror(errno);
        return false;
    };
    // The prefix is written raw, ahead of the compressed stream.
    if (!write(prefix.data(), prefix.size())) return writeError;
    ArchiveProducer producer(entries, sums, header);
    StreamProducer produce = [&](uint8_t* buffer, size_t room, size_t* produced) {
        return producer.Produce(buffer, room, produced);
    };
    ProgressLine line(options.progress, "packed", unpacked);
    // Returning false stops the encoder; that comes back as kEncodingStopped and is reported as
    // kPackInterrupted.
    ProgressReport progress = [&](uint64_t in, uint64_t) {
        line.Report(in);
        return !options.keepGoing || options.keepGoing();
    };
    std::string error = EncodeLzmaStream(produce, static_cast<uint32_t>(unpacked), options.lzma, write, progress);
    if (error == kEncodingStopped) return kPackInterrupted;
    // The reader's and writer's own messages are checked before the encoder's, so the callback's
    // cause is what gets reported.
    if (!producer.error().empty()) return producer.error();
    if (!writeError.empty()) return writeError;
    if (!error.empty()) return error;
    // fflush and ferror catch buffered write failures. release hands the handle to fclose, so the
    // deleter does not close it a second time.
    if (fflush(out.get()) != 0 || ferror(out.get())) return "cannot write " + temporary.u8string();
    if (fclose(out.release()) != 0) return "cannot write " + temporary.u8string();
    // The installer reads its own file's size in 32 bits.
    std::error_code ec;
    // If the size cannot be read, this limit check is skipped.
    uint64_t size = fs::file_size(temporary, ec);
    if (!ec && size > 0xFFFFFFFFull)
        return "the setup file would be " + std::to_string(size) + " bytes; a setup file must stay below 4 GiB";
    // The final report shows the full unpacked count.
    line.Report(unpacked);
    return std::string();
}

}  // namespace

std::string CheckPackageDate(int year, int month, int day) {
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    // For example, 2011-12-31 is refused here; from 2012 through year 9999, IsCalendarDate judges
    // the month and day.
    if (year < 2012) return std::string("the date ") + text + " lies before 2012, where setup files begin to count";
    if (year > 9999 || !IsCalendarDate(year, month, day))
        return std::string("the date ") + text + " is not a calendar date";
    return std::string();
}

// What a product folder usually has, missing or misnamed.
void WarnAboutProduct(const PackOptions& options, const std::vector<PackageEntry>& entries,
                      std::vector<std::string>* warnings) {
    if (!warnings) return;
    auto has = [&](const std::string& fileName) {
        std::string wanted = fileName;
        for (char& c : wanted) c = UpperAscii(c);
        for (const PackageEntry& e : entries) {
            std::string name = e.name.substr(e.name.rfind('\\') == std::string::npos ? 0 : e.name.rfind('\\') + 1);
            for (char& c : name) c = UpperAscii(c);
            if (name == wanted) return true;
        }
        return false;
    };
    if (!options.mainProgram.empty() && !has(options.mainProgram))
        warnings->push_back("--main-program names " + options.mainProgram +
                            ", but no packed file has that name: there will be no shortcuts");
    if (!has("UnInst.exe")) warnings->push_back("no UnInst.exe: the product will not be registered for uninstalling");
    // Without --main-program the installer takes the first N*.exe it writes.
    bool program = !options.mainProgram.empty();
    for (const PackageEntry& e : entries) {
        std::string name = e.name.substr(e.name.rfind('\\') == std::string::npos ? 0 : e.name.rfind('\\') + 1);
        for (char& c : name) c = UpperAscii(c);
        // The name must start with N, end with .EXE and be longer than 4 characters: "sub\nav.exe"
        // gives "NAV.EXE" and counts, while ".EXE" alone does not.
        program = program || (name.size() > 4 && name[0] == 'N' && name.compare(name.size() - 4, 4, ".EXE") == 0);
    }
    if (!program)
        warnings->push_back("no --main-program and no N*.exe: the installer makes no shortcuts, though its dialog "
                            "offers them; give --main-program");
    bool description = false;
    for (const PackageEntry& e : entries) {
        std::string name = e.name;
        for (char& c : name) c = UpperAscii(c);
        // The full name is compared here, unlike has(), so only a FILE_ID.DIZ at the root counts.
        description = description || name == "FILE_ID.DIZ";
    }
    // When a description is required, CheckDescription has already refused a package without one,
    // so no warning is added.
    if (!description && !options.requireDescription)
        warnings->push_back("no FILE_ID.DIZ at the root: the product will have no name and no folder of its own (the "
                            "installer proposes the programs folder itself), and no program group, shortcuts or "
                            "uninstall entry");
}

// A product without a description is nameless to the installer: it proposes
// the programs folder itself, and registers nothing.
std::string CheckDescription(const PackOptions& options, const std::vector<PackageEntry>& entries) {
    if (!options.requireDescription) return std::string();
    for (const PackageEntry& e : entries)
        if (EqualsIgnoringCase(e.name.c_str(), "FILE_ID.DIZ")) return std::string();
    return "no FILE_ID.DIZ at the root of " + options.folder.u8string() +
           ": the product would have no name and no folder of its own (the installer would propose the programs "
           "folder itself), and no program group, shortcuts or uninstall entry; add a FILE_ID.DIZ whose first line "
           "names the product, or give --allow-no-description";
}

const char kPackInterrupted[] = "interrupted; nothing was written";

// Every check that can fail runs before any file is written. The stub is read before the folder is
// planned, and warnings are handed out before the long summing and compressing.
std::string PackSetup(const PackOptions& options, std::vector<std::string>* warnings, PackSummary* summary) {
    auto start = std::chrono::steady_clock::now();
    ArchiveHeaderFields fields;
    std::string error = HeaderFields(options, &fields);
    if (error.empty()) error = CheckOutput(options);
    ShipperResources shipper = ShipperOf(options);
    if (error.empty()) error = CheckShipperOptions(shipper);
    if (!error.empty()) return error;
    Bytes stub, prefix;
    error = ReadStub(options.stub, options.checkStub, &stub);
    if (!error.empty()) return error;

    std::vector<PackageEntry> entries;
    std::vector<std::string> found;
    error = PlanPackage(options.folder, options.orderFile, &entries, {options.output, options.stub}, &found,
                        options.includeAll, options.exclude);
    if (!error.empty()) return error;
    error = CheckDescription(options, entries);
    if (!error.empty()) return error;
    // The stub's copy gets the shipper's resources and the product's
    // version record; the stub's own file stays as it is.
    DescribedProduct(entries, &shipper.productName, &shipper.productVersion);
    Bytes shipped;
    // The stub's bytes are not changed; the shipper's copy gets the resources, and ContainerPrefix
    // turns that copy into the bytes written before the stream.
    error = MakeShipperStub(stub, options.stub.u8string(), shipper, options.checkStub, &shipped);
    if (error.empty()) error = ContainerPrefix(shipped, &prefix);
    if (!error.empty()) return error;
    // found already holds PlanPackage's findings; the product and lint warnings join them, and
    // they reach planned and the caller even if a later step fails.
    WarnAboutProduct(options, entries, &found);
    LintPackage(entries, options.productCode, !options.orderFile.empty(), &found);
    if (options.planned) options.planned(found);
    if (warnings) warnings->insert(warnings->end(), found.begin(), found.end());
    std::vector<uint64_t> sums;
    error = SumEntries(entries, &sums, options.keepGoing);
    if (!error.empty()) return error;

    // For example, a 40-byte archive header plus an entry with a 20-byte header and 1000 bytes of
    // data plus an entry with a 25-byte header and no data gives 1085. The checksum uses 1-based
    // indexes and wraps in 32 bits.
    uint64_t unpacked = ArchiveHeaderSize(fields);
    uint32_t checksum = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        unpacked += EntryHeaderSize(entries[i].name) + entries[i].size;
        checksum += EntryChecksum(static_cast<uint32_t>(i + 1), entries[i].name, entries[i].size, sums[i]);
    }
    // This limit is what makes the 32-bit casts in StartEntry and in the encoder call safe.
    if (unpacked > 0xFFFFFFFFull)
        return "the archive would hold " + std::to_string(unpacked) + " bytes; a setup file holds at most 4294967295";
    fields.checksum = checksum;
    Bytes header;
    AppendArchiveHeader(header, fields);

    // The temporary file goes whatever ends the run early, an exception too.
    struct Temporary {
        fs::path path;
        bool kept = false;
        ~Temporary() {
            std::error_code ignored;
            if (!kept) fs::remove(path, ignored);
        }
    } temporary{TemporaryBeside(options.output)};
    error = WriteSetup(options, temporary.path, prefix, entries, sums, header, unpacked);
    if (!error.empty()) return error;
    // One rename over the old setup file: it is there whole or replaced whole.
    std::error_code ec;
#ifdef _WIN32
    // Replaces an existing output in one call; on other systems rename replaces it the same way.
    // The Windows error is turned into an error_code so both paths report alike.
    if (!MoveFileExW(temporary.path.c_str(), options.output.c_str(), MOVEFILE_REPLACE_EXISTING))
        ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
    fs::rename(temporary.path, options.output, ec);
#endif
    if (ec) return "cannot write " + options.output.u8string() + ": " + ec.message();
    // kept is set only after the rename has succeeded, so a failed rename still removes the
    // temporary file.
    temporary.kept = true;
    if (summary) {
        summary->entries = entries.size();
        summary->bytesIn = 0;
        // bytesIn counts the files' data only, without entry headers; stubBytes is the whole
        // prefix.
        for (const PackageEntry& entry : entries) summary->bytesIn += entry.size;
        summary->bytesOut = fs::file_size(options.output, ec);
        summary->stubBytes = prefix.size();
        summary->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return std::string();
}
