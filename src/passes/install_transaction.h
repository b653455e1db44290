// What an install changes in its destination folder, as one transaction: at
// the end the folder holds the new version whole or, after a failure, a
// Cancel or anything else that rolls it back, exactly what it held before:
// the same names, bytes, times and attributes, and no file of the install's.
//
// While the pass writes, nothing that was there is touched:
//   - a file the folder lacks is written under its own name;
//   - a file that replaces one is written as ~nvsetupN.new, in a folder of
//     the setup's own inside the destination (~nvsetupG.dir, G = N / 64 % 64),
//     which the install makes new and holds open so that no one can move it
//     or put a link in its place;
//   - what the install removes (an unchecked language's files) and what it
//     moves aside (an old PSAPI.DLL, to NVPSAPI.DLL) is only noted.
// The commit then renames each old file to ~nvsetupN.old beside its new one
// (or to the name it is moved to), and then each new one into its place.
// Once every rename is done the install is committed, and the old files and
// their folders are deleted (TransactionFinish):
// their read-only attribute cleared first; one that a running program
// holds stays, in the journal, for the next start. Until then a rollback undoes whatever
// was done, in reverse: the old files get their names back (as the disk
// spelled them), the new files and side files go, and the folders that the
// install made are removed.
//
// Files are known by their names without letter case, as Windows knows
// them: a name that the package holds twice is one file, whose original is
// set aside once.
//
// Every step works on the platform layer only, so the transaction runs the
// same on Windows, natively and on the files in memory. A failed step
// returns its Windows error code and leaves the file it concerned in
// `failedPath`; ERROR_SHARING_VIOLATION (32) means another program holds
// the file. The transaction can go on after a failed step (Retry), or be
// rolled back (Cancel).
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "support/bounded_text.h"

enum : uint8_t {
    TX_EXISTED = 1,    // the name was in the folder when the install began
    TX_WRITTEN = 2,    // the install writes a new version
    TX_REMOVED = 4,    // the old version goes and nothing takes its place
    TX_MOVED = 8,      // the old version is moved to `moveTo` rather than deleted
    TX_READ_ONLY = 16, // the old version is read-only
    TX_FOLDER = 32,    // a folder has the name
    TX_JOURNALED = 64, // its record is in the journal
    TX_CREATED = 128,  // a new name whose file this install made, new (the journal's proof of it)
    TX_TOUCHED = TX_WRITTEN | TX_REMOVED | TX_MOVED,
};

// How far the commit has come with a file.
enum : uint8_t {
    TX_PLANNED,     // nothing done
    TX_OLD_ASIDE,   // the old version renamed to its side name (or moved)
    TX_NEW_PLACED,  // the new version renamed into place
    TX_FINISHED,    // the old version deleted, or left where it was moved
};

// One name of the folder: each that was there when the install began (the
// folder is read once, for names, spellings and attributes, rather than
// asked about file by file), and each that the install writes.
struct TransactionFile {
    uint32_t name;    // offset in `names`: the name as the package spells it
    uint32_t stored;  // offset: the old version's name as the disk spells it
    uint32_t moveTo;  // offset: where the old version is moved (TX_MOVED)
    uint32_t number;  // N of its side names ~nvsetupN.new and ~nvsetupN.old, with TX_SIDE_FOLDER
    uint8_t flags;
    uint8_t step;
    // The identity of the file the record is about, taken before the journal
    // holds it: an existing name's old version (a recovery moves back, from
    // its side name, that file and no other), or the file the install made
    // at a new name (the only one a rollback deletes there).
    bool identityKnown;
    FileIdentity identity;
    // The new version's identity, for an existing name it replaces: the file
    // the install made at its side name, which the commit places at the name.
    // A recovery tells by it a placed new version from a file that someone
    // put at the side name since.
    bool placedKnown;
    FileIdentity placed;
};

constexpr int TRANSACTION_MAX_CREATED_FOLDERS = 64;

// Creating a name, or renaming a file to one, that a folder does not hold
// makes the file system compare it with every name there (Wine reads the
// whole folder): in a destination of thousands of files, side names beside
// them made an upgrade's every step slow. A side number with this bit has
// its names in the folder ~nvsetupG.dir, G = number / TX_SIDE_FOLDER_FILES %
// TX_SIDE_FOLDERS; one without it, from a journal of an earlier setup, in
// the destination.
constexpr uint32_t TX_SIDE_FOLDER = 0x80000000u;
constexpr uint32_t TX_SIDE_FOLDER_FILES = 64;
constexpr uint32_t TX_SIDE_FOLDERS = 64;

struct InstallTransaction {
    WideChar folder[PATH_CAPACITY];  // the destination, without a separator at its end
    TransactionFile* files;
    uint32_t count, capacity;
    WideChar* names;  // every name the records point to, each terminated
    uint32_t namesUsed, namesCapacity;
    uint32_t* slots;  // an open-addressed table of record numbers + 1, by folded name
    uint32_t slotCount;
    uint32_t nextNumber;
    uint32_t mover;  // the old file planned to move (TX_MOVED; one at the most), + 1: a write may take its new name
    // The folders the install made, outermost first, as lengths of `folder`,
    // each held from its making (null: not made yet, or from a journal).
    int created[TRANSACTION_MAX_CREATED_FOLDERS];
    FileHandle createdHolds[TRANSACTION_MAX_CREATED_FOLDERS];
    int createdCount;
    // The deepest folder of the destination that was there when OK checked
    // it, held since then by the caller (null: none lent, or a root), and
    // the length of `folder` that names it (0: not known): the folders
    // planned are made below it; one below it that is there by now, or a
    // held folder that is another than it by then, stops the install.
    FileHandle held;
    int heldLength;
    bool listed;  // the folder's names are known
    bool committed;
    // Rebuilt from a journal: what the commit did is judged from the folder,
    // with the files' identities. A live transaction knows its steps.
    bool recovering;
    bool commitRecorded;  // the journal holds the commit record (its renames may have begun)
    FileHandle journal;  // open from the plan to the commit record (install_journal.h)
    uint32_t journalEnd;  // the journal's bytes that its whole writes left
    int32_t journalBroken;  // a write failed and could not be cut off again: the code, and no more writes
    WideChar journalPath[PATH_CAPACITY];  // set by the caller, in a folder of the setup's own
    // Called for a name first touched (or changed) once the journal is open,
    // so that it is in the journal before its file is written, flushed; and
    // unflushed once the install has made a new name's file. May be null.
    int32_t (*Journal)(InstallTransaction* transaction, const TransactionFile* file, bool flush);
    // Called once the install has made side folder G new and holds it,
    // before anything goes into it: a recovery takes a folder at that name
    // for the install's only when its journal says so. May be null.
    int32_t (*JournalSide)(InstallTransaction* transaction, uint32_t group);
    uint32_t writing;  // the record planned last for writing, + 1
    // The volume of the folder of the name `volumeName` (a names offset; 0,
    // the empty name, is the destination itself), for its neighbours.
    bool volumeKnown;
    uint32_t volume, volumeName;
    // The side folders made and held, by G; null where none is.
    FileHandle sides[TX_SIDE_FOLDERS];
    // From a journal: bit G, the install made side folder G.
    uint64_t sidesMade;
    WideChar failedPath[PATH_CAPACITY];
};

// Readies a transaction for the folder (a full path); false when memory runs out.
bool TransactionStart(InstallTransaction* transaction, const WideChar* folder);
void TransactionRelease(InstallTransaction* transaction);

// Notes the destination folder and its parents that are missing, to be made
// once the journal lists them: a kill after a folder is made then always
// leaves a journal that removes it. 0, or ERROR_DIRECTORY when a file has
// the name of one; with a held folder, ERROR_ACCESS_DENIED when what has
// its name is no longer that folder, or a folder above it is missing.
int32_t TransactionPlanFolders(InstallTransaction* transaction);
// Makes the folders noted, outermost first, each made new and held until
// the end. 0 when each is there; else the system's code: ERROR_DIRECTORY
// when a file has taken the name of one, ERROR_ALREADY_EXISTS when someone
// else made a folder at its name (it is not the install's; a Retry of this
// install finds the one it made, which it holds).
int32_t TransactionMakeFolders(InstallTransaction* transaction);

// The install is about to write the file `name` (a file name) in the
// folder: where to write it (its own name, or its side name when it
// replaces a file), into path. A file that another program holds is found
// at the commit, whose rename of it fails: 32.
int32_t TransactionPlanWrite(InstallTransaction* transaction, const WideChar* name, WideChar* path, int capacity);

// What the reader tells of the file last planned for writing (OutputEvent,
// payload/archive_reader.h): made new under its own name, before any byte
// of it (made: its handle; from now on it is the install's, and a rollback
// deletes it), or deleted again (no longer). A name that is taken is made
// way for only when the install's own file has it (a side name of the
// setup's, or a new name's file that its proof names), which goes; a file
// that someone else put at a new name is never written over.
bool TransactionOutput(InstallTransaction* transaction, int event, FileHandle made);

// The install removes the file `name`, if it is there and not written by
// the install: gone with the commit.
int32_t TransactionPlanRemove(InstallTransaction* transaction, const WideChar* name);

// The install moves the file `name`, if it is there and nothing has the
// name moveTo, to moveTo at the commit (an old PSAPI.DLL to NVPSAPI.DLL);
// the package may then bring a new one of the first name. One file at the
// most; should the package bring one of the name moveTo, the old file goes
// like any replaced one.
int32_t TransactionPlanMove(InstallTransaction* transaction, const WideChar* name, const WideChar* moveTo);

// Puts every new file in place, the old ones aside. 0 when committed; else
// the code of the rename that failed, and it can be called again to go on
// from there.
int32_t TransactionCommit(InstallTransaction* transaction);
// After the commit: deletes the old versions and the side folders. Nothing
// depends on it any more, so it may run while the user reads that the
// install succeeded. False when some stay (an old version that a running
// program has mapped can be renamed but not deleted): the journal keeps
// them for the next start, never a restart of the system by path.
bool TransactionFinish(InstallTransaction* transaction);
// The same from a journal that says the install was finished: each old
// version that is still at its side name, and that very file alone, goes,
// and then the side folders. False when some stay.
bool TransactionTidy(InstallTransaction* transaction);

// Gives the folder back as it was, from wherever the transaction stands
// short of committed. What cannot be undone (a file someone else holds) is
// left and the rest still undone. In two halves, for a journal to go
// between them: the files, then the folders the install made.
void TransactionRollback(InstallTransaction* transaction);
// The files' half of a rollback (of a recovery: the records whose step
// says the commit may have renamed them): 0 when every old version is back under
// its name and no new file is left; else the first failure's code, its
// file in failedPath (the rest is undone all the same).
int32_t TransactionUndoFiles(InstallTransaction* transaction);
void TransactionRemoveFolders(InstallTransaction* transaction);
// A recovery's hold on the side folders of a journal's records, before it
// moves a file: each one found a folder and no link, or made anew. 0, or
// the code of the first that is neither, in failedPath (nothing is moved).
int32_t TransactionHoldSides(InstallTransaction* transaction);
// Whether a record's side names may be used: a recovery holds no side folder
// that its journal does not say the install made.
bool TransactionSideHeld(const InstallTransaction* transaction, const TransactionFile* file);
// Removes the side folders, once empty; false when one is not (an old
// version that a running program holds).
bool TransactionRemoveSides(InstallTransaction* transaction);
// The name a record's file has in the folder (its own, a side name, or
// where an old version is moved), into path; false when it does not fit.
bool TransactionSidePath(const InstallTransaction* transaction, const TransactionFile* file, const char* extension,
                         WideChar* path);
bool TransactionAsidePath(const InstallTransaction* transaction, const TransactionFile* file, WideChar* path);
bool TransactionNamePath(const InstallTransaction* transaction, uint32_t name, WideChar* path);
// The identity of the file at path or, when made is open, of that one; name
// (a names offset) is a name in the same folder. The system is asked for a
// volume once a folder.
bool TransactionIdentify(InstallTransaction* transaction, uint32_t name, const WideChar* path, FileHandle made,
                         FileIdentity* identity);
// A record read back from a journal, added as it was.
TransactionFile* TransactionRecall(InstallTransaction* transaction, const WideChar* name, const WideChar* stored,
                                   const WideChar* moveTo, uint8_t flags, uint32_t number,
                                   const FileIdentity* old = nullptr, const FileIdentity* placed = nullptr);
// Whether the file at path is the one the record knows (its old version, or
// the one the install made): FILE_KNOWN also when the record knows none, as
// in a journal of an earlier setup; FILE_OTHER for a file that someone put at
// the name since, or none there; FILE_UNTOLD when its identity cannot be read
// now (a scanner holds it), which is neither: the step waits.
enum FileKnown { FILE_OTHER, FILE_KNOWN, FILE_UNTOLD };
FileKnown TransactionKnowsFile(const TransactionFile* file, const WideChar* path);
// The same for the new version of an existing name; FILE_OTHER, though, when
// the record knows none.
FileKnown TransactionKnowsPlaced(const TransactionFile* file, const WideChar* path);

// Whether a file of the folder belongs to the install's own bookkeeping
// (~nvsetupN.new, ~nvsetupN.old, ~nvsetupG.dir); for tests and the check
// that none is left.
bool IsTransactionSideName(const WideChar* name);
