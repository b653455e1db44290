// A package's language files: "<stem>_<code>.LNG" with its help file
// "<stem>_<code>.CHM", where the stem is the same for every language of the
// package and the code has two letters ("Tool_DE.LNG"). The scan takes the
// stem from the first .LNG it meets; the filter, the presets of an update
// and the clean-up of unchecked languages all name and judge files by it.
//
// A stem is kept whole, however long: a name cut in one place and whole in
// another would make a file look like no language file (installed whatever
// is checked) or name a file that is not there (a language taken for
// missing, and deleted).
#pragma once

#include "platform/platform.h"
#include "support/language_code.h"

// The stem of a language file's name: the name without its last seven
// characters ("_DE.LNG"); a name of seven characters or fewer is kept as it
// is. The stem's buffer holds a whole name (NAME_CAPACITY).
void LanguageFileStem(const WideChar* fileName, WideChar* stem, int capacity);

// Whether a file name is a language file of the package, and its code: the
// stem's length of characters, an underscore, one to four characters up to
// the first dot (or the end). Only the underscore's position is compared,
// not the stem's letters, so that a package's extra files named like its
// language files ("Tool_DE.TXT") follow their language too.
bool LanguageOfFile(const WideChar* fileName, const WideChar* stem, LanguageCode* code);

// folder\<stem>_<code><suffix> ("C:\Tool\Tool_DE.LNG"). False, with an empty
// output, when the path does not fit: a cut path names another file.
bool LanguageFilePath(const WideChar* folder, const WideChar* stem, LanguageCode code, const char* suffix,
                      WideChar* output, int capacity);

// Deletes an unchecked language's files that an earlier install left in the
// folder: <stem>_<code>.LNG and <stem>_<code>.CHM, in any letter case (the
// file system's). Other files, another product's language files among them,
// stay. Failures are ignored: what cannot be deleted stays as it was.
void DeleteLanguageFiles(const WideChar* folder, const WideChar* stem, LanguageCode code);
