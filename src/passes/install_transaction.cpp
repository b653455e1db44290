#include "passes/install_transaction.h"

#include <string.h>

#include "payload/archive_reader.h"
#include "platform/name_case.h"
#include "support/name_rule.h"

namespace {

const char kSidePrefix[] = "~nvsetup";

bool IsSeparator(WideChar c) { return c == '\\' || c == '/'; }

// Grows a block of `size`-byte items to hold at least `needed`; false when
// memory runs out (the block stays as it was).
bool Reserve(void** block, uint32_t* capacity, uint32_t needed, size_t size) {
    if (needed <= *capacity) return true;
    uint32_t grown = *capacity ? *capacity : 16;
    while (grown < needed) grown *= 2;
    void* bigger = MemAlloc(size * grown);
    if (!bigger) return false;
    if (*block) memcpy(bigger, *block, size * *capacity);
    MemFree(*block);
    *block = bigger;
    *capacity = grown;
    return true;
}

const WideChar* NameAt(const InstallTransaction* t, uint32_t offset) { return t->names + offset; }

// Keeps a name; its offset, or 0 (the empty name) when memory runs out.
uint32_t KeepName(InstallTransaction* t, const WideChar* name) {
    uint32_t length = static_cast<uint32_t>(WideLength(name));
    void* block = t->names;
    if (!Reserve(&block, &t->namesCapacity, t->namesUsed + length + 1, sizeof(WideChar))) return 0;
    t->names = static_cast<WideChar*>(block);
    uint32_t offset = t->namesUsed;
    memcpy(t->names + offset, name, (length + 1) * sizeof(WideChar));
    t->namesUsed += length + 1;
    return offset;
}

uint32_t HashName(const WideChar* name) {
    uint32_t hash = 2166136261u;
    for (; *name; ++name) hash = (hash ^ FoldNameCase(static_cast<char16_t>(*name))) * 16777619u;
    return hash;
}

bool SameName(const WideChar* a, const WideChar* b) {
    for (;; ++a, ++b) {
        if (FoldNameCase(static_cast<char16_t>(*a)) != FoldNameCase(static_cast<char16_t>(*b))) return false;
        if (*a == 0) return true;
    }
}

bool SameSpelling(const WideChar* a, const WideChar* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// The slot of a name: the one that holds its record, or the empty one where
// it would go.
uint32_t SlotOf(const InstallTransaction* t, const WideChar* name) {
    uint32_t mask = t->slotCount - 1;
    for (uint32_t at = HashName(name) & mask;; at = (at + 1) & mask) {
        uint32_t entry = t->slots[at];
        if (entry == 0 || SameName(NameAt(t, t->files[entry - 1].name), name)) return at;
    }
}

TransactionFile* Find(InstallTransaction* t, const WideChar* name) {
    uint32_t entry = t->slots[SlotOf(t, name)];
    return entry ? &t->files[entry - 1] : nullptr;
}

// Doubles the table once it is half full, so that probes stay short.
bool GrowSlots(InstallTransaction* t) {
    if ((t->count + 1) * 2 <= t->slotCount) return true;
    uint32_t count = t->slotCount * 2;
    uint32_t* slots = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * count));
    if (!slots) return false;
    memset(slots, 0, sizeof(uint32_t) * count);
    MemFree(t->slots);
    t->slots = slots;
    t->slotCount = count;
    for (uint32_t i = 0; i < t->count; ++i) t->slots[SlotOf(t, NameAt(t, t->files[i].name))] = i + 1;
    return true;
}

TransactionFile* AddFile(InstallTransaction* t, const WideChar* name) {
    void* block = t->files;
    if (!GrowSlots(t) || !Reserve(&block, &t->capacity, t->count + 1, sizeof(TransactionFile))) return nullptr;
    t->files = static_cast<TransactionFile*>(block);
    uint32_t offset = KeepName(t, name);
    if (offset == 0) return nullptr;
    TransactionFile* file = &t->files[t->count];
    memset(file, 0, sizeof *file);
    file->name = offset;
    t->slots[SlotOf(t, name)] = ++t->count;
    return file;
}

// folder\name into path; false when it does not fit.
bool InFolder(const InstallTransaction* t, const WideChar* name, WideChar* path, int capacity) {
    return SetBounded(t->folder, path, capacity) == APPEND_OK && AppendPathComponent(name, path, capacity) == APPEND_OK &&
           WideLength(path) < capacity - 1;
}

void SideName(uint32_t number, const char* extension, WideChar* name) {
    char text[32];
    int at = 0;
    for (const char* c = kSidePrefix; *c; ++c) text[at++] = *c;
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number);
    while (count) text[at++] = digits[--count];
    for (const char* c = extension; *c; ++c) text[at++] = *c;
    text[at] = 0;
    for (int i = 0; i <= at; ++i) name[i] = static_cast<WideChar>(text[i]);
}

// The side folder of group G, into path.
bool SideFolderPath(const InstallTransaction* t, uint32_t group, WideChar* path) {
    WideChar name[32];
    SideName(group, ".dir", name);
    return InFolder(t, name, path, PATH_CAPACITY);
}

uint32_t SideGroup(uint32_t number) { return number / TX_SIDE_FOLDER_FILES % TX_SIDE_FOLDERS; }

bool SidePath(const InstallTransaction* t, const TransactionFile* file, const char* extension, WideChar* path) {
    WideChar name[32];
    SideName(file->number & ~TX_SIDE_FOLDER, extension, name);
    // In its side folder; from an earlier setup's journal, in the destination.
    return ((file->number & TX_SIDE_FOLDER) ? SideFolderPath(t, SideGroup(file->number), path)
                                            : SetBounded(t->folder, path, PATH_CAPACITY) == APPEND_OK) &&
           AppendPathComponent(name, path, PATH_CAPACITY) == APPEND_OK && WideLength(path) < PATH_CAPACITY - 1;
}

// The path the old version goes to at the commit.
bool AsidePath(const InstallTransaction* t, const TransactionFile* file, WideChar* path) {
    if (file->flags & TX_MOVED) return InFolder(t, NameAt(t, file->moveTo), path, PATH_CAPACITY);
    return SidePath(t, file, ".old", path);
}

int32_t Fail(InstallTransaction* t, const WideChar* path, int32_t code) {
    CopyBounded(path, t->failedPath, PATH_CAPACITY);
    return code;
}

// The reason a call on an existing file failed: another program holds it,
// or the call's own code.
int32_t WhyNot(const WideChar* path, int32_t code) {
    if (code != ERROR_CODE_ACCESS_DENIED && code != ERROR_CODE_SHARING_VIOLATION) return code;
    FileHandle probe = FileOpenExclusive(path);
    if (probe != NO_FILE) {
        FileClose(probe);
        return code;
    }
    return LastErrorCode() == ERROR_CODE_SHARING_VIOLATION ? ERROR_CODE_SHARING_VIOLATION : code;
}

// A name touched for the first time once the journal is open goes into it
// before its file is written.
int32_t Journaled(InstallTransaction* t, TransactionFile* file) {
    if (t->journal == NO_FILE || !t->Journal || (file->flags & TX_JOURNALED)) return 0;
    int32_t code = t->Journal(t, file, true);
    if (code == 0) file->flags |= TX_JOURNALED;
    return code;
}

// A side number for a file the install touches for the first time, in a
// side folder whose name nothing in the folder has.
void NoteTouched(InstallTransaction* t, TransactionFile* file) {
    if (file->step != TX_PLANNED || (file->flags & TX_TOUCHED)) return;
    // A side folder's name taken: its numbers are skipped. Should every one
    // be, the folder cannot be made, and the step says so.
    for (uint32_t tries = 0; tries < TX_SIDE_FOLDERS; ++tries) {
        WideChar folder[32];
        SideName(SideGroup(t->nextNumber), ".dir", folder);
        if (!Find(t, folder)) break;
        t->nextNumber = (t->nextNumber / TX_SIDE_FOLDER_FILES + 1) * TX_SIDE_FOLDER_FILES;
    }
    file->number = TX_SIDE_FOLDER | t->nextNumber++;
}

// Whether a record's side names may be used: in the destination, or in a
// side folder the transaction holds. An old version moved aside goes to a
// name of the folder's own: without a new version, it needs none.
bool SideHeld(const InstallTransaction* t, const TransactionFile* file) {
    return !(file->number & TX_SIDE_FOLDER) || (file->flags & (TX_MOVED | TX_WRITTEN)) == TX_MOVED ||
           t->sides[SideGroup(file->number)];
}

// Makes the side folder of a file's names and holds it, once its record is
// in the journal: a live install makes it new, or the step fails (someone
// took the name since the folder was read), and says so in the journal
// before anything goes into it. A recovery takes the one that its journal
// says the install made when it is a folder and no link, or makes it again;
// any other at the name holds nothing of the install's (at most the
// install's own, empty, made just before a kill): it is never used, and
// goes only while empty.
int32_t HoldSide(InstallTransaction* t, const TransactionFile* file) {
    uint32_t group = SideGroup(file->number);
    if (SideHeld(t, file)) return 0;
    WideChar path[PATH_CAPACITY];
    if (!SideFolderPath(t, group, path)) return Fail(t, t->folder, ERROR_CODE_FILENAME_EXCED_RANGE);
    if (t->recovering && !((t->sidesMade >> group) & 1)) {
        FolderRemove(path);
        return 0;
    }
    bool made = FolderCreate(path);
    // A recovery whose destination is gone has nothing in a side folder to
    // move, nor anything of the install's to move into one.
    if (!made && t->recovering && LastErrorCode() == ERROR_CODE_PATH_NOT_FOUND) return 0;
    FileHandle held = made || (t->recovering && LastErrorCode() == ERROR_CODE_ALREADY_EXISTS) ? FolderHold(path) : NO_FILE;
    // The journal's failure names the journal.
    int32_t code = held == NO_FILE ? Fail(t, path, LastErrorOr(ERROR_CODE_ACCESS_DENIED)) : 0;
    if (code == 0 && !t->recovering && t->journal != NO_FILE && t->JournalSide) code = t->JournalSide(t, group);
    if (code == 0) {
        t->sides[group] = held;
        return 0;
    }
    // Not held, it goes again while empty, to be made anew by a retry.
    if (held != NO_FILE) FileClose(held);
    if (made) FolderRemove(path);
    return code;
}

// Lets the side folders go; with remove, removes them too, once empty.
// False when one that is empty stays (a scanner looks in): the journal
// keeps it for the next start. One that holds files stays as it is: an
// old version of the install's in it is waited for by its own record, and
// anything else is another account's, which no start waits on.
bool LetSidesGo(InstallTransaction* t, bool remove) {
    bool gone = true;
    for (uint32_t group = 0; group < TX_SIDE_FOLDERS; ++group) {
        WideChar path[PATH_CAPACITY];
        if (!t->sides[group]) continue;
        FileClose(t->sides[group]);
        t->sides[group] = nullptr;
        // Twice, as an old version is deleted, for a scanner that looks in.
        if (remove && SideFolderPath(t, group, path) && !FolderRemove(path) && !FolderRemove(path) &&
            LastErrorCode() != ERROR_CODE_FOLDER_NOT_EMPTY)
            gone = false;
    }
    return gone;
}

void NoteListed(void* self, const WideChar* name, uint32_t attributes) {
    InstallTransaction* t = static_cast<InstallTransaction*>(self);
    TransactionFile* file = AddFile(t, name);
    if (!file) {
        t->listed = false;  // memory ran out: the listing is not whole
        return;
    }
    file->stored = file->name;
    file->flags = TX_EXISTED;
    if (attributes & FILE_ATTRIBUTES_FOLDER) file->flags |= TX_FOLDER;
    if (attributes & FILE_ATTRIBUTES_READ_ONLY) file->flags |= TX_READ_ONLY;
}

// Reads the folder's names once, before the first file is planned. A folder
// the install made holds nothing yet.
int32_t List(InstallTransaction* t) {
    if (t->listed) return 0;
    int length = WideLength(t->folder);
    t->listed = true;
    if (t->createdCount > 0 && t->created[t->createdCount - 1] >= length) return 0;
    if (!FolderList(t->folder, NoteListed, t)) {
        t->listed = false;
        return Fail(t, t->folder, LastErrorOr(ERROR_CODE_ACCESS_DENIED));
    }
    return t->listed ? 0 : Fail(t, t->folder, ERROR_CODE_NOT_ENOUGH_MEMORY);
}

// The record of a name, the folder's or the install's, or null.
int32_t Look(InstallTransaction* t, const WideChar* name, TransactionFile** file) {
    int32_t code = List(t);
    *file = code == 0 ? Find(t, name) : nullptr;
    return code;
}

// The length of the part of a full path that no install makes: "C:\" or
// "\\server\share\".
int RootLength(const WideChar* path) {
    if (!IsSeparator(path[0])) return 3;
    int at = 2, separators = 0;
    for (; path[at]; ++at)
        if (IsSeparator(path[at]) && ++separators == 2) return at + 1;
    return at;
}

// Twice, for a scanner that looks at the file a moment. A running
// program's file can be renamed but not deleted: it stays, in the journal,
// for the next start. Never left to a restart of the system by its path:
// by then another account could have put a link on the way, and the
// system would delete whatever that leads to.
bool DeleteOld(const WideChar* path, bool readOnly) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (readOnly) FileSetAttributes(path, FILE_ATTRIBUTES_NORMAL);
        if (DeleteFileAt(path)) return true;
    }
    return !FileOrFolderExists(path);
}

bool IsFolder(const WideChar* path) {
    uint32_t attributes = FileAttributes(path);
    return attributes != NO_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTES_FOLDER);
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// Whether the held folder is the one at its name: the identity of what has
// the name, read without following a link, is the held folder's.
bool IsHeldAtItsName(const InstallTransaction* t) {
    WideChar path[PATH_CAPACITY];
    CopyBounded(t->folder, path, PATH_CAPACITY);
    if (t->heldLength < WideLength(path)) path[t->heldLength] = 0;
    FileIdentity held, named;
    return FileIdentityOf(t->held, &held) && FileIdentityAt(path, &named) && SameIdentity(held, named);
}

}  // namespace

bool TransactionStart(InstallTransaction* t, const WideChar* folder) {
    memset(t, 0, sizeof *t);
    t->journal = NO_FILE;
    CopyBounded(folder, t->folder, PATH_CAPACITY);
    int length = WideLength(t->folder);
    if (length > 3 && IsSeparator(t->folder[length - 1])) t->folder[length - 1] = 0;
    t->slotCount = 64;
    t->slots = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * t->slotCount));
    WideChar empty[1] = {0};
    if (!t->slots || KeepName(t, empty) != 0 || t->namesUsed != 1) {
        TransactionRelease(t);
        return false;
    }
    memset(t->slots, 0, sizeof(uint32_t) * t->slotCount);
    return true;
}

void TransactionRelease(InstallTransaction* t) {
    // A transaction never started is all zeros: no journal either.
    if (t->journal != NO_FILE && t->journal != nullptr) FileClose(t->journal);
    t->journal = NO_FILE;
    LetSidesGo(t, false);
    for (int i = 0; i < t->createdCount; ++i) {
        if (t->createdHolds[i]) FileClose(t->createdHolds[i]);
        t->createdHolds[i] = nullptr;
    }
    // A live install's hold is its caller's.
    if (t->recovering && t->held) FileClose(t->held);
    t->held = nullptr;
    MemFree(t->files);
    MemFree(t->names);
    MemFree(t->slots);
    t->files = nullptr;
    t->names = nullptr;
    t->slots = nullptr;
    t->count = t->capacity = t->namesUsed = t->namesCapacity = t->slotCount = 0;
}

int32_t TransactionPlanFolders(InstallTransaction* t) {
    WideChar path[PATH_CAPACITY];
    CopyBounded(t->folder, path, PATH_CAPACITY);
    int length = WideLength(path);
    for (int end = RootLength(path); end <= length; ++end) {
        if (end < length && !IsSeparator(path[end])) continue;
        WideChar kept = path[end];
        path[end] = 0;
        // Missing only when the system says so: one it cannot tell now
        // would be taken for the install's, and its files never listed.
        uint32_t attributes = FileAttributes(path);
        if (attributes == NO_FILE_ATTRIBUTES && LastErrorCode() != ERROR_CODE_FILE_NOT_FOUND &&
            LastErrorCode() != ERROR_CODE_PATH_NOT_FOUND)
            return Fail(t, path, LastErrorOr(ERROR_CODE_ACCESS_DENIED));
        if (attributes != NO_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTES_FOLDER))
            return Fail(t, path, ERROR_CODE_DIRECTORY);
        // A folder below the one OK held, missing then, is there now:
        // someone else made it since (perhaps a junction), and it was never
        // checked. The user presses OK again, which checks it.
        if (attributes != NO_FILE_ATTRIBUTES && t->heldLength > 0 && end > t->heldLength)
            return Fail(t, path, ERROR_CODE_ALREADY_EXISTS);
        path[end] = kept;
        bool planned = false;
        for (int i = 0; i < t->createdCount; ++i) planned = planned || t->created[i] == end;
        // The held folder and those above it cannot be missing while it is
        // held; under Wine, whose folders can be renamed however held, one
        // can: the install stops.
        if (attributes == NO_FILE_ATTRIBUTES && t->heldLength > 0 && end <= t->heldLength)
            return Fail(t, path, ERROR_CODE_ACCESS_DENIED);
        if (attributes == NO_FILE_ATTRIBUTES && !planned && t->createdCount < TRANSACTION_MAX_CREATED_FOLDERS)
            t->created[t->createdCount++] = end;
    }
    // What has the held folder's name is still that folder: not one that
    // took its name after it was renamed away, nor a link put there.
    return t->held && !IsHeldAtItsName(t) ? Fail(t, t->folder, ERROR_CODE_ACCESS_DENIED) : 0;
}

int32_t TransactionMakeFolders(InstallTransaction* t) {
    for (int i = 0; i < t->createdCount; ++i) {
        // Made and held by an earlier try of this install.
        if (t->createdHolds[i]) continue;
        WideChar path[PATH_CAPACITY];
        CopyBounded(t->folder, path, PATH_CAPACITY);
        path[t->created[i]] = 0;
        // There already: someone else made it since it was planned. It is
        // not the install's, whose undo would remove it, and what is in it
        // is not the install's either.
        if (!FolderCreate(path)) {
            int32_t code = LastErrorOr(ERROR_CODE_ACCESS_DENIED);
            return Fail(t, path, code == ERROR_CODE_ALREADY_EXISTS && !IsFolder(path) ? ERROR_CODE_DIRECTORY : code);
        }
        t->createdHolds[i] = FolderHold(path);
        if (!t->createdHolds[i] || t->createdHolds[i] == NO_FILE) {
            t->createdHolds[i] = nullptr;
            // Not held (a scanner opened it sharing nothing, or it was
            // swapped since): it goes again while empty, for a Retry to make
            // anew. Whatever else has the name by now stays.
            int32_t code = LastErrorOr(ERROR_CODE_ACCESS_DENIED);
            FolderRemove(path);
            return Fail(t, path, code);
        }
    }
    return 0;
}

int32_t TransactionPlanWrite(InstallTransaction* t, const WideChar* name, WideChar* path, int capacity) {
    TransactionFile* file = nullptr;
    int32_t code = Look(t, name, &file);
    if (code != 0) return code;
    WideChar target[PATH_CAPACITY];
    if (!InFolder(t, name, target, PATH_CAPACITY)) return Fail(t, t->folder, ERROR_CODE_FILENAME_EXCED_RANGE);
    // No file can go where a folder is; and no file of the package may take
    // a name of the setup's own, whose side files it could overwrite (the
    // filter never asks, this is the second line).
    if ((file && (file->flags & TX_FOLDER)) || IsSetupOwnName(name, WideLength(name)))
        return Fail(t, target, ERROR_CODE_ACCESS_DENIED);
    if (!file) file = AddFile(t, name);
    if (!file) return Fail(t, target, ERROR_CODE_NOT_ENOUGH_MEMORY);
    t->writing = static_cast<uint32_t>(file - t->files) + 1;
    if (file->flags & TX_EXISTED) NoteTouched(t, file);
    // A change to a name the journal holds reaches it before the file is
    // touched: an old file planned to go, or to move, is now replaced; a
    // name written again takes the later spelling, as a file replaced under
    // another letter case does.
    uint8_t was = file->flags;
    file->flags = static_cast<uint8_t>((was | TX_WRITTEN) & ~TX_REMOVED);
    if (!SameSpelling(NameAt(t, file->name), name)) {
        uint32_t offset = KeepName(t, name);
        if (offset == 0) return Fail(t, target, ERROR_CODE_NOT_ENOUGH_MEMORY);
        file->name = offset;
        was = 0;
    }
    if (file->flags != was) file->flags &= static_cast<uint8_t>(~TX_JOURNALED);
    code = Journaled(t, file);
    // Its side folder is made once the journal names the file, which a
    // name planned ahead of the journal's plan is not yet: the pass plans
    // it again when it comes to write it. A transaction that keeps no
    // journal makes it at once.
    bool named = (file->flags & TX_JOURNALED) || (!t->Journal && t->journal == NO_FILE);
    if (code == 0 && (file->flags & TX_EXISTED) && named) code = HoldSide(t, file);
    if (code != 0) return code;
    // An old file that was to move to this name goes like any replaced one.
    TransactionFile* mover = t->mover ? &t->files[t->mover - 1] : nullptr;
    if (mover && (mover->flags & TX_MOVED) && SameName(NameAt(t, mover->moveTo), name)) {
        mover->flags &= static_cast<uint8_t>(~(TX_MOVED | TX_JOURNALED));
        mover->moveTo = 0;
        code = Journaled(t, mover);
        if (code != 0) return code;
    }
    WideChar written[PATH_CAPACITY];
    bool fits = (file->flags & TX_EXISTED) ? SidePath(t, file, ".new", written)
                                           : InFolder(t, NameAt(t, file->name), written, PATH_CAPACITY);
    if (!fits || WideLength(written) >= capacity) return Fail(t, t->folder, ERROR_CODE_FILENAME_EXCED_RANGE);
    CopyBounded(written, path, capacity);
    return 0;
}

// The package holds the name twice, or an entry is written again: the file
// the install wrote first goes, and the reader makes the name anew. A
// replace would leave at a new name a file that its proof does not name,
// and, when it failed, a temporary file beside it that no journal knows.
// Only the install's own file goes: the one at a side name, or the one at
// a new name that its proof names. False, with the system's reason, when
// it cannot go or is not the install's: the entry fails.
bool MakeWay(InstallTransaction* t, TransactionFile* file) {
    WideChar path[PATH_CAPACITY];
    bool existed = file->flags & TX_EXISTED;
    if (!(existed ? SidePath(t, file, ".new", path) : InFolder(t, NameAt(t, file->name), path, PATH_CAPACITY)))
        return false;
    FileKnown made = existed ? FILE_KNOWN : (file->flags & TX_CREATED) ? TransactionKnowsFile(file, path) : FILE_OTHER;
    if (made == FILE_OTHER) SetLastErrorCode(ERROR_CODE_FILE_EXISTS);
    if (made != FILE_KNOWN || !DeleteFileAt(path)) return false;
    // Gone, the first file no longer makes the name the install's: until the
    // next one is proved, whatever has the name is someone else's (also when
    // that proof fails, or the next file's identity cannot be read). The
    // journal's proof names the file that went, which nothing else can be.
    if (!existed) {
        file->flags &= static_cast<uint8_t>(~TX_CREATED);
        file->identityKnown = false;
    }
    return true;
}

bool TransactionOutput(InstallTransaction* t, int event, FileHandle made) {
    if (!t->writing) return true;
    TransactionFile* file = &t->files[t->writing - 1];
    if (event == OUTPUT_TAKEN) return MakeWay(t, file);
    // A new name's file becomes the install's own, or is no longer; an
    // existing name's new version is known by its identity from now on. A
    // name made again (MakeWay) is proved again: its file is another.
    bool existed = file->flags & TX_EXISTED;
    uint8_t flags = static_cast<uint8_t>(existed ? file->flags
                                         : event == OUTPUT_MADE ? file->flags | TX_CREATED
                                                                : file->flags & ~TX_CREATED);
    if (existed ? event != OUTPUT_MADE : event == OUTPUT_GONE && flags == file->flags) return true;
    // The proof goes to the journal unflushed, with the next batch, the
    // volume's flush, or the closer's, which flushes the journal first.
    uint8_t before = file->flags;
    // The made file's identity goes into its proof: a rollback deletes that
    // file, never one that someone puts at the name after it is gone; a
    // recovery places that file, never one put at its side name. Read from
    // its handle: by now another file could have its name.
    bool* known = existed ? &file->placedKnown : &file->identityKnown;
    // An existing name's new version is written at its side name, in the
    // destination itself (the empty name's folder).
    *known = event == OUTPUT_MADE && TransactionIdentify(t, existed ? 0 : file->name, nullptr, made,
                                                         existed ? &file->placed : &file->identity);
    if (event == OUTPUT_MADE && !*known) return false;
    file->flags = static_cast<uint8_t>(flags & ~TX_JOURNALED);
    if (!t->Journal) return true;
    if (t->Journal(t, file, false) == 0) {
        file->flags |= TX_JOURNALED;
        return true;
    }
    // Unproved, a made file would be left by a recovery, whole, beside the
    // old version: it may not be written. The reader deletes it again.
    if (event == OUTPUT_MADE) file->flags = before;
    return event != OUTPUT_MADE;
}

int32_t TransactionPlanRemove(InstallTransaction* t, const WideChar* name) {
    TransactionFile* file = nullptr;
    int32_t code = Look(t, name, &file);
    if (code != 0 || !file || (file->flags & (TX_FOLDER | TX_WRITTEN)) || !(file->flags & TX_EXISTED)) return code;
    NoteTouched(t, file);
    file->flags |= TX_REMOVED;
    return Journaled(t, file);
}

int32_t TransactionPlanMove(InstallTransaction* t, const WideChar* name, const WideChar* moveTo) {
    TransactionFile* file = nullptr;
    int32_t code = Look(t, name, &file);
    if (code != 0 || !file || (file->flags & (TX_FOLDER | TX_TOUCHED)) || !(file->flags & TX_EXISTED)) return code;
    // Never over a file of the new name: then the old one stays as it is.
    if (Find(t, moveTo)) return 0;
    uint32_t offset = KeepName(t, moveTo);
    if (offset == 0) return Fail(t, t->folder, ERROR_CODE_NOT_ENOUGH_MEMORY);
    NoteTouched(t, file);
    file->moveTo = offset;
    file->flags |= TX_MOVED;
    t->mover = static_cast<uint32_t>(file - t->files) + 1;
    return Journaled(t, file);
}

int32_t TransactionCommit(InstallTransaction* t) {
    // Every old version aside first, then every new one in place: each
    // phase renames from one folder at a time, which the system keeps
    // ready, and the second finds in the destination only the names it has
    // placed so far beside those the install left alone.
    for (uint8_t step = TX_OLD_ASIDE; step <= TX_NEW_PLACED; ++step) {
        for (uint32_t i = 0; i < t->count; ++i) {
            TransactionFile* file = &t->files[i];
            if (!(file->flags & TX_EXISTED) || !(file->flags & TX_TOUCHED) || file->step >= step) continue;
            WideChar from[PATH_CAPACITY], to[PATH_CAPACITY];
            int32_t code = HoldSide(t, file);
            if (code != 0) return code;
            bool fits = step == TX_OLD_ASIDE
                            ? InFolder(t, NameAt(t, file->stored), from, PATH_CAPACITY) && AsidePath(t, file, to)
                            : SidePath(t, file, ".new", from) && InFolder(t, NameAt(t, file->name), to, PATH_CAPACITY);
            if (!fits) return Fail(t, t->folder, ERROR_CODE_FILENAME_EXCED_RANGE);
            if ((step == TX_OLD_ASIDE || (file->flags & TX_WRITTEN)) && !FileMove(from, to))
                return Fail(t, step == TX_OLD_ASIDE ? from : to, WhyNot(from, LastErrorOr(ERROR_CODE_ACCESS_DENIED)));
            file->step = step;
        }
    }
    t->committed = true;
    return 0;
}

bool TransactionFinish(InstallTransaction* t) {
    if (!t->committed) return true;
    bool gone = true;
    for (uint32_t i = 0; i < t->count; ++i) {
        TransactionFile* file = &t->files[i];
        if (file->step != TX_NEW_PLACED) continue;
        WideChar old[PATH_CAPACITY];
        if (!(file->flags & TX_MOVED) && SidePath(t, file, ".old", old) && !DeleteOld(old, file->flags & TX_READ_ONLY)) {
            gone = false;
            continue;
        }
        file->step = TX_FINISHED;
    }
    return TransactionRemoveSides(t) && gone;
}

bool TransactionTidy(InstallTransaction* t) {
    bool gone = true;
    for (uint32_t i = 0; i < t->count; ++i) {
        TransactionFile* file = &t->files[i];
        WideChar old[PATH_CAPACITY];
        // Only the old version itself: whatever else has its side name now
        // is someone else's, and stays. A journal that marks its install
        // finished is of a setup that knows every old version's identity.
        if ((file->flags & (TX_EXISTED | TX_MOVED)) != TX_EXISTED || !(file->flags & TX_TOUCHED) || !file->identityKnown ||
            !SideHeld(t, file) || !SidePath(t, file, ".old", old) || !FileOrFolderExists(old))
            continue;
        FileKnown known = TransactionKnowsFile(file, old);
        if (known == FILE_UNTOLD || (known == FILE_KNOWN && !DeleteOld(old, file->flags & TX_READ_ONLY))) gone = false;
    }
    return TransactionRemoveSides(t) && gone;
}

void TransactionRollback(InstallTransaction* t) {
    TransactionUndoFiles(t);
    TransactionRemoveFolders(t);
}

bool TransactionSidePath(const InstallTransaction* t, const TransactionFile* file, const char* extension,
                         WideChar* path) {
    return SidePath(t, file, extension, path);
}

bool TransactionAsidePath(const InstallTransaction* t, const TransactionFile* file, WideChar* path) {
    return AsidePath(t, file, path);
}

bool TransactionNamePath(const InstallTransaction* t, uint32_t name, WideChar* path) {
    return InFolder(t, NameAt(t, name), path, PATH_CAPACITY);
}

namespace {
// The length of a name's folder part, its last separator included.
int FolderPart(const WideChar* name) {
    int part = 0;
    for (int i = 0; name[i]; ++i)
        if (IsSeparator(name[i])) part = i + 1;
    return part;
}
}  // namespace

bool TransactionIdentify(InstallTransaction* t, uint32_t name, const WideChar* path, FileHandle made,
                         FileIdentity* identity) {
    // A spelling of the folder other than the last one's only asks again.
    const WideChar* mine = NameAt(t, name);
    const WideChar* known = NameAt(t, t->volumeName);
    int part = FolderPart(mine);
    bool same = t->volumeKnown && part == FolderPart(known);
    for (int i = 0; same && i < part; ++i) same = mine[i] == known[i];
    identity->volume = t->volume;
    bool found = same ? (made != NO_FILE ? FileNumberOf(made, identity) : FileNumberAt(path, identity))
                      : (made != NO_FILE ? FileIdentityOf(made, identity) : FileIdentityAt(path, identity));
    if (found && !same) {
        t->volumeKnown = true;
        t->volume = identity->volume;
        t->volumeName = name;
    }
    return found;
}

TransactionFile* TransactionRecall(InstallTransaction* t, const WideChar* name, const WideChar* stored,
                                   const WideChar* moveTo, uint8_t flags, uint32_t number, const FileIdentity* old,
                                   const FileIdentity* placed) {
    // A later record of a name is what the install did last: its spelling too.
    TransactionFile* file = Find(t, name);
    if (!file) file = AddFile(t, name);
    if (!file) return nullptr;
    file->name = KeepName(t, name);
    file->stored = stored[0] ? KeepName(t, stored) : 0;
    file->moveTo = moveTo[0] ? KeepName(t, moveTo) : 0;
    file->flags = flags;
    file->number = number;
    file->identityKnown = old != nullptr;
    if (old) file->identity = *old;
    file->placedKnown = placed != nullptr;
    if (placed) file->placed = *placed;
    if ((number & ~TX_SIDE_FOLDER) >= t->nextNumber) t->nextNumber = (number & ~TX_SIDE_FOLDER) + 1;
    return file;
}

namespace {
FileKnown Knows(const FileIdentity* identity, const WideChar* path) {
    FileIdentity now;
    if (!FileIdentityAt(path, &now))
        return LastErrorCode() == ERROR_CODE_FILE_NOT_FOUND || LastErrorCode() == ERROR_CODE_PATH_NOT_FOUND ? FILE_OTHER
                                                                                                          : FILE_UNTOLD;
    return SameIdentity(now, *identity) ? FILE_KNOWN : FILE_OTHER;
}
}  // namespace

FileKnown TransactionKnowsFile(const TransactionFile* file, const WideChar* path) {
    return file->identityKnown ? Knows(&file->identity, path) : FILE_KNOWN;
}

FileKnown TransactionKnowsPlaced(const TransactionFile* file, const WideChar* path) {
    return file->placedKnown ? Knows(&file->placed, path) : FILE_OTHER;
}

namespace {

// The first thing an undo could not do: its file, and why.
void NoteUndoFailure(InstallTransaction* t, const WideChar* path, int32_t* failure) {
    if (*failure != 0) return;
    *failure = LastErrorOr(ERROR_CODE_ACCESS_DENIED);
    CopyBounded(path, t->failedPath, PATH_CAPACITY);
}

}  // namespace

int32_t TransactionUndoFiles(InstallTransaction* t) {
    if (t->committed) return 0;
    int32_t failure = 0;
    // Judged by what the folder holds, so that the same undoes a run that
    // was cut short: an old version set aside comes back (whatever took
    // its name is new), new files go. Only the old version itself, though,
    // and only when the commit may have set it aside: any other file under
    // its side name is another account's, planted to be moved over the
    // product's, and stays where it is.
    for (uint32_t i = t->count; i-- > 0;) {
        TransactionFile* file = &t->files[i];
        WideChar target[PATH_CAPACITY], side[PATH_CAPACITY], aside[PATH_CAPACITY], stored[PATH_CAPACITY];
        if (!InFolder(t, NameAt(t, file->name), target, PATH_CAPACITY)) continue;
        bool written = file->flags & TX_WRITTEN;
        // A new name's file goes only when the install made it: one that
        // someone put there meanwhile, before or after a crash, stays.
        if (!(file->flags & TX_EXISTED)) {
            FileKnown made = (file->flags & TX_CREATED) ? TransactionKnowsFile(file, target) : FILE_OTHER;
            if (made == FILE_UNTOLD || (made == FILE_KNOWN && !DeleteFileAt(target) && FileOrFolderExists(target)))
                NoteUndoFailure(t, target, &failure);
            continue;
        }
        // Without its side folder the commit never reached the file, and
        // nothing of it is in the folder that has that name.
        if (!(file->flags & TX_TOUCHED) || !SideHeld(t, file) || !SidePath(t, file, ".new", side) ||
            !AsidePath(t, file, aside) ||
            !InFolder(t, NameAt(t, file->stored), stored, PATH_CAPACITY))
            continue;
        bool back = true;
        bool sideOwn = true;  // what has the side name is the install's new version
        // Live, the step is what the commit did to whatever had the name; from
        // a journal, only the old version itself is taken for set aside.
        FileKnown asideKnown = !FileOrFolderExists(aside) ? FILE_OTHER
                               : t->recovering            ? TransactionKnowsFile(file, aside)
                                                          : FILE_KNOWN;
        if (file->step >= TX_OLD_ASIDE && asideKnown == FILE_UNTOLD) {
            NoteUndoFailure(t, aside, &failure);
            back = false;
        }
        if (file->step >= TX_OLD_ASIDE && asideKnown == FILE_KNOWN) {
            // What has the name is taken for the new version only where the
            // journal knows the old one: else it could be the old version
            // itself, the commit never having reached it.
            // From a journal that knows the new version, only that file.
            FileKnown placed = !t->recovering     ? (file->step >= TX_NEW_PLACED ? FILE_KNOWN : FILE_OTHER)
                               : file->placedKnown ? TransactionKnowsPlaced(file, target)
                                                   : FILE_OTHER;
            if (placed == FILE_UNTOLD) NoteUndoFailure(t, target, &failure);
            bool newAtName = !t->recovering || (file->identityKnown && (!file->placedKnown || placed == FILE_KNOWN));
            if (written && FileOrFolderExists(target) && newAtName) {
                if (!FileOrFolderExists(side)) {
                    FileMove(target, side);
                } else if (placed == FILE_KNOWN) {
                    // The commit placed the new version itself, so a file at
                    // its side name was put there since, by someone else: it
                    // stays, and the new version goes from its name.
                    sideOwn = false;
                    DeleteFileAt(target);
                }
            }
            if (!FileOrFolderExists(target) && !FileMove(aside, stored)) NoteUndoFailure(t, stored, &failure);
            // The old version is still set aside: its own name holds the new
            // one. A later try moves it back.
            back = !FileOrFolderExists(aside);
            if (!back) NoteUndoFailure(t, stored, &failure);
        }
        // A side file is the setup's own name: one that cannot go now (a
        // scanner holds it) keeps the journal, and the next try deletes it.
        // While the old
        // version is still aside, the new one stays beside its name: what
        // holds the name then (a file made since) is no one's of the setup's,
        // and the next try must not take it for the new version. A folder
        // there is no new version of the install's (it makes files): it is
        // someone else's, and stays, waited on by no start.
        if (written && back && sideOwn && !DeleteFileAt(side) && FileOrFolderExists(side) && !IsFolder(side))
            NoteUndoFailure(t, side, &failure);
        if (back) file->step = TX_PLANNED;
    }
    return failure;
}

bool TransactionSideHeld(const InstallTransaction* t, const TransactionFile* file) { return SideHeld(t, file); }

int32_t TransactionHoldSides(InstallTransaction* t) {
    int32_t code = 0;
    for (uint32_t i = 0; code == 0 && i < t->count; ++i)
        if ((t->files[i].flags & TX_EXISTED) && (t->files[i].flags & TX_TOUCHED)) code = HoldSide(t, &t->files[i]);
    return code;
}

bool TransactionRemoveSides(InstallTransaction* t) { return LetSidesGo(t, true); }

void TransactionRemoveFolders(InstallTransaction* t) {
    if (t->committed) return;
    // The side folders first: they may be in a folder that the install made.
    TransactionRemoveSides(t);
    for (int i = t->createdCount; i-- > 0;) {
        WideChar folder[PATH_CAPACITY];
        CopyBounded(t->folder, folder, PATH_CAPACITY);
        folder[t->created[i]] = 0;
        // Held, it could not be removed: let go just before. A recovery's
        // own hold on the destination too, when the install made that.
        bool held = t->createdHolds[i] != nullptr;
        if (held) FileClose(t->createdHolds[i]);
        t->createdHolds[i] = nullptr;
        if (t->recovering && t->held && t->created[i] == t->heldLength) {
            FileClose(t->held);
            t->held = nullptr;
        }
        // Live, only what the install made, which it holds; a folder that
        // someone else made at the name is theirs. A recovery knows only
        // the journal's list, and removes each while it is empty.
        if (!t->recovering && !held) continue;
        FolderRemove(folder);
    }
    t->createdCount = 0;
}

bool IsTransactionSideName(const WideChar* name) {
    int i = 0;
    for (; kSidePrefix[i]; ++i)
        if (name[i] != static_cast<WideChar>(kSidePrefix[i])) return false;
    int digits = 0;
    while (name[i] >= '0' && name[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
    const WideChar* extension = name + i;
    return (extension[0] == '.' && extension[1] == 'n' && extension[2] == 'e' && extension[3] == 'w' && !extension[4]) ||
           (extension[0] == '.' && extension[1] == 'o' && extension[2] == 'l' && extension[3] == 'd' && !extension[4]) ||
           (extension[0] == '.' && extension[1] == 'd' && extension[2] == 'i' && extension[3] == 'r' && !extension[4]);
}
