// The install's journal: what a later start needs to finish or undo an
// install that was cut short (a kill, a crash, a power cut), so that the
// folder holds the old version or the new one, whole.
//
// The setup runs as an administrator, often into a folder that every
// account can write, so the journal is never kept there: it lives in a
// folder of the setup's own where only administrators and the system write
// (the caller makes and checks it), as "CODE-XXXXXXXX.journal": the
// product's code and a hash of the destination, so that it is found by
// either ("CODE-XXXXXXXX.N.journal" when that name is taken by an earlier
// install's journal that still waits to delete its leftovers). The installer keeps a pointer to the destination under the
// machine's part of the registry.
//
// It is a run of records, each a type byte, a 32-bit length, the payload
// and a 32-bit checksum. A record cut short at the end is a write that a
// kill or a power cut interrupted, and ends it; anything else out of shape
// makes the whole journal suspect, and it is set aside unread:
//   'P'  the plan, written and flushed before the first file: the folder,
//        the product's code, the folders the install made, and every name
//        it touches (its flags, side number, spelling, the old file's
//        spelling, and where an old file is moved);
//   'F'  one more name, met only during the pass, flushed before its file;
//   'C'  the commit: written and flushed once every written file has
//        reached the disk, before the first rename; with what follows the
//        files (the product's names, its uninstaller and main program, the
//        shortcuts asked for);
//   'A'  the commit given up (Cancel after a rename failed): undo it;
//   'S'  side folder G made and held by the install, flushed before
//        anything goes into it: a recovery uses no other folder there;
//   'D'  done: the new version is whole and what follows the files was
//        done; only old versions that could not be deleted yet (a running
//        program had one mapped) are left, at their side names.
// The journal goes once everything that follows the commit is done and
// nothing of the old version is left.
#pragma once

#include <stdint.h>

#include "core/installer_state.h"
#include "passes/install_transaction.h"

// What the commit record keeps for the steps after the files.
enum : uint8_t {
    JOURNAL_PROGRAM_GROUP = 1,
    JOURNAL_DESKTOP_SHORTCUT = 2,
    JOURNAL_QUICK_LAUNCH_SHORTCUT = 4,
};

struct JournalCommit {
    char productCode[PRODUCT_CODE_CAPACITY];
    char productName[PRODUCT_NAME_CAPACITY];
    WideChar uninstaller[32];
    WideChar mainProgram[32];
    uint8_t shortcuts;  // JOURNAL_* bits
    char productVersion[PRODUCT_VERSION_CAPACITY];
    uint32_t installedKiB;  // the size of the files the install wrote
};

// The path of a product's journal for a destination, in the journal folder
// (the number N of a name "CODE-XXXXXXXX.N.journal", or 0); false when it
// does not fit.
bool JournalPath(const WideChar* journalFolder, const char* productCode, const WideChar* destination, WideChar* path,
                 uint32_t number = 0);

// Writes the plan, at transaction->journalPath, a file made new (or at the
// next free number, when an earlier journal that waits on its leftovers has
// the name): every name the transaction touches so far; the journal stays
// open in the transaction for what follows.
int32_t JournalWritePlan(InstallTransaction* transaction, const char* productCode);
// Appends a name met after the plan was written (TX_JOURNALED not set), or
// changed since; flushed unless it is the proof of a file made (TX_CREATED).
int32_t JournalWriteFile(InstallTransaction* transaction, const TransactionFile* file, bool flush);
// That the install made side folder G, flushed, before anything goes into it.
int32_t JournalWriteSide(InstallTransaction* transaction, uint32_t group);
// Appends every name planned since the journal was written, with one flush.
int32_t JournalWritePending(InstallTransaction* transaction);
// Appends the commit record, flushed; the files it speaks of must be on the disk.
int32_t JournalWriteCommit(InstallTransaction* transaction, const JournalCommit* commit);
// Appends the record that gives the commit up, before a rollback after it;
// when it cannot be written, the journal still says "commit", and the
// commit must be finished rather than undone.
int32_t JournalWriteAbort(InstallTransaction* transaction);
// Closes the journal and deletes it.
void JournalRemove(InstallTransaction* transaction);
// Once everything after the commit is done: the journal goes or, when old
// versions were left (leftovers), gets the record that says so, for the
// next start to delete them and do nothing else.
void JournalFinished(const WideChar* journalPath, bool leftovers);

enum RecoveryOutcome {
    RECOVERY_NONE,             // no journal, or nothing it asks for
    RECOVERY_ROLLED_BACK,      // the old version is back; the journal is gone
    RECOVERY_ROLLED_FORWARD,   // the new version is in place; the journal stays until the caller
                               // has done what follows the files (JournalDelete)
    RECOVERY_SET_ASIDE,        // the journal is not one the setup wrote for the folder: nothing
                               // was done from it, and it is renamed to end in ".bad"
    RECOVERY_LEFT,             // a step could not be taken (a file another program holds, a
                               // journal that cannot be read): the rest is done, the journal
                               // stays, and the next try goes on from there
    RECOVERY_TIDIED,           // a finished install's leftovers (old versions) deleted, as far as
                               // they can be now; nothing else done, nothing to tell; the
                               // journal goes once none is left
};

// The first step a recovery could not take: the Windows code and its file.
// And whether a roll forward left old versions that cannot be deleted now:
// then the journal stays (JournalFinished), for the next start.
struct RecoveryLeft {
    int32_t code;
    WideChar path[PATH_CAPACITY];
    bool leftovers;
};

// Reads a journal and undoes or finishes the install it tells of, whatever
// of it had happened: each step is judged by what the folder holds, so
// recovery can itself be cut short and run again. The journal is data from
// outside until it proves to be the setup's own for this folder: its plan
// must name `folder` and, unless productCode is null, that product; the
// journal must have the name those two give it; and every name in it must
// pass the name rule as a bare name in the folder. With a commit record,
// *commit gets what it recorded (a roll forward that is left has its files
// still to finish, and nothing after them may be done yet).
RecoveryOutcome RecoverJournal(const WideChar* journalPath, const WideChar* folder, const char* productCode,
                               JournalCommit* commit, RecoveryLeft* left);
// What a start does for a product whose pointer names `folder`: every
// journal of the product for the folder, numbered or not, in turn, until one
// whose outcome is to be told (and done after, for a roll forward: its path
// in journalPath); a finished install's leftovers are tidied silently on
// the way. RECOVERY_NONE when nothing is to be told.
RecoveryOutcome RecoverProductJournals(const WideChar* journalFolder, const WideChar* folder, const char* productCode,
                                       JournalCommit* commit, RecoveryLeft* left, WideChar* journalPath);
// Whether a journal of the product for the folder is still there (its
// pointer stays while one is).
bool ProductJournalLeft(const WideChar* journalFolder, const WideChar* folder, const char* productCode);
// Finishes or undoes every journal in the journal folder whose install
// went into `folder`, of whichever product. A roll forward's journal is
// finished (JournalFinished) once `committed` (when given) has done what
// follows its files. Leftovers that cannot go yet stop nothing.
// False when one is left: *left says what stopped it.
bool RecoverFolderJournals(const WideChar* journalFolder, const WideChar* folder, RecoveryLeft* left,
                           void (*committed)(const WideChar* folder, const JournalCommit* facts) = nullptr);
// Deletes a journal (after a roll forward is complete).
void JournalDelete(const WideChar* journalPath);
