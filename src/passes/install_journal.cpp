#include "passes/install_journal.h"

#include <string.h>

#include "platform/name_case.h"
#include "support/bounded_text.h"
#include "support/name_rule.h"

namespace {

const uint8_t kMagic[4] = {'N', 'V', 'J', '2'};

// How many journals of one product for one folder there may be at once: one
// of an install, the others of finished installs that wait on leftovers.
constexpr uint32_t kJournalNumbers = 16;

// A record being put together, in memory of its own.
struct Record {
    uint8_t* bytes;
    uint32_t used, capacity;
    bool failed;
    int32_t error;  // why it failed, when memory was not the reason
};

void Put(Record* r, const void* data, uint32_t count) {
    if (r->failed) return;
    if (r->used + count > r->capacity) {
        uint32_t grown = r->capacity ? r->capacity * 2 : 4096;
        while (grown < r->used + count) grown *= 2;
        uint8_t* bigger = static_cast<uint8_t*>(MemAlloc(grown));
        if (!bigger) {
            r->failed = true;
            return;
        }
        if (r->bytes) memcpy(bigger, r->bytes, r->used);
        MemFree(r->bytes);
        r->bytes = bigger;
        r->capacity = grown;
    }
    memcpy(r->bytes + r->used, data, count);
    r->used += count;
}

void Put32(Record* r, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
    Put(r, bytes, 4);
}

void PutText(Record* r, const WideChar* text) {
    uint32_t length = static_cast<uint32_t>(WideLength(text));
    Put32(r, length);
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t unit[2] = {static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i] >> 8)};
        Put(r, unit, 2);
    }
}

void PutNarrow(Record* r, const char* text) {
    uint32_t length = static_cast<uint32_t>(NarrowLength(text));
    Put32(r, length);
    Put(r, text, length);
}

uint32_t Checksum(const uint8_t* bytes, uint32_t count) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// Begins a record of a type; its length is filled in by Seal.
void Begin(Record* r, uint8_t type) {
    r->used = 0;
    Put(r, &type, 1);
    Put32(r, 0);
}

void Seal(Record* r) {
    if (r->failed) return;
    uint32_t payload = r->used - 5;
    for (int i = 0; i < 4; ++i) r->bytes[1 + i] = static_cast<uint8_t>(payload >> (8 * i));
    Put32(r, Checksum(r->bytes, r->used));
}

// A record sealed and added to a batch of records, which is written at once.
void Batch(Record* batch, Record* one) {
    Seal(one);
    if (one->failed) {
        batch->failed = true;
        if (!batch->error) batch->error = one->error;
    }
    else Put(batch, one->bytes, one->used);
    MemFree(one->bytes);
}

int32_t FailOnJournal(InstallTransaction* t, int32_t code) {
    CopyBounded(t->journalPath, t->failedPath, PATH_CAPACITY);
    return code;
}

// Writes a batch whole and flushes it: the journal is worth only what is on
// the disk. A write that fails is cut off again, so that the journal ends
// with its last whole write: a part of a record followed by later ones would
// read as damage, and a next start could finish nothing from it. Should the
// cut fail too, nothing more is written: a record cut short at the end of
// the journal reads as a step not taken, which is what it is.
int32_t WriteBatch(InstallTransaction* t, Record* batch, bool flush = true) {
    int32_t code = batch->failed ? (batch->error ? batch->error : ERROR_CODE_NOT_ENOUGH_MEMORY) : t->journalBroken;
    uint32_t done = 0;
    if (code == 0) {
        if (!FileWrite(t->journal, batch->bytes, batch->used, &done) || done < batch->used ||
            (flush && !FileFlush(t->journal))) {
            code = LastErrorOr(ERROR_CODE_DISK_FULL);
            if (!FileTruncate(t->journal, t->journalEnd)) t->journalBroken = code;
        } else {
            t->journalEnd += batch->used;
        }
    }
    bool named = batch->failed && batch->error;  // a file's own failure, already named
    MemFree(batch->bytes);
    return code && !named ? FailOnJournal(t, code) : code;
}

int32_t Append(InstallTransaction* t, Record* r, bool flush = true) {
    Record batch = {};
    Batch(&batch, r);
    return WriteBatch(t, &batch, flush);
}

// A name's record. An old version's identity goes with it, taken when the
// record is first written: before the commit sets the file aside, so that a
// recovery knows it from a file that someone put at its side name since.
void PutFile(Record* r, InstallTransaction* t, TransactionFile* file) {
    // Without it a recovery could not tell the old version from a file put
    // at its side name: a record that cannot have it is not written.
    WideChar path[PATH_CAPACITY];
    if ((file->flags & TX_EXISTED) && !(file->flags & TX_FOLDER) && file->step == TX_PLANNED && !file->identityKnown) {
        file->identityKnown = TransactionNamePath(t, file->stored, path) &&
                              TransactionIdentify(t, file->stored, path, NO_FILE, &file->identity);
        if (!file->identityKnown) {
            r->failed = true;
            r->error = LastErrorOr(ERROR_CODE_ACCESS_DENIED);
            CopyBounded(path, t->failedPath, PATH_CAPACITY);  // the file is named, not the journal
        }
    }
    uint8_t flags = static_cast<uint8_t>(file->flags & ~TX_JOURNALED);
    Put(r, &flags, 1);
    Put32(r, file->number);
    PutText(r, t->names + file->name);
    PutText(r, t->names + file->stored);
    PutText(r, t->names + file->moveTo);
    if (file->identityKnown) {
        Put32(r, file->identity.volume);
        Put32(r, file->identity.high);
        Put32(r, file->identity.low);
        // The new version's follows the old one's, for a name that has both.
        if ((file->flags & TX_EXISTED) && file->placedKnown) {
            Put32(r, file->placed.volume);
            Put32(r, file->placed.high);
            Put32(r, file->placed.low);
        }
    }
}

// Whether a name's record is still to go to the journal: one the install
// touches, not in the journal yet (or changed since); or the old file whose
// move was given up for a file of the package at the name it was to move to,
// untouched now, which the journal may still tell to move.
bool Pending(const InstallTransaction* t, uint32_t i) {
    const TransactionFile* file = &t->files[i];
    return !(file->flags & TX_JOURNALED) && ((file->flags & TX_TOUCHED) || t->mover == i + 1);
}

// One record for each name pending, into the batch.
void BatchPending(Record* batch, InstallTransaction* t) {
    for (uint32_t i = 0; i < t->count; ++i) {
        TransactionFile* file = &t->files[i];
        if (!Pending(t, i)) continue;
        Record one = {};
        Begin(&one, 'F');
        PutFile(&one, t, file);
        Batch(batch, &one);
    }
}

int32_t WritePending(InstallTransaction* t, Record* batch) {
    int32_t code = WriteBatch(t, batch);
    for (uint32_t i = 0; code == 0 && i < t->count; ++i)
        if (Pending(t, i)) t->files[i].flags |= TX_JOURNALED;
    return code;
}

// A folder's path as Windows compares them: without letter case, and
// without a separator at its end.
uint32_t FoldedLength(const WideChar* path) {
    uint32_t length = static_cast<uint32_t>(WideLength(path));
    if (length > 3 && (path[length - 1] == '\\' || path[length - 1] == '/')) --length;
    return length;
}

bool SamePath(const WideChar* a, const WideChar* b) {
    uint32_t length = FoldedLength(a);
    if (FoldedLength(b) != length) return false;
    for (uint32_t i = 0; i < length; ++i)
        if (FoldNameCase(static_cast<char16_t>(a[i])) != FoldNameCase(static_cast<char16_t>(b[i]))) return false;
    return true;
}

// "-XXXXXXXX.journal": what ends the journal's name of every install into the folder.
void FolderSuffix(const WideChar* folder, WideChar* suffix) {
    uint32_t hash = 2166136261u, length = FoldedLength(folder);
    for (uint32_t i = 0; i < length; ++i) hash = (hash ^ FoldNameCase(static_cast<char16_t>(folder[i]))) * 16777619u;
    static const char kHex[] = "0123456789ABCDEF";
    suffix[0] = '-';
    for (int i = 0; i < 8; ++i) suffix[1 + i] = static_cast<WideChar>(kHex[(hash >> (28 - 4 * i)) & 15]);
    static const char kExtension[] = ".journal";
    for (int i = 0; i <= 8; ++i) suffix[9 + i] = static_cast<WideChar>(kExtension[i]);
}

// The N of a journal's name "...N.journal", at most two digits; 0 for a
// name without one. *numberAt: where ".N" begins, or the name's ".journal".
uint32_t JournalNumber(const WideChar* name, int* numberAt) {
    int length = WideLength(name), end = length - 8;  // ".journal"
    *numberAt = end;
    int digits = 0;
    uint32_t number = 0;
    while (end - digits - 1 >= 0 && digits < 3 && name[end - digits - 1] >= '0' && name[end - digits - 1] <= '9') ++digits;
    if (digits == 0 || digits > 2 || end - digits - 1 < 0 || name[end - digits - 1] != '.') return 0;
    for (int i = end - digits; i < end; ++i) number = number * 10 + static_cast<uint32_t>(name[i] - '0');
    *numberAt = end - digits - 1;
    return number;
}

// Whether a file of the journal folder is a journal of an install into the
// folder whose suffix ("-XXXXXXXX.journal") is given, numbered or not.
bool IsFolderJournal(const WideChar* name, const WideChar* suffix) {
    int length = WideLength(name), suffixLength = WideLength(suffix), numberAt = 0;
    if (length <= suffixLength) return false;
    JournalNumber(name, &numberAt);
    // "-XXXXXXXX" before the number, ".journal" after it.
    int hash = suffixLength - 8;
    if (numberAt < hash) return false;
    for (int i = 0; i < hash; ++i)
        if (FoldNameCase(static_cast<char16_t>(name[numberAt - hash + i])) != FoldNameCase(static_cast<char16_t>(suffix[i])))
            return false;
    return SamePath(name + length - 8, suffix + hash);
}

// --- Reading ---------------------------------------------------------------

struct Reader {
    const uint8_t* bytes;
    uint32_t size, at;
    bool bad;
};

uint32_t Get32(Reader* r) {
    if (r->at + 4 > r->size) {
        r->bad = true;
        return 0;
    }
    const uint8_t* b = r->bytes + r->at;
    r->at += 4;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint8_t Get8(Reader* r) {
    if (r->at >= r->size) {
        r->bad = true;
        return 0;
    }
    return r->bytes[r->at++];
}

void GetText(Reader* r, WideChar* text, int capacity) {
    uint32_t length = Get32(r);
    if (length >= static_cast<uint32_t>(capacity) || r->at + length * 2 > r->size) {
        r->bad = true;
        text[0] = 0;
        return;
    }
    for (uint32_t i = 0; i < length; ++i)
        text[i] = static_cast<WideChar>(r->bytes[r->at + 2 * i] | (r->bytes[r->at + 2 * i + 1] << 8));
    text[length] = 0;
    r->at += length * 2;
}

void GetNarrow(Reader* r, char* text, int capacity) {
    uint32_t length = Get32(r);
    if (length >= static_cast<uint32_t>(capacity) || r->at + length > r->size) {
        r->bad = true;
        text[0] = 0;
        return;
    }
    memcpy(text, r->bytes + r->at, length);
    text[length] = 0;
    r->at += length;
}

// The whole journal file, into *bytes (null and 0 for an empty one); false
// when it cannot be read, so that nothing is judged on a guess.
bool Load(const WideChar* path, uint8_t** bytes, uint32_t* size) {
    *bytes = nullptr;
    *size = 0;
    FileHandle file = FileOpenRead(path);
    if (file == NO_FILE) return false;
    uint32_t length = FileSize32(file);
    bool read = length != 0xFFFFFFFFu;
    if (read && length > 0) {
        *bytes = static_cast<uint8_t*>(MemAlloc(length));
        uint32_t got = 0;
        read = *bytes && FileRead(file, *bytes, length, &got) && got == length;
        if (!read) {
            MemFree(*bytes);
            *bytes = nullptr;
        }
    }
    FileClose(file);
    *size = read ? length : 0;
    return read;
}

bool IsBareName(const WideChar* name) { return IsSafeName(name, WideLength(name)); }

// A name of the folder as a journal tells it: a bare name that passes the
// rule of the package's entries; the old file's spelling is the same name,
// and a move goes to a bare name too. Anything else, read from a journal
// that another account may have written, could reach outside the folder.
void GetFile(Reader* r, InstallTransaction* t) {
    uint8_t flags = Get8(r);
    uint32_t number = Get32(r);
    WideChar name[PATH_CAPACITY], stored[PATH_CAPACITY], moveTo[PATH_CAPACITY];
    GetText(r, name, PATH_CAPACITY);
    GetText(r, stored, PATH_CAPACITY);
    GetText(r, moveTo, PATH_CAPACITY);
    // The old version's identity: in the record when the setup knew it.
    FileIdentity old = {}, placed = {};
    bool known = r->at < r->size;
    if (known) {
        old.volume = Get32(r);
        old.high = Get32(r);
        old.low = Get32(r);
    }
    // And the new version's, for an existing name that the install writes.
    bool placedKnown = r->at < r->size;
    if (placedKnown) {
        placed.volume = Get32(r);
        placed.high = Get32(r);
        placed.low = Get32(r);
    }
    // Made new only ever by the install, and only for a name it writes.
    if (r->bad || (flags & TX_JOURNALED) || ((flags & TX_CREATED) && (flags & (TX_EXISTED | TX_WRITTEN)) != TX_WRITTEN) ||
        (known && !(flags & (TX_EXISTED | TX_CREATED))) ||
        (placedKnown && (flags & (TX_EXISTED | TX_WRITTEN | TX_FOLDER)) != (TX_EXISTED | TX_WRITTEN)) || !IsBareName(name) || (stored[0] && !(IsBareName(stored) && SamePath(stored, name))) ||
        ((flags & TX_MOVED) ? !IsBareName(moveTo) : moveTo[0] != 0) ||
        !TransactionRecall(t, name, stored, moveTo, flags, number, known ? &old : nullptr,
                           placedKnown ? &placed : nullptr))
        r->bad = true;
}

// What a journal tells: its records, each checked. One cut short at the
// end ends it; one that is not as the setup writes them makes it suspect.
struct Told {
    bool plan, commit, abort, finished, suspect;
    char productCode[PRODUCT_CODE_CAPACITY];
    JournalCommit facts;
};

Told Read(const uint8_t* bytes, uint32_t size, InstallTransaction* t) {
    Told told = {};
    Reader whole = {bytes, size, 0, false};
    if (size < 4 || memcmp(bytes, kMagic, 4) != 0) {
        // Not even a whole magic: a plan that never reached the disk.
        told.suspect = size >= 4;
        return told;
    }
    whole.at = 4;
    while (whole.at + 9 <= size) {
        uint32_t start = whole.at;
        uint8_t type = Get8(&whole);
        uint32_t length = Get32(&whole);
        // Only a record that runs past the end is one a kill or a power
        // cut tore: its step was not done. A whole one that does not add up
        // is damage, or a forgery, wherever it stands.
        if (length > size - whole.at || size - whole.at - length < 4) break;
        Reader r = {bytes, whole.at + length, whole.at, false};
        whole.at += length;
        if (Get32(&whole) != Checksum(bytes + start, 5 + length)) {
            told.suspect = true;
            break;
        }
        if (type == 'P' && !told.plan) {
            // The folder as the install spelled it: the made folders are
            // lengths of that text, each ending a part of it.
            WideChar folder[PATH_CAPACITY];
            GetText(&r, folder, PATH_CAPACITY);
            GetNarrow(&r, told.productCode, PRODUCT_CODE_CAPACITY);
            if (!SamePath(folder, t->folder)) r.bad = true;
            int length16 = WideLength(t->folder), last = 2;
            uint32_t created = Get32(&r);
            for (uint32_t i = 0; i < created && !r.bad; ++i) {
                int end = static_cast<int>(Get32(&r));
                if (end <= last || end > length16 || (end < length16 && t->folder[end] != '\\') ||
                    t->createdCount >= TRANSACTION_MAX_CREATED_FOLDERS)
                    r.bad = true;
                else
                    t->created[t->createdCount++] = last = end;
            }
            told.plan = true;
        } else if (type == 'F' && told.plan) {
            GetFile(&r, t);
        } else if (type == 'C' && told.plan && !told.commit) {
            GetNarrow(&r, told.facts.productCode, PRODUCT_CODE_CAPACITY);
            GetNarrow(&r, told.facts.productName, PRODUCT_NAME_CAPACITY);
            GetText(&r, told.facts.uninstaller, 32);
            GetText(&r, told.facts.mainProgram, 32);
            told.facts.shortcuts = Get8(&r);
            // The version and the size came later: a journal of an earlier
            // setup ends its commit record before them.
            if (r.at < r.size) {
                GetNarrow(&r, told.facts.productVersion, PRODUCT_VERSION_CAPACITY);
                told.facts.installedKiB = Get32(&r);
            }
            if (strcmp(told.facts.productCode, told.productCode) != 0 ||
                (told.facts.uninstaller[0] && !IsBareName(told.facts.uninstaller)) ||
                (told.facts.mainProgram[0] && !IsBareName(told.facts.mainProgram)))
                r.bad = true;
            told.commit = true;
        } else if (type == 'A' && told.plan && !told.finished) {
            told.abort = true;
        } else if (type == 'D' && told.commit && !told.abort) {
            told.finished = true;
        } else if (type == 'S' && told.plan) {
            uint32_t group = Get32(&r);
            if (group >= TX_SIDE_FOLDERS) r.bad = true;
            else t->sidesMade |= uint64_t{1} << group;
        } else {
            r.bad = true;
        }
        if (r.bad || r.at != r.size) {
            told.suspect = true;
            break;
        }
    }
    return told;
}

bool Exists(const WideChar* path) { return FileOrFolderExists(path); }

// The install's leftovers beside the files: what a cut-short entry was
// written under ("~nvsetup<entry>.tmp") by setups that replaced a file
// written twice through a temporary name.
void DeleteLeftovers(void* self, const WideChar* name, uint32_t attributes) {
    static const char kPrefix[] = "~nvsetup";
    int i = 0;
    for (; kPrefix[i]; ++i)
        if (name[i] != static_cast<WideChar>(kPrefix[i])) return;
    int digits = 0;
    while (name[i] >= '0' && name[i] <= '9') ++i, ++digits;
    if (digits == 0 || name[i] != '.' || name[i + 1] != 't' || name[i + 2] != 'm' || name[i + 3] != 'p' || name[i + 4] ||
        (attributes & FILE_ATTRIBUTES_FOLDER))
        return;
    WideChar path[PATH_CAPACITY];
    SetBounded(static_cast<const WideChar*>(self), path, PATH_CAPACITY);
    AppendPathComponent(name, path, PATH_CAPACITY);
    DeleteFileAt(path);
}

// The first step a recovery could not take: its file, and why.
void NoteLeft(RecoveryLeft* left, const WideChar* path) {
    if (left->code) return;
    left->code = LastErrorOr(ERROR_CODE_ACCESS_DENIED);
    CopyBounded(path, left->path, PATH_CAPACITY);
}

// On to the new version: each file's renames as far as they had not gone.
// What cannot be done now (a file another program holds) is left for the
// next try, the rest still done; an old version that cannot be deleted is
// a leftover, which stops nothing and stays in the journal.
void RollForward(InstallTransaction* t, RecoveryLeft* left) {
    for (uint32_t i = 0; i < t->count; ++i) {
        TransactionFile* file = &t->files[i];
        if (!(file->flags & TX_EXISTED) || !(file->flags & TX_TOUCHED)) continue;
        WideChar target[PATH_CAPACITY], side[PATH_CAPACITY], aside[PATH_CAPACITY], stored[PATH_CAPACITY];
        if (!TransactionNamePath(t, file->name, target) || !TransactionSidePath(t, file, ".new", side) ||
            !TransactionAsidePath(t, file, aside) || !TransactionNamePath(t, file->stored, stored))
            continue;
        if (!TransactionSideHeld(t, file)) {
            // Its side folder never made, the commit never reached the file:
            // the old version still has its name. A removed one goes in
            // place; a new version cannot have been written, and the file
            // is left, said.
            FileKnown atName = Exists(stored) ? TransactionKnowsFile(file, stored) : FILE_OTHER;
            bool removed = !(file->flags & TX_WRITTEN) && atName == FILE_KNOWN;
            if (removed && (file->flags & TX_READ_ONLY)) FileSetAttributes(stored, FILE_ATTRIBUTES_NORMAL);
            if (removed ? !DeleteFileAt(stored) : (file->flags & TX_WRITTEN) || atName == FILE_UNTOLD) NoteLeft(left, stored);
            continue;
        }
        // A file at the old version's side name that is not the old version
        // was put there by someone else since: at the setup's own side name
        // (~nvsetupN.old) it goes; at a name of the folder's own (where an
        // old PSAPI.DLL moves) it stays, and so does the old version.
        // One that cannot be told now (a scanner holds it) waits, said.
        FileKnown asideKnown = Exists(aside) ? TransactionKnowsFile(file, aside) : FILE_KNOWN;
        FileKnown atName = Exists(stored) ? TransactionKnowsFile(file, stored) : FILE_OTHER;
        if (asideKnown == FILE_UNTOLD || atName == FILE_UNTOLD) {
            NoteLeft(left, asideKnown == FILE_UNTOLD ? aside : stored);
            continue;
        }
        bool written = file->flags & TX_WRITTEN;
        // The new version waits beside its name. Where the journal knows it,
        // only that very file: one that someone put at its side name once
        // the commit had placed it is not waited for, nor placed, and stays.
        FileKnown waits = !written || !Exists(side) ? FILE_OTHER
                          : file->placedKnown       ? TransactionKnowsPlaced(file, side)
                                                    : FILE_KNOWN;
        if (waits == FILE_UNTOLD) {
            NoteLeft(left, side);
            continue;
        }
        // The side name is needed only while the old version still has its
        // name: once it has gone (the commit set it aside and deleted it),
        // what cannot be deleted there (a folder, a file its program holds)
        // is left where it is, and waited on by no start.
        // In a side folder it stays too: a folder at that name may be
        // another account's, made once the install's was gone, and what is
        // in it is that account's.
        bool asideTaken = false;
        if (asideKnown == FILE_OTHER) {
            if ((file->flags & TX_MOVED) || (file->number & TX_SIDE_FOLDER) || !DeleteFileAt(aside)) {
                if (atName == FILE_KNOWN) {
                    // While it has its name, the old version cannot go aside
                    // there. Sure to go (the commit is recorded), it goes in
                    // place: replaced by the new version in one step, or
                    // deleted when nothing new comes. Not where an old
                    // PSAPI.DLL moves: that name is the folder's own.
                    bool gone = false;
                    if (written) {
                        gone = !(file->flags & TX_MOVED) && waits == FILE_KNOWN && FileReplace(side, target);
                    } else if (!(file->flags & TX_MOVED)) {
                        if (file->flags & TX_READ_ONLY) FileSetAttributes(stored, FILE_ATTRIBUTES_NORMAL);
                        gone = DeleteFileAt(stored);
                    }
                    if (!gone) NoteLeft(left, (file->flags & TX_MOVED) ? aside : stored);
                    continue;
                }
                asideTaken = true;
            }
        }
        // The old version still has its name while the new one waits beside
        // it, or while nothing new comes (a removed or moved file); and it is
        // the old version itself: a file at the name that is another (the
        // new version placed before the crash, or one made since) is never
        // set aside and deleted. Without a new version beside it, it stays.
        bool oldInPlace = !Exists(aside) && atName == FILE_KNOWN && (!written || waits == FILE_KNOWN);
        if (oldInPlace && !FileMove(stored, aside)) NoteLeft(left, stored);
        // The new version not in its place (a file that someone made at the
        // name since, or the old one not set aside): the old one stays aside.
        if (waits == FILE_KNOWN) {
            if (!Exists(target)) FileMove(side, target);
            if (Exists(side)) {
                NoteLeft(left, target);
                continue;
            }
        }
        // The new version lost (a scanner took it): the old one is all that
        // is left of the file, and stays aside; or, the commit not having
        // reached it, stays at its name, which is then no new version's.
        bool oldStays = waits != FILE_KNOWN && file->identityKnown && atName == FILE_KNOWN;
        if (written && (!Exists(target) || oldStays)) {
            NoteLeft(left, oldStays ? side : target);
            continue;
        }
        if (!asideTaken && !(file->flags & TX_MOVED) && Exists(aside)) {
            if (file->flags & TX_READ_ONLY) FileSetAttributes(aside, FILE_ATTRIBUTES_NORMAL);
            if (!DeleteFileAt(aside) && Exists(aside)) left->leftovers = true;
        }
    }
}

}  // namespace

bool JournalPath(const WideChar* journalFolder, const char* productCode, const WideChar* destination,
                 WideChar* path, uint32_t number) {
    // The code comes from the package: only letters and digits reach the name.
    WideChar name[PRODUCT_CODE_CAPACITY + 24];
    int at = 0;
    for (; at < PRODUCT_CODE_CAPACITY - 1 && productCode[at]; ++at) {
        char c = productCode[at];
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        name[at] = static_cast<WideChar>(plain ? c : '_');
    }
    FolderSuffix(destination, name + at);
    if (number > 0) {
        // ".N" before ".journal".
        WideChar extension[12];
        CopyBounded(name + at + 9, extension, 12);
        int end = at + 9;
        name[end++] = '.';
        char digits[12];
        int count = 0;
        for (; number; number /= 10) digits[count++] = static_cast<char>('0' + number % 10);
        while (count) name[end++] = static_cast<WideChar>(digits[--count]);
        CopyBounded(extension, name + end, 12);
    }
    return SetBounded(journalFolder, path, PATH_CAPACITY) == APPEND_OK &&
           AppendPathComponent(name, path, PATH_CAPACITY) == APPEND_OK && WideLength(path) < PATH_CAPACITY - 1;
}

int32_t JournalWritePlan(InstallTransaction* t, const char* productCode) {
    if (t->journal != NO_FILE) {
        // A try before this one: its journal, of this run, goes.
        FileClose(t->journal);
        DeleteFileAt(t->journalPath);
    }
    // Made new: whatever has the name already is not this run's. An earlier
    // install's journal that waits on its leftovers keeps its name, and
    // this one takes the next free number.
    WideChar journalFolder[PATH_CAPACITY];
    CopyBounded(t->journalPath, journalFolder, PATH_CAPACITY);
    StripLastComponent(journalFolder);
    t->journal = FileCreateNew(t->journalPath);
    for (uint32_t number = 1; t->journal == NO_FILE && LastErrorCode() == ERROR_CODE_FILE_EXISTS && number < kJournalNumbers;
         ++number) {
        if (!JournalPath(journalFolder, productCode, t->folder, t->journalPath, number)) break;
        t->journal = FileCreateNew(t->journalPath);
    }
    if (t->journal == NO_FILE) return FailOnJournal(t, LastErrorOr(ERROR_CODE_ACCESS_DENIED));
    t->journalEnd = 0;
    t->journalBroken = 0;
    // The plan's own record first, then one a name (every one: a journal of
    // a try before this one is gone): a power cut that tears the names
    // still leaves the folders the install made to be removed.
    for (uint32_t i = 0; i < t->count; ++i) t->files[i].flags &= static_cast<uint8_t>(~TX_JOURNALED);
    t->commitRecorded = false;
    Record batch = {}, plan = {};
    Put(&batch, kMagic, 4);
    Begin(&plan, 'P');
    PutText(&plan, t->folder);
    PutNarrow(&plan, productCode);
    Put32(&plan, static_cast<uint32_t>(t->createdCount));
    for (int i = 0; i < t->createdCount; ++i) Put32(&plan, static_cast<uint32_t>(t->created[i]));
    Batch(&batch, &plan);
    BatchPending(&batch, t);
    return WritePending(t, &batch);
}

int32_t JournalWriteFile(InstallTransaction* t, const TransactionFile* file, bool flush) {
    Record r = {};
    Begin(&r, 'F');
    PutFile(&r, t, &t->files[file - t->files]);
    return Append(t, &r, flush);
}

int32_t JournalWriteSide(InstallTransaction* t, uint32_t group) {
    Record r = {};
    Begin(&r, 'S');
    Put32(&r, group);
    return Append(t, &r);
}

int32_t JournalWritePending(InstallTransaction* t) {
    Record batch = {};
    BatchPending(&batch, t);
    return batch.used || batch.failed ? WritePending(t, &batch) : 0;
}

int32_t JournalWriteCommit(InstallTransaction* t, const JournalCommit* commit) {
    Record r = {};
    Begin(&r, 'C');
    PutNarrow(&r, commit->productCode);
    PutNarrow(&r, commit->productName);
    PutText(&r, commit->uninstaller);
    PutText(&r, commit->mainProgram);
    Put(&r, &commit->shortcuts, 1);
    PutNarrow(&r, commit->productVersion);
    Put32(&r, commit->installedKiB);
    int32_t code = Append(t, &r);
    t->commitRecorded = code == 0;
    return code;
}

int32_t JournalWriteAbort(InstallTransaction* t) {
    Record r = {};
    Begin(&r, 'A');
    return Append(t, &r);
}

void JournalRemove(InstallTransaction* t) {
    if (t->journal != NO_FILE) FileClose(t->journal);
    t->journal = NO_FILE;
    JournalDelete(t->journalPath);
}

void JournalDelete(const WideChar* journalPath) { DeleteFileAt(journalPath); }

void JournalFinished(const WideChar* journalPath, bool leftovers) {
    if (!leftovers) {
        JournalDelete(journalPath);
        return;
    }
    // Should the record not reach the disk, the journal still says "commit",
    // and the next start finishes it again: the same files, and again what
    // follows them.
    InstallTransaction t = {};
    t.journal = FileOpenAppend(journalPath);
    if (t.journal == NO_FILE) return;
    CopyBounded(journalPath, t.journalPath, PATH_CAPACITY);
    // A write that fails is cut back to here, not to nothing.
    t.journalEnd = FileSize32(t.journal);
    if (t.journalEnd != 0xFFFFFFFFu) {
        Record r = {};
        Begin(&r, 'D');
        Append(&t, &r);
    }
    FileClose(t.journal);
}

RecoveryOutcome RecoverJournal(const WideChar* journalPath, const WideChar* folder, const char* productCode,
                               JournalCommit* commit, RecoveryLeft* left) {
    uint32_t size = 0;
    uint8_t* bytes = nullptr;
    left->code = 0;
    left->leftovers = false;
    if (!FileOrFolderExists(journalPath)) return RECOVERY_NONE;
    // An empty journal is one whose plan never reached the disk: nothing
    // was written after it, and it goes like any other rolled back. One
    // that cannot be read is no guess to act on: it stays, and is told.
    InstallTransaction* t = nullptr;
    if (!Load(journalPath, &bytes, &size) ||
        !(t = static_cast<InstallTransaction*>(MemAlloc(sizeof(InstallTransaction)))) || !TransactionStart(t, folder)) {
        NoteLeft(left, journalPath);
        MemFree(t);
        MemFree(bytes);
        return RECOVERY_LEFT;
    }
    t->recovering = true;
    Told told = Read(bytes, size, t);
    MemFree(bytes);
    // The name this journal would have if the setup had written it for
    // the folder: a journal renamed or copied from elsewhere is not.
    WideChar journalFolder[PATH_CAPACITY], own[PATH_CAPACITY];
    CopyBounded(journalPath, journalFolder, PATH_CAPACITY);
    StripLastComponent(journalFolder);
    int numberAt = 0;
    uint32_t number = JournalNumber(journalPath + FileNameOffset(journalPath), &numberAt);
    if (!told.suspect && told.plan)
        told.suspect = (productCode && strcmp(productCode, told.productCode) != 0) ||
                       !JournalPath(journalFolder, told.productCode, folder, own, number) || !SamePath(own, journalPath);
    RecoveryOutcome outcome = RECOVERY_ROLLED_BACK;
    // The folder is held while it is recovered, as an install holds it: no
    // one renames it (or, on Windows, a folder above it) meanwhile. One that
    // is gone has nothing to hold; one that cannot be held (a link now, or
    // another program's handle that shares no deletion) waits, said.
    if (!told.suspect && told.plan) {
        t->held = FolderHold(folder);
        t->heldLength = WideLength(t->folder);
        uint32_t why = t->held == NO_FILE ? LastErrorCode() : 0;
        if (t->held == NO_FILE) t->held = nullptr;
        if (why != 0 && why != ERROR_CODE_FILE_NOT_FOUND && why != ERROR_CODE_PATH_NOT_FOUND) {
            NoteLeft(left, folder);
            TransactionRelease(t);
            MemFree(t);
            return RECOVERY_LEFT;
        }
    }
    if (!told.suspect && told.finished) {
        // Finished: only its old versions that could not go are left. None
        // is moved, nothing of the install is done again; a side folder
        // that is a link now, or a file, is left alone and keeps the journal.
        outcome = RECOVERY_TIDIED;
        if (TransactionHoldSides(t) == 0 && TransactionTidy(t)) JournalDelete(journalPath);
        TransactionRelease(t);
        MemFree(t);
        return outcome;
    }
    if (told.suspect) {
        SetBounded(journalPath, own, PATH_CAPACITY);
        AppendNarrow(".bad", own, PATH_CAPACITY);
        DeleteFileAt(own);
        FileMove(journalPath, own);
        outcome = RECOVERY_SET_ASIDE;
    } else if (told.plan && (left->code = TransactionHoldSides(t)) != 0) {
        // A side folder that is a link now, or a file: no file is moved
        // through it, nor anything else done, and the journal waits.
        CopyBounded(t->failedPath, left->path, PATH_CAPACITY);
    } else if (told.commit && !told.abort) {
        RollForward(t, left);
        if (!left->code && !TransactionRemoveSides(t)) left->leftovers = true;
        if (commit) *commit = told.facts;
        outcome = RECOVERY_ROLLED_FORWARD;
    } else {
        // Without a plan nothing was written yet; without a commit nothing
        // was renamed; after an abort the renames, as far as they went, are
        // undone too.
        for (uint32_t i = 0; told.commit && i < t->count; ++i) t->files[i].step = TX_OLD_ASIDE;
        if (told.plan && (left->code = TransactionUndoFiles(t)) != 0) CopyBounded(t->failedPath, left->path, PATH_CAPACITY);
        FolderList(t->folder, DeleteLeftovers, t->folder);
        // The folders first: the journal is what would remove them.
        if (!left->code) {
            TransactionRemoveFolders(t);
            JournalDelete(journalPath);
        }
    }
    // The journal stays, and tells the next try what is still to do.
    if (left->code) outcome = RECOVERY_LEFT;
    TransactionRelease(t);
    MemFree(t);
    return outcome;
}

RecoveryOutcome RecoverProductJournals(const WideChar* journalFolder, const WideChar* folder, const char* productCode,
                                       JournalCommit* commit, RecoveryLeft* left, WideChar* journalPath) {
    left->code = 0;
    left->leftovers = false;
    for (uint32_t number = 0; number < kJournalNumbers; ++number) {
        if (!JournalPath(journalFolder, productCode, folder, journalPath, number)) break;
        if (!FileOrFolderExists(journalPath)) continue;
        RecoveryOutcome outcome = RecoverJournal(journalPath, folder, productCode, commit, left);
        if (outcome != RECOVERY_NONE && outcome != RECOVERY_TIDIED) return outcome;
    }
    return RECOVERY_NONE;
}

bool ProductJournalLeft(const WideChar* journalFolder, const WideChar* folder, const char* productCode) {
    for (uint32_t number = 0; number < kJournalNumbers; ++number) {
        WideChar path[PATH_CAPACITY];
        if (JournalPath(journalFolder, productCode, folder, path, number) && FileOrFolderExists(path)) return true;
    }
    return false;
}

namespace {

struct FolderJournals {
    const WideChar* journalFolder;
    const WideChar* folder;
    RecoveryLeft* left;
    void (*committed)(const WideChar* folder, const JournalCommit* facts);
    WideChar suffix[24];
};

void RecoverListed(void* self, const WideChar* name, uint32_t attributes) {
    FolderJournals* found = static_cast<FolderJournals*>(self);
    if ((attributes & FILE_ATTRIBUTES_FOLDER) || !IsFolderJournal(name, found->suffix)) return;
    WideChar path[PATH_CAPACITY];
    SetBounded(found->journalFolder, path, PATH_CAPACITY);
    if (AppendPathComponent(name, path, PATH_CAPACITY) != APPEND_OK) return;
    RecoveryLeft left;
    JournalCommit commit = {};
    RecoveryOutcome outcome = RecoverJournal(path, found->folder, nullptr, &commit, &left);
    if (outcome == RECOVERY_ROLLED_FORWARD) {
        if (found->committed) found->committed(found->folder, &commit);
        JournalFinished(path, left.leftovers);
    }
    if (outcome == RECOVERY_LEFT && !found->left->code) *found->left = left;
}

}  // namespace

bool RecoverFolderJournals(const WideChar* journalFolder, const WideChar* folder, RecoveryLeft* left,
                           void (*committed)(const WideChar* folder, const JournalCommit* facts)) {
    left->code = 0;
    FolderJournals found = {journalFolder, folder, left, committed, {}};
    FolderSuffix(folder, found.suffix);
    FolderList(journalFolder, RecoverListed, &found);
    return !left->code;
}
