// Letter case as Windows ignores it in file names: it compares names through
// an upper-case table. This is the table's part for the scripts the
// project's names can come from (Latin, Greek and Cyrillic), shared by
// whatever must know two names for one file: the files in memory, the
// install's transaction.
#pragma once

// The upper-case form of one UTF-16 unit, as a name compares.
char16_t FoldNameCase(char16_t c);
