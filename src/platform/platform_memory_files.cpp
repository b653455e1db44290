// The platform layer's files, in memory: see memory_files.h for the rules it
// keeps. One lock guards the whole tree, since the pipelined pass and the
// jobs touch files from more than one thread.
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/memory_files.h"
#include "platform/name_case.h"
#include "platform_faults.h"

namespace {

// How the disk behaves, set by tests.
std::atomic<bool> gVolumeFlushRefused{false};
// Milliseconds each FileFlush sleeps before it does anything, 0 for none; set by
// MemoryFilesFlushDelay and zeroed by MemoryFilesReset.
std::atomic<uint32_t> gFlushDelay{0};

// Windows' codes that platform.h does not name.
enum : uint32_t {
    kFileNotFound = 2,
    kPathNotFound = 3,
    kInvalidHandle = 6,
    kSharingViolation = 32,
    kDiskFull = 112,
    kInvalidName = 123,
    kNegativeSeek = 131,
};

// Declared ahead because FoldLess below needs it; it only forwards to FoldNameCase.
char16_t Fold(char16_t c);

// Orders names as Windows compares them: without letter case. Transparent,
// so that a name is looked up as it comes, without a folded copy.
struct FoldLess {
    using is_transparent = void;
    // Compares unit by unit after folding, and when one name is a prefix of the other the shorter
    // sorts first: "readme" comes before "README.TXT", while "ReadMe.txt" and "README.TXT" are
    // equivalent, so a map keyed this way holds at most one of them.
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            char16_t x = Fold(a[i]), y = Fold(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

// Each Node takes the next value as it is constructed, so the first is 1 and no two nodes share
// one.
std::atomic<uint64_t> gNodeNumbers{0};

// One file or folder. Held by shared_ptr, so an open handle or the mapped list keeps a node alive
// after it has left its folder.
struct Node {
    std::u16string name;  // as spelled when created
    uint64_t number = ++gNodeNumbers;  // its identity: a name replaced by another file changes it
    bool folder = false;
    std::vector<uint8_t> data;
    uint64_t lastWrite = 0;
    bool readOnly = false;
    bool hidden = false;
    bool mapped = false;  // a running program's image: it can be renamed, not deleted
    // Handles open on the node, by kind: Open raises the one its arguments choose, and FileClose
    // or MemoryFilesCrash lowers the same one.
    int readers = 0, writers = 0;
    int exclusive = 0;  // handles that share nothing
    bool dirty = false; // written since the last flush: lost in a crash that loses what is not on the disk
    // LoseUnflushed cuts a dirty file back to this length, so only bytes beyond it are lost; bytes
    // overwritten inside it keep their new values. FileTruncate lowers it when the file shrinks
    // below it.
    size_t durable = 0; // how much of it had reached the disk at the last flush
    bool InUse() const { return readers || writers || exclusive; }
    // Keyed by the spelling as created but compared folded, so a lookup in any letter case finds
    // the one entry.
    std::map<std::u16string, std::shared_ptr<Node>, FoldLess> children;  // by name, as spelled
};

// What a FileHandle points to: the node, the kind of handle, and its own position for FileRead and
// FileWrite.
struct OpenFile {
    std::shared_ptr<Node> node;
    bool write;
    bool exclusive;
    uint64_t position = 0;
};

// A path taken apart as Windows takes it: the root and the names below it,
// as views into the path.
struct ParsedPath {
    std::u16string_view root;
    std::vector<std::u16string_view> names;
    // Set when any name holds a forbidden unit or is a device name; the names are still collected,
    // and Find turns the whole path into kInvalidName.
    bool refused = false;
};

// All the state of the files in memory, guarded by lock. capacity 0 means no limit; used is the
// sum of the files' byte counts, kept in step by every call that grows or shrinks data;
// openHandles counts handles opened since the last crash or reset.
struct Tree {
    std::mutex lock;
    std::map<std::u16string, std::shared_ptr<Node>, FoldLess> roots;  // "" or a drive
    // Its views point into the caller's path and stay valid only until the next Parse, so a caller
    // that needs them after another lookup parses again.
    ParsedPath parsed;  // reused under the lock, to spare an allocation a call
    uint64_t capacity = 0, used = 0;
    uint32_t openHandles = 0, refusedNames = 0;
    std::set<OpenFile*> handles;  // every handle open, for a crash to drop
    std::vector<std::shared_ptr<Node>> mapped;  // wherever their names have gone
};

Tree& TheTree() {
    static Tree* tree = new Tree;  // never destroyed: threads may outlive static destruction
    return *tree;
}

char16_t Fold(char16_t c) { return FoldNameCase(c); }

// Makes a copy with every unit folded; Root stores drive names this way, so "c:" and "C:" are one
// root, spelled "C:".
std::u16string Folded(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) c = Fold(c);
    return out;
}

// Example: "con .txt" has its first dot at 4; the trailing space drops, leaving "CON", a device.
// "COM1.log" leaves four units, "COM" and a digit. Only lengths 3, 4, 6 and 7 can match, and the
// first-letter test rejects most names before any folding.
bool IsDevice(std::u16string_view name) {
    // The part before the first dot, without the spaces that end it, is what
    // Windows compares with its device names.
    size_t end = name.find(u'.');
    if (end == std::u16string_view::npos) end = name.size();
    while (end > 0 && name[end - 1] == u' ') --end;
    if (end != 3 && end != 4 && end != 6 && end != 7) return false;
    char16_t first = name[0] | 0x20;
    if (first != u'c' && first != u'p' && first != u'a' && first != u'n' && first != u'l') return false;
    // At most seven units fit, and end has already been limited to 7 or less.
    char16_t base[7];
    for (size_t i = 0; i < end; ++i) base[i] = Fold(name[i]);
    std::u16string_view folded(base, end);
    for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
        if (folded == device) return true;
    if (end == 4 && (folded.substr(0, 3) == u"COM" || folded.substr(0, 3) == u"LPT")) {
        // The fourth unit of COM or LPT may be a digit 0 to 9 or a superscript one, two or three.
        char16_t digit = base[3];
        return (digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

// Refuses control units below 0x20 and the listed characters; Parse takes a drive's colon off
// before names are checked, so any other colon refuses the path.
bool IsForbidden(char16_t c) {
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// Takes a path apart, into the tree's reused ParsedPath; its views last as
// long as the path.
const ParsedPath& Parse(Tree& tree, const WideChar* path) {
    // Parts are split at either separator and empty ones are skipped. Example: "C:\a\.\b\..\c. "
    // gives root "C:" and names a and c: "." is dropped, ".." removes b, and the last part loses
    // its trailing dot and space.
    ParsedPath& parsed = tree.parsed;
    parsed.root = std::u16string_view();
    parsed.names.clear();
    parsed.refused = false;
    size_t length = 0;
    while (path[length]) ++length;
    std::u16string_view text(reinterpret_cast<const char16_t*>(path), length);
    size_t at = 0;
    // Only a letter followed by a colon is a root; any other path gets the empty root, a tree of
    // its own.
    if (length >= 2 && text[1] == u':' && ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'))) {
        parsed.root = text.substr(0, 2);
        at = 2;
    }
    // The loop runs while at has not passed the end, so a path ending in a separator yields one
    // more, empty part, which is skipped; at = end + 1 then moves past length and ends the loop.
    while (at <= length) {
        size_t end = text.find_first_of(u"\\/", at);
        if (end == std::u16string_view::npos) end = length;
        bool last = end == length;  // a path ending in a separator has an empty last part
        size_t stop = end;
        if (last) {
            while (stop > at && (text[stop - 1] == u'.' || text[stop - 1] == u' ')) --stop;
        } else if (stop > at && text[stop - 1] == u'.') {
            // One dot goes, unless the part is nothing but dots.
            size_t other = text.find_first_not_of(u'.', at);
            // "a." in the middle becomes "a", while "..." has no other unit and stays as it is, a
            // name of three dots.
            if (other != std::u16string_view::npos && other < end) --stop;
        }
        size_t count = stop - at;
        // Judged on the untrimmed part, so only exactly "." or ".." is dropped or climbs; ".." at
        // the top removes nothing.
        bool dot = end - at == 1 && text[at] == u'.', dots = end - at == 2 && text[at] == u'.' && text[at + 1] == u'.';
        if (dots) {
            if (!parsed.names.empty()) parsed.names.pop_back();
        } else if (!dot && count > 0) {
            std::u16string_view name = text.substr(at, count);
            for (char16_t c : name)
                if (IsForbidden(c)) parsed.refused = true;
            if (IsDevice(name)) parsed.refused = true;
            parsed.names.push_back(name);
        }
        at = end + 1;
    }
    return parsed;
}

// The node of a root, made when first named.
const std::shared_ptr<Node>& Root(Tree& tree, std::u16string_view name) {
    // The lookup is folded, so "c:" finds "C:"; std::map keeps the returned reference valid while
    // the entry lives, and only MemoryFilesReset clears roots.
    auto found = tree.roots.find(name);
    if (found != tree.roots.end()) return found->second;
    auto node = std::make_shared<Node>();
    node->folder = true;
    node->name = Folded(name);  // drives read as Windows shows them: "C:"
    return tree.roots.emplace(node->name, node).first->second;
}

uint64_t Now() {
    using namespace std::chrono;
    // 116444736000000000 is the count of 100-nanosecond intervals from 1601 to 1970, moving the
    // Unix clock onto the scale FileTime uses.
    int64_t unix100ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<uint64_t>(unix100ns) + 116444736000000000ULL;
}

// Records the code as the last error and returns the failure value, so a caller can end with
// return Fail(code).
bool Fail(uint32_t code) {
    SetLastErrorCode(code);
    return false;
}

FileHandle FailOpen(uint32_t code) {
    SetLastErrorCode(code);
    return NO_FILE;
}

// Asking the fault plans counts the call as an operation, so every public call that starts with
// this is counted whether or not it then succeeds; the calls ask before taking the lock.
bool Faulted(PlatformOperation operation) {
    uint32_t code;
    if (!PlatformFaultDue(operation, &code)) return false;
    SetLastErrorCode(code);
    return true;
}

// What a path names: its folder (null when a folder on the way is missing),
// the last name and the node there, if any. Called under the lock.
struct Place {
    // A path with no names gives the root in node and a null folder, which is how callers
    // recognise a root; otherwise folder is the last name's parent, and node is null when nothing
    // has that name.
    std::shared_ptr<Node> folder;
    std::u16string name;  // empty for a root
    std::shared_ptr<Node> node;
    uint32_t error = 0;   // why the place cannot be had
};

// A refused name counts in refusedNames and gives kInvalidName; a missing folder on the way, or a
// file where a folder is needed, gives kPathNotFound. place.name keeps the path's spelling, not
// the stored node's.
Place Find(Tree& tree, const WideChar* path) {
    Place place;
    const ParsedPath& parsed = Parse(tree, path);
    if (parsed.refused) {
        ++tree.refusedNames;
        place.error = kInvalidName;
        return place;
    }
    const std::shared_ptr<Node>& root = Root(tree, parsed.root);
    if (parsed.names.empty()) {
        place.node = root;
        return place;
    }
    std::shared_ptr<Node> folder = root;
    for (size_t i = 0; i + 1 < parsed.names.size(); ++i) {
        auto child = folder->children.find(parsed.names[i]);
        if (child == folder->children.end() || !child->second->folder) {
            place.error = kPathNotFound;
            return place;
        }
        folder = child->second;
    }
    place.folder = folder;
    auto child = folder->children.find(parsed.names.back());
    place.name = std::u16string(parsed.names.back());
    if (child != folder->children.end()) place.node = child->second;
    return place;
}

// The counter raised is exclusive first, then writers, then readers; FileClose and
// MemoryFilesCrash choose the same way when they lower it, so the three must stay alike. The
// handle is also recorded in tree.handles for a crash to drop.
FileHandle Open(Tree& tree, const std::shared_ptr<Node>& node, bool write, bool exclusive = false) {
    (exclusive ? node->exclusive : write ? node->writers : node->readers) += 1;
    ++tree.openHandles;
    OpenFile* open = new OpenFile{node, write, exclusive};
    tree.handles.insert(open);
    return open;
}

enum CreateMode { CREATE_ALWAYS_MODE, CREATE_NEW_MODE, APPEND_MODE };

// All three modes share the checks on an existing node: create-new refuses with 80, a folder or
// read-only file with access denied, and a file with any handle open, even a reader, with a
// sharing violation.
FileHandle Create(const WideChar* path, CreateMode mode) {
    if (Faulted(FAULT_CREATE)) return NO_FILE;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return FailOpen(place.error);
    if (!place.folder) return FailOpen(ERROR_CODE_ACCESS_DENIED);  // a root
    if (place.node) {
        Node& node = *place.node;
        if (mode == CREATE_NEW_MODE) return FailOpen(ERROR_CODE_FILE_EXISTS);
        if (node.folder || node.readOnly) return FailOpen(ERROR_CODE_ACCESS_DENIED);
        if (node.InUse()) return FailOpen(kSharingViolation);
        // Append keeps the data and starts the position at its end, changing neither size nor
        // flush state.
        if (mode == APPEND_MODE) {
            FileHandle file = Open(tree, place.node, true);
            if (file != NO_FILE) static_cast<OpenFile*>(file)->position = node.data.size();
            return file;
        }
        // The old bytes leave used, and shrink_to_fit releases their memory.
        tree.used -= node.data.size();
        node.data.clear();
        node.data.shrink_to_fit();
        node.lastWrite = Now();
        node.dirty = true;
        node.durable = 0;  // its old bytes are gone, its new ones not yet on the disk
        return Open(tree, place.node, true);
    }
    // A new node takes the name as the path spells it, starts dirty with durable 0, and is open
    // for writing on this one handle.
    if (mode == APPEND_MODE) return FailOpen(kFileNotFound);
    auto node = std::make_shared<Node>();
    node->name = place.name;
    node->lastWrite = Now();
    node->dirty = true;
    place.folder->children[place.name] = node;
    return Open(tree, node, true);
}

// Both NO_FILE and null count as no handle; callers then fail with kInvalidHandle.
OpenFile* Opened(FileHandle file) {
    if (file == NO_FILE || file == nullptr) return nullptr;
    return static_cast<OpenFile*>(file);
}

// Copies min(bytes from offset to end, count) and always succeeds: a 10-byte file read at offset 8
// for 5 bytes gives 2, and at or past the end gives 0.
bool ReadFrom(OpenFile* open, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
    const std::vector<uint8_t>& data = open->node->data;
    uint64_t available = offset < data.size() ? data.size() - offset : 0;
    *done = static_cast<uint32_t>(std::min<uint64_t>(available, count));
    if (*done) memcpy(buffer, data.data() + offset, *done);
    return true;
}

// Joins with backslashes and no leading separator, so "C:", "a", "b" give C:\a\b; callers add the
// root only when it is not empty.
std::u16string Joined(const std::vector<std::u16string>& parts) {
    std::u16string out;
    for (const std::u16string& part : parts) {
        if (!out.empty()) out += u'\\';
        out += part;
    }
    return out;
}

// Depth first, pushing each child's stored name on path and popping it afterwards; only files make
// entries, so empty folders do not appear. Each entry holds a copy of the data.
void Collect(const Node& folder, std::vector<std::u16string>* path, std::vector<MemoryFile>* files) {
    for (const auto& child : folder.children) {
        path->push_back(child.second->name);
        if (child.second->folder) {
            Collect(*child.second, path, files);
        } else {
            files->push_back(MemoryFile{Joined(*path), child.second->data, child.second->lastWrite,
                                        child.second->readOnly, child.second->hidden});
        }
        path->pop_back();
    }
}

}  // namespace

FileHandle FileOpenRead(const WideChar* path) {
    if (Faulted(FAULT_OPEN_READ)) return NO_FILE;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return FailOpen(place.error);
    if (!place.node) return FailOpen(kFileNotFound);
    if (place.node->folder) return FailOpen(ERROR_CODE_ACCESS_DENIED);
    // Other readers may share the file, but a writer or an exclusive handle refuses the open.
    if (place.node->writers || place.node->exclusive) return FailOpen(kSharingViolation);
    return Open(tree, place.node, false);
}

FileHandle FileOpenExclusive(const WideChar* path) {
    if (Faulted(FAULT_OPEN_READ)) return NO_FILE;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return FailOpen(place.error);
    if (!place.node) return FailOpen(kFileNotFound);
    if (place.node->folder) return FailOpen(ERROR_CODE_ACCESS_DENIED);
    // Refuses when any handle is open; both open calls count as FAULT_OPEN_READ.
    if (place.node->InUse()) return FailOpen(kSharingViolation);
    return Open(tree, place.node, false, true);
}

bool FileFlush(FileHandle file) {
    // Done, and counted as an operation, only once the time has passed.
    if (gFlushDelay) SleepMilliseconds(gFlushDelay);
    if (Faulted(FAULT_FLUSH)) return false;
    OpenFile* open = Opened(file);
    if (!open) return Fail(kInvalidHandle);
    std::lock_guard<std::mutex> hold(TheTree().lock);
    // Everything the file holds now counts as on the disk, so a later crash keeps it.
    open->node->dirty = false;
    open->node->durable = open->node->data.size();
    return true;
}

namespace {

// Marks the node and everything below it as flushed.
void MarkClean(Node& node) {
    node.dirty = false;
    node.durable = node.data.size();
    for (auto& child : node.children) MarkClean(*child.second);
}

// Cuts every dirty file at or below node back to its durable length, giving the lost bytes back to
// used, and leaves all of them clean.
void LoseUnflushed(Tree& tree, Node& node) {
    if (node.dirty && node.data.size() > node.durable) {
        tree.used -= node.data.size() - node.durable;
        node.data.resize(node.durable);
    }
    node.dirty = false;
    for (auto& child : node.children) LoseUnflushed(tree, *child.second);
}

}  // namespace

// With available false, VolumeFlush refuses any path it is given; MemoryFilesReset sets it back.
void MemoryFilesVolumeFlush(bool available) { gVolumeFlushRefused = !available; }
void MemoryFilesFlushDelay(uint32_t milliseconds) { gFlushDelay = milliseconds; }

bool VolumeFlush(const WideChar* path) {
    if (Faulted(FAULT_FLUSH)) return false;
    // A null path, as MemoryFilesSync passes, is never refused, but it still asks the fault plans
    // and so counts as an operation.
    if (path && gVolumeFlushRefused) return Fail(1);  // ERROR_INVALID_FUNCTION, as Wine answers
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    for (auto& root : tree.roots) MarkClean(*root.second);
    return true;
}

void MemoryFilesSync() { VolumeFlush(nullptr); }

// Every open handle is released and freed, and tree.handles and openHandles start again empty.
// With loseUnflushed, each dirty file is also cut back to what the last flush left.
void MemoryFilesCrash(bool loseUnflushed) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    for (OpenFile* open : tree.handles) {
        Node& node = *open->node;
        (open->exclusive ? node.exclusive : open->write ? node.writers : node.readers) -= 1;
        delete open;
    }
    tree.handles.clear();
    tree.openHandles = 0;
    if (loseUnflushed)
        for (auto& root : tree.roots) LoseUnflushed(tree, *root.second);
}

FileHandle FileCreateAlways(const WideChar* path) { return Create(path, CREATE_ALWAYS_MODE); }
FileHandle FileCreateNew(const WideChar* path) { return Create(path, CREATE_NEW_MODE); }
FileHandle FileOpenAppend(const WideChar* path) { return Create(path, APPEND_MODE); }

// done is zeroed first so a failed read reports nothing; a handle opened for writing is refused,
// and the handle's position moves by what came.
bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (Faulted(FAULT_READ)) return false;
    OpenFile* open = Opened(file);
    if (!open) return Fail(kInvalidHandle);
    std::lock_guard<std::mutex> hold(TheTree().lock);
    if (open->write) return Fail(ERROR_CODE_ACCESS_DENIED);
    ReadFrom(open, open->position, buffer, count, done);
    open->position += *done;
    return true;
}

// Reads at offset without touching the handle's position.
bool FileReadAt(FileHandle file, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (Faulted(FAULT_READ)) return false;
    OpenFile* open = Opened(file);
    if (!open) return Fail(kInvalidHandle);
    std::lock_guard<std::mutex> hold(TheTree().lock);
    if (open->write) return Fail(ERROR_CODE_ACCESS_DENIED);
    return ReadFrom(open, offset, buffer, count, done);
}

// A due short write halves count before anything else, even before the handle is checked.
bool FileWrite(FileHandle file, const void* data, uint32_t count, uint32_t* done) {
    *done = 0;
    if (Faulted(FAULT_WRITE)) return false;
    count = WriteCountAfterFaults(count);
    OpenFile* open = Opened(file);
    if (!open) return Fail(kInvalidHandle);
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    if (!open->write) return Fail(ERROR_CODE_ACCESS_DENIED);
    std::vector<uint8_t>& bytes = open->node->data;
    uint64_t end = open->position + count;
    uint64_t growth = end > bytes.size() ? end - bytes.size() : 0;
    if (tree.capacity && tree.used + growth > tree.capacity) {
        // As Wine does on a full disk: what fits is written and the call
        // succeeds with fewer bytes; only a write of which nothing fits fails.
        uint64_t room = tree.capacity > tree.used ? tree.capacity - tree.used : 0;
        // Example: capacity 100, used 95, a 10-byte file at position 8 writing 20: growth 18 is
        // too much, room is 5, allowedEnd 15, so 7 bytes fit and used ends at 100.
        uint64_t allowedEnd = bytes.size() + room;
        uint64_t fits = allowedEnd > open->position ? allowedEnd - open->position : 0;
        if (fits == 0) return Fail(kDiskFull);
        count = static_cast<uint32_t>(std::min<uint64_t>(count, fits));
        end = open->position + count;
        growth = end > bytes.size() ? end - bytes.size() : 0;
    }
    tree.used += growth;
    const uint8_t* from = static_cast<const uint8_t*>(data);
    if (open->position == bytes.size()) {
        bytes.insert(bytes.end(), from, from + count);  // the usual case, with nothing to zero first
    } else {
        // Writing past the end after a seek beyond it resizes first, so the gap is zero-filled: a
        // write of 4 at position 20 in a 10-byte file leaves bytes 10 to 19 zero.
        if (growth) bytes.resize(end);
        if (count) memcpy(bytes.data() + open->position, from, count);
    }
    open->position = end;
    open->node->lastWrite = Now();
    open->node->dirty = true;
    *done = count;
    return true;
}

bool FileSeek(FileHandle file, int32_t offset) {
    if (Faulted(FAULT_SEEK)) return false;
    OpenFile* open = Opened(file);
    if (!open) return Fail(kInvalidHandle);
    // A negative offset fails with 131 without taking the lock; an offset past the end is accepted
    // and only matters at the next read or write.
    if (offset < 0) return Fail(kNegativeSeek);
    std::lock_guard<std::mutex> hold(TheTree().lock);
    open->position = static_cast<uint64_t>(offset);
    return true;
}

// Counted under FAULT_SEEK. Growing zero-fills and adds to used, shrinking gives bytes back to
// used, and the position moves to the new end.
bool FileTruncate(FileHandle file, uint32_t size) {
    if (Faulted(FAULT_SEEK)) return false;
    OpenFile* open = Opened(file);
    if (!open) return Fail(kInvalidHandle);
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    if (!open->write) return Fail(ERROR_CODE_ACCESS_DENIED);
    Node& node = *open->node;
    if (size > node.data.size()) {
        tree.used += size - node.data.size();
    } else {
        tree.used -= node.data.size() - size;
        // A size set is kept by the file system as a name is: what was cut
        // off does not come back after a power cut.
        if (node.durable > size) node.durable = size;
    }
    node.data.resize(size);
    node.lastWrite = Now();
    node.dirty = true;
    open->position = size;
    return true;
}

uint32_t FileSize32(FileHandle file) {
    if (Faulted(FAULT_SIZE)) return 0xFFFFFFFFu;
    OpenFile* open = Opened(file);
    if (!open) {
        SetLastErrorCode(kInvalidHandle);
        return 0xFFFFFFFFu;
    }
    std::lock_guard<std::mutex> hold(TheTree().lock);
    // The cast keeps the low 32 bits of the size.
    return static_cast<uint32_t>(open->node->data.size());
}

bool FileSetTimes(FileHandle file, const FileTime* time) {
    if (Faulted(FAULT_SET_TIMES)) return false;
    OpenFile* open = Opened(file);
    if (!open) return Fail(kInvalidHandle);
    std::lock_guard<std::mutex> hold(TheTree().lock);
    if (!open->write) return Fail(ERROR_CODE_ACCESS_DENIED);
    // Only the last-write time is kept; a zero time leaves it as it was.
    uint64_t ticks = (uint64_t{time->high} << 32) | time->low;
    if (ticks) open->node->lastWrite = ticks;
    return true;
}

bool FileClose(FileHandle file) {
    OpenFile* open = Opened(file);
    if (!open) return Fail(kInvalidHandle);
    {
        Tree& tree = TheTree();
        std::lock_guard<std::mutex> hold(tree.lock);
        (open->exclusive ? open->node->exclusive : open->write ? open->node->writers : open->node->readers) -= 1;
        // Guarded so that a close after MemoryFilesReset, which zeroes the count, leaves it at
        // zero.
        if (tree.openHandles) --tree.openHandles;
        tree.handles.erase(open);
    }
    delete open;
    // As a real close, a failing one still releases the handle.
    return !Faulted(FAULT_CLOSE);
}

// Neither counted nor faulted; a refused name or a missing folder on the way counts as nothing
// there.
bool FileOrFolderExists(const WideChar* path) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    return !place.error && place.node;
}

bool DeleteFileAt(const WideChar* path) {
    if (Faulted(FAULT_DELETE)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return Fail(place.error);
    if (!place.node) return Fail(kFileNotFound);
    // A folder, a read-only file or a mapped image refuses with access denied before open handles
    // are checked.
    if (place.node->folder || place.node->readOnly || place.node->mapped) return Fail(ERROR_CODE_ACCESS_DENIED);
    if (place.node->InUse()) return Fail(kSharingViolation);
    // The bytes leave used; the node itself lives on while anything still holds it.
    tree.used -= place.node->data.size();
    place.folder->children.erase(place.folder->children.find(std::u16string_view(place.name)));
    return true;
}

bool FileReplace(const WideChar* from, const WideChar* to) {
    if (Faulted(FAULT_REPLACE)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place source = Find(tree, from);
    if (source.error) return Fail(source.error);
    if (!source.node) return Fail(kFileNotFound);
    if (source.node->folder) return Fail(ERROR_CODE_ACCESS_DENIED);
    Place target = Find(tree, to);
    if (target.error) return Fail(target.error);
    // The target needs an existing folder and may not be a root; the source must have no handle
    // open.
    if (!target.folder) return Fail(ERROR_CODE_ACCESS_DENIED);
    if (source.node->InUse()) return Fail(kSharingViolation);
    // Both names reaching one node, as the same path in another letter case does, succeed with
    // nothing changed, not even the spelling.
    if (target.node == source.node) return true;
    if (target.node) {
        if (target.node->folder) return Fail(ERROR_CODE_ACCESS_DENIED);
        if (target.node->InUse()) return Fail(kSharingViolation);
        // The replaced file's bytes leave used; its node, and with it its identity, goes with its
        // name.
        tree.used -= target.node->data.size();
    }
    std::shared_ptr<Node> moved = source.node;
    source.folder->children.erase(source.folder->children.find(std::u16string_view(source.name)));
    if (target.node) target.folder->children.erase(target.folder->children.find(std::u16string_view(target.name)));
    // The moved node keeps its number and data and takes the target's name as the to path spells
    // it.
    moved->name = target.name;
    target.folder->children[target.name] = moved;
    return true;
}

namespace {

// Whether anything below a folder is open: Windows renames no such folder.
bool OpenBelow(const Node& folder) {
    // Looks through every level below, files and folders alike.
    for (const auto& child : folder.children)
        if (child.second->InUse() || (child.second->folder && OpenBelow(*child.second))) return true;
    return false;
}

}  // namespace

bool FileMove(const WideChar* from, const WideChar* to) {
    if (Faulted(FAULT_MOVE)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place source = Find(tree, from);
    if (source.error) return Fail(source.error);
    if (!source.node) return Fail(kFileNotFound);
    if (!source.folder) return Fail(ERROR_CODE_ACCESS_DENIED);  // a root
    Place target = Find(tree, to);
    if (target.error) return Fail(target.error);
    if (!target.folder) return Fail(ERROR_CODE_ACCESS_DENIED);
    // Another node at the new name refuses; the same node, a change of letter case only, goes on
    // and takes the new spelling.
    if (target.node && target.node != source.node) return Fail(ERROR_CODE_ALREADY_EXISTS);
    if (source.node->InUse()) return Fail(kSharingViolation);
    // A held folder is in use and has already been refused with a sharing violation; a folder with
    // any handle open below it refuses with access denied. A mapped file may be moved: only
    // deleting it is refused.
    if (source.node->folder && OpenBelow(*source.node)) return Fail(ERROR_CODE_ACCESS_DENIED);
    // The body runs at most once and compares only the target's own folder with the source,
    // refusing a folder moved into itself.
    for (Node* up = target.folder.get(); source.node->folder && up; up = nullptr)
        if (up == source.node.get()) return Fail(ERROR_CODE_ACCESS_DENIED);
    // The node moves whole, children included, and keeps its number.
    std::shared_ptr<Node> moved = source.node;
    source.folder->children.erase(source.folder->children.find(std::u16string_view(source.name)));
    moved->name = target.name;
    target.folder->children[target.name] = moved;
    return true;
}

// The volume is always 1 and the 64-bit node number is split into high and low; a missing name
// gives kFileNotFound.
bool FileIdentityAt(const WideChar* path, FileIdentity* identity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error || !place.node) {
        SetLastErrorCode(place.error ? place.error : kFileNotFound);
        return false;
    }
    *identity = FileIdentity{1, static_cast<uint32_t>(place.node->number >> 32),
                             static_cast<uint32_t>(place.node->number)};
    return true;
}

// Read from the handle's node, so it stays that of the opened file after its name has been moved
// or replaced.
bool FileIdentityOf(FileHandle file, FileIdentity* identity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    OpenFile* open = Opened(file);
    if (!open) {
        SetLastErrorCode(kInvalidHandle);
        return false;
    }
    std::lock_guard<std::mutex> hold(TheTree().lock);
    *identity = FileIdentity{1, static_cast<uint32_t>(open->node->number >> 32), static_cast<uint32_t>(open->node->number)};
    return true;
}

uint32_t FileAttributes(const WideChar* path) {
    if (Faulted(FAULT_ATTRIBUTES)) return NO_FILE_ATTRIBUTES;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error || !place.node) {
        SetLastErrorCode(place.error ? place.error : kFileNotFound);
        return NO_FILE_ATTRIBUTES;
    }
    const Node& node = *place.node;
    // A folder reports only FILE_ATTRIBUTES_FOLDER; a file with neither flag reports
    // FILE_ATTRIBUTES_NORMAL, never 0.
    if (node.folder) return FILE_ATTRIBUTES_FOLDER;
    uint32_t attributes = (node.readOnly ? uint32_t{FILE_ATTRIBUTES_READ_ONLY} : 0u) |
                          (node.hidden ? uint32_t{FILE_ATTRIBUTES_HIDDEN} : 0u);
    return attributes ? attributes : FILE_ATTRIBUTES_NORMAL;
}

bool FileSetAttributes(const WideChar* path, uint32_t attributes) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return Fail(place.error);
    if (!place.node) return Fail(kFileNotFound);
    // Folders accept the call and keep nothing; for files only the read-only and hidden bits
    // count, each set or cleared.
    if (place.node->folder) return true;
    place.node->readOnly = (attributes & FILE_ATTRIBUTES_READ_ONLY) != 0;
    place.node->hidden = (attributes & FILE_ATTRIBUTES_HIDDEN) != 0;
    return true;
}

bool FileStoredName(const WideChar* path, WideChar* name, int capacity) {
    if (Faulted(FAULT_ATTRIBUTES)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return Fail(place.error);
    if (!place.node) return Fail(kFileNotFound);
    // Copies the node's stored spelling, cut to capacity - 1 units and terminated: capacity 4 and
    // "ReadMe.TXT" give "Rea". Capacity 0 writes nothing and still succeeds, and a root gives its
    // folded name, such as "C:".
    int i = 0;
    for (; i < capacity - 1 && i < static_cast<int>(place.node->name.size()); ++i) name[i] = place.node->name[i];
    if (capacity > 0) name[i] = 0;
    return true;
}

bool FolderList(const WideChar* folder, void (*found)(void*, const WideChar*, uint32_t), void* self) {
    if (Faulted(FAULT_FOLDER)) return false;
    // Names and attributes are copied under the lock, so the callback sees the folder as it was
    // then, in the map's order by folded name. A missing folder gives kPathNotFound and a file
    // gives 267.
    std::vector<std::pair<std::u16string, uint32_t>> items;
    {
        Tree& tree = TheTree();
        std::lock_guard<std::mutex> hold(tree.lock);
        Place place = Find(tree, folder);
        if (place.error) return Fail(place.error);
        if (!place.node) return Fail(kPathNotFound);
        if (!place.node->folder) return Fail(ERROR_CODE_DIRECTORY);
        for (const auto& child : place.node->children) {
            const Node& node = *child.second;
            uint32_t attributes = node.folder ? uint32_t{FILE_ATTRIBUTES_FOLDER}
                                              : (node.readOnly ? 1u : 0u) | (node.hidden ? 2u : 0u);
            items.emplace_back(node.name, attributes ? attributes : uint32_t{FILE_ATTRIBUTES_NORMAL});
        }
    }
    // Outside the lock: the callback may call the layer again.
    for (const auto& item : items) found(self, reinterpret_cast<const WideChar*>(item.first.c_str()), item.second);
    return true;
}

bool FolderCreate(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return Fail(place.error);
    // An existing node, or a root, refuses with 183; a missing parent has already failed in Find
    // with kPathNotFound.
    if (place.node || !place.folder) return Fail(ERROR_CODE_ALREADY_EXISTS);
    auto node = std::make_shared<Node>();
    node->folder = true;
    node->name = place.name;
    node->lastWrite = Now();
    place.folder->children[place.name] = node;
    return true;
}

bool FolderRemove(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return Fail(place.error);
    if (!place.node) return Fail(kFileNotFound);
    if (!place.folder) return Fail(ERROR_CODE_ACCESS_DENIED);
    if (!place.node->folder) return Fail(ERROR_CODE_DIRECTORY);
    // Emptiness is checked before handles, so a held folder that is not empty reports 145.
    if (!place.node->children.empty()) return Fail(ERROR_CODE_FOLDER_NOT_EMPTY);
    if (place.node->InUse()) return Fail(kSharingViolation);
    place.folder->children.erase(place.folder->children.find(std::u16string_view(place.name)));
    return true;
}

FileHandle FolderHold(const WideChar* path) {
    if (Faulted(FAULT_FOLDER)) return NO_FILE;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return FailOpen(place.error);
    if (!place.node) return FailOpen(kFileNotFound);
    // A root or a file gives 267.
    if (!place.node->folder || !place.folder) return FailOpen(ERROR_CODE_DIRECTORY);
    // Open, it is in use: a rename or a removal of it fails.
    return Open(tree, place.node, false);
}

// bytes is zeroed first; with capacity 0 the free space reads as 2^40 bytes, otherwise as capacity
// minus used, never below 0.
bool FreeSpace(const WideChar* path, uint64_t* bytes, uint32_t* cluster) {
    *bytes = 0;
    if (Faulted(FAULT_FREE_SPACE)) return false;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error) return Fail(place.error);
    if (!place.node) return Fail(kFileNotFound);
    *bytes = tree.capacity ? (tree.capacity > tree.used ? tree.capacity - tree.used : 0) : (uint64_t{1} << 40);
    // The files in memory take what they hold, byte for byte.
    if (cluster) *cluster = 1;
    return true;
}

// Clears the files, the counters, the capacity and the disk settings; the fault plans stay as they
// are.
void MemoryFilesReset() {
    gVolumeFlushRefused = false;
    gFlushDelay = 0;
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    tree.roots.clear();
    tree.handles.clear();  // still usable by their owners, but reaching nothing here
    tree.mapped.clear();
    tree.capacity = tree.used = 0;
    tree.openHandles = tree.refusedNames = 0;
}

// Creates each missing folder along the path and succeeds when all are there; a file in the way
// gives 80. Unlike FolderCreate it is neither faulted nor counted.
bool MemoryFolderCreate(const WideChar* path) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    const ParsedPath& parsed = Parse(tree, path);
    if (parsed.refused) {
        ++tree.refusedNames;
        return Fail(kInvalidName);
    }
    Node* folder = Root(tree, parsed.root).get();
    for (std::u16string_view name : parsed.names) {
        auto found = folder->children.find(name);
        if (found == folder->children.end()) {
            auto child = std::make_shared<Node>();
            child->folder = true;
            child->name = std::u16string(name);
            child->lastWrite = Now();
            found = folder->children.emplace(child->name, child).first;
        } else if (!found->second->folder) {
            return Fail(ERROR_CODE_FILE_EXISTS);
        }
        folder = found->second.get();
    }
    return true;
}

// Writes in pieces of at most 2^30 bytes, as FileWrite takes a 32-bit count, and after a short
// write goes on from where it stopped; the first failure ends the loop, and success needs both the
// writes and the close.
bool MemoryFileStore(const WideChar* path, const void* data, size_t size) {
    FileHandle file = FileCreateAlways(path);
    if (file == NO_FILE) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < size;) {
        uint32_t count = static_cast<uint32_t>(std::min<size_t>(size - at, 1u << 30)), done = 0;
        ok = FileWrite(file, static_cast<const uint8_t*>(data) + at, count, &done);
        at += done;
    }
    return FileClose(file) && ok;
}

// Moves the bytes into the node without a copy, all or nothing: when they would pass the capacity,
// the file stays created and empty and the last error is kDiskFull. The bytes bypass FileWrite, so
// no write is counted or faulted.
bool MemoryFileStore(const WideChar* path, std::vector<uint8_t>&& data) {
    FileHandle file = FileCreateAlways(path);
    if (file == NO_FILE) return false;
    {
        Tree& tree = TheTree();
        std::lock_guard<std::mutex> hold(tree.lock);
        if (tree.capacity && tree.used + data.size() > tree.capacity) {
            SetLastErrorCode(kDiskFull);
            data.clear();
        } else {
            tree.used += data.size();
            static_cast<OpenFile*>(file)->node->data = std::move(data);
        }
    }
    bool stored = data.empty();
    return FileClose(file) && stored;
}

// Paths are spelled as the names were created, with the root in front when it is not empty; Parse
// runs again after Find to walk the stored names, and each find there succeeds because Find has
// just reached the folder. The result is sorted in plain unit order, which tells letter case
// apart, unlike the tree.
std::vector<MemoryFile> MemoryFilesList(const WideChar* folder) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    std::vector<MemoryFile> files;
    if (folder) {
        Place place = Find(tree, folder);
        if (place.error || !place.node || !place.node->folder) return files;
        const ParsedPath& parsed = Parse(tree, folder);
        std::vector<std::u16string> path;
        const Node* at = Root(tree, parsed.root).get();
        if (!parsed.root.empty()) path.push_back(at->name);
        for (std::u16string_view name : parsed.names) {
            at = at->children.find(name)->second.get();
            path.push_back(at->name);
        }
        Collect(*place.node, &path, &files);
    } else {
        // With no folder given, every root is listed.
        for (const auto& root : tree.roots) {
            std::vector<std::u16string> path;
            if (!root.first.empty()) path.push_back(root.second->name);
            Collect(*root.second, &path, &files);
        }
    }
    std::sort(files.begin(), files.end(), [](const MemoryFile& a, const MemoryFile& b) { return a.path < b.path; });
    return files;
}

// Fails for a missing or refused name or a folder; the data is copied into file.
bool MemoryFileLoad(const WideChar* path, MemoryFile* file) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error || !place.node || place.node->folder) return false;
    // The path as the names were spelled when created.
    const ParsedPath& parsed = Parse(tree, path);
    std::vector<std::u16string> names;
    const Node* folder = Root(tree, parsed.root).get();
    if (!parsed.root.empty()) names.push_back(folder->name);
    for (std::u16string_view name : parsed.names) {
        const Node* child = folder->children.find(name)->second.get();
        names.push_back(child->name);
        folder = child;
    }
    *file = MemoryFile{Joined(names), place.node->data, place.node->lastWrite, place.node->readOnly,
                       place.node->hidden};
    return true;
}

// Swaps the bytes out: the file stays in the tree, now empty, and its bytes leave used. Not
// counted as an operation.
std::vector<uint8_t> MemoryFileTake(const WideChar* path) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    std::vector<uint8_t> data;
    if (place.error || !place.node || place.node->folder) return data;
    data.swap(place.node->data);
    tree.used -= data.size();
    return data;
}

// Sets the flag directly, without the fault plans; folders are refused.
bool MemoryFileSetReadOnly(const WideChar* path, bool readOnly) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error || !place.node || place.node->folder) return false;
    place.node->readOnly = readOnly;
    return true;
}

// The node is also kept in tree.mapped, so MemoryFilesUnmap reaches it wherever it has been moved;
// while mapped, DeleteFileAt refuses it with access denied.
bool MemoryFileMap(const WideChar* path) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    Place place = Find(tree, path);
    if (place.error || !place.node || place.node->folder) return false;
    place.node->mapped = true;
    tree.mapped.push_back(place.node);
    return true;
}

// Clears every mark set by MemoryFileMap at once.
void MemoryFilesUnmap() {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    for (const auto& node : tree.mapped) node->mapped = false;
    tree.mapped.clear();
}

// 0 removes the limit; a capacity below what is used removes nothing, and only later growth is
// refused.
void MemoryFilesSetCapacity(uint64_t bytes) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    tree.capacity = bytes;
}

uint64_t MemoryFilesUsed() {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    return tree.used;
}

uint32_t MemoryFilesOpenHandles() {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    return tree.openHandles;
}

// Counts paths refused by Find and MemoryFolderCreate since the last reset.
uint32_t MemoryFilesRefusedNames() {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> hold(tree.lock);
    return tree.refusedNames;
}
