/*
 * Keeps one setup-file buffer alive across inputs and gives each input fresh files in memory.
 * FuzzSetupBytes takes the buffer back and zeroes only bytes an earlier input dirtied;
 * FuzzStoreSetup moves it into the files in memory and remembers the path; the next ResetFiles,
 * from FuzzFreshFiles or ~FuzzInputFiles, takes it back before MemoryFilesReset drops it. FuzzFail
 * prints and aborts.
 */
#include "fuzz_support.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/memory_files.h"

const char16_t kFuzzFolder[] = u"C:\\fuzz";

namespace {

std::vector<uint8_t> gSetup;
size_t gSetupZeros = 0;    // gSetup's first bytes that are known to be 0
std::u16string gSetupPath;  // where gSetup is stored, while it is

void TakeBackSetup() {
    if (gSetupPath.empty()) return;
    gSetup = MemoryFileTake(gSetupPath.c_str());
    gSetupPath.clear();
    // A buffer that came back shorter than the zero prefix no longer vouches for any zeros, so the
    // count starts over.
    if (gSetup.size() < gSetupZeros) gSetupZeros = 0;
}

void ResetFiles() {
    if (MemoryFilesOpenHandles() != 0) FuzzFail("%u files were left open", MemoryFilesOpenHandles());
    TakeBackSetup();
    MemoryFilesReset();
}

}  // namespace

std::vector<uint8_t>& FuzzSetupBytes(size_t zeros) {
    TakeBackSetup();
    size_t old = gSetup.size();
    gSetup.resize(zeros);  // what it grows by is zeros already
    // Only the first min(old, zeros) bytes can hold old data, and of those the ones from
    // gSetupZeros on are cleared: old 200, zeros 90, gSetupZeros 0 clears bytes 0 to 89.
    size_t dirty = std::min(old, zeros);
    if (gSetupZeros < dirty) memset(gSetup.data() + gSetupZeros, 0, dirty - gSetupZeros);
    // What the caller appends, and may change, lies past them.
    gSetupZeros = zeros;
    return gSetup;
}

bool FuzzStoreSetup(const char16_t* path) {
    gSetupPath = path;
    return MemoryFileStore(path, std::move(gSetup));
}

void FuzzFreshFiles() {
    ResetFiles();
    if (!MemoryFolderCreate(kFuzzFolder)) FuzzFail("cannot make the folder in memory");
}

FuzzInputFiles::~FuzzInputFiles() { ResetFiles(); }

bool FuzzLoad(const std::u16string& path, std::vector<uint8_t>* bytes) {
    MemoryFile file;
    if (!MemoryFileLoad(path.c_str(), &file)) return false;
    *bytes = std::move(file.data);
    return true;
}

void FuzzFail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("fuzz check failed: ", stderr);
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
    va_end(args);
    abort();
}
