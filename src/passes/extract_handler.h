// The extract pass's entry handler: which entries are installed, and where.
// Entries outside the chosen platform folder, language files of unchecked
// languages and names that break the name rule are dropped; every installed
// file lands directly in the destination folder under its file name, and
// replaces an older file of that name once it is whole.
#pragma once

#include <stdint.h>

#include "core/installer_state.h"
#include "passes/install_transaction.h"
#include "passes/language_files.h"
#include "platform/platform.h"
#include "support/language_code.h"

// Windows' limit for a path, its terminator included.
constexpr int WINDOWS_PATH_LIMIT = 260;

// One language of the dialog's list and its check, as it stood on OK.
struct LanguageChoice {
    LanguageCode code;
    bool checked;
};

// What the handler shows while it works, so that the filter runs the same
// against the real dialog and in tests.
struct ExtractView {
    void (*ShowStatus)(void* dialog, const WideChar* path);
};

struct InstallContext {
    void* dialog;                       // the setup dialog (an HWND), for the view
    WideChar destinationFolder[1024];
    WideChar mainProgram[32];           // from the header, else the first N*.exe installed
    WideChar uninstaller[32];           // UnInst.exe as spelled in the archive
    WideChar platformFolder[4];         // "64", "32" or empty: no platform filter
    WideChar languageFileBase[LANGUAGE_FILE_BASE_CAPACITY];  // the language files' stem, as the scan found it
    const LanguageChoice* languages;    // the language list's items; none without a list
    int languageCount;
    const ExtractView* view;
    // The install's transaction, which says where each file is written
    // while the old version stays; null writes straight into the folder.
    InstallTransaction* transaction;
    // The first failure of the filter: a destination path that does not fit
    // (ERROR_FILENAME_EXCED_RANGE; with a transaction, also one that Windows
    // would refuse), or the transaction's code for a file it
    // cannot take (its file in transaction->failedPath). That entry and every
    // later one are dropped, never written, and the pass that runs the filter
    // fails with the code.
    int32_t error;
    uint32_t entryNumber;  // the entries offered in this pass, from 1
    uint32_t failedEntry;  // the entry that failed
    uint32_t skipBelow;    // entries before this number are done already: a pass run again skips them
};

// 1 when the language is checked, 0 when unchecked, -1 when the list does not hold it.
int LanguageCheck(const InstallContext* context, LanguageCode code);

// Whether the filter of one context could write or clean up other files
// than that of another in the same folder: another platform folder,
// another language file stem, or a language that one leaves out and the
// other does not. An install started before the whole package was known
// is compared so with one made from the whole of it.
bool FilterDecisionsDiffer(const InstallContext* one, const InstallContext* other);

// The EntryHandler of the extract pass; userData is the InstallContext.
int32_t OnExtractEntry(WideChar* pathBuffer, const uint8_t* preview, uint32_t size, void* userData);
// What became of the entry's file under its name (PassOptions::Output): the
// transaction's proof of what the install made, and its answer whether a
// name that is taken may be made anew.
bool OnExtractOutput(void* userData, int event, FileHandle made);
