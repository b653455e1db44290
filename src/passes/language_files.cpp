/*
 * Builds and reads the names of a package's language files from one stem: the stem is cut from a
 * .LNG name, a file name is matched by the stem's length and an underscore, and paths are built
 * from folder, stem, code and suffix. Deleting a language builds its .LNG and .CHM paths this way
 * and skips any path that does not fit.
 */
#include "passes/language_files.h"

#include "support/bounded_text.h"

void LanguageFileStem(const WideChar* fileName, WideChar* stem, int capacity) {
    CopyBounded(fileName, stem, capacity);
    int length = WideLength(stem);
    // "Tool_DE.LNG" has length 11, so index 4 ends the string and the stem is "Tool".
    if (length > 7) stem[length - 7] = 0;  // "_DE.LNG"
}

bool LanguageOfFile(const WideChar* fileName, const WideChar* stem, LanguageCode* code) {
    int base = WideLength(stem);
    if (WideLength(fileName) <= base || fileName[base] != '_') return false;
    WideChar codeText[8];
    int n = 0;
    for (const WideChar* c = fileName + base + 1; *c && *c != '.'; ++c) {
        // At most four characters are copied, so codeText and the five-byte narrow buffer always
        // hold the code and its terminator.
        if (n == 4) return false;  // five or more characters: no language code
        codeText[n++] = *c;
    }
    codeText[n] = 0;
    char narrow[5];
    ToNarrow(codeText, narrow, sizeof narrow);
    *code = PackLanguageCode(narrow, NarrowLength(narrow));
    return true;
}

bool LanguageFilePath(const WideChar* folder, const WideChar* stem, LanguageCode code, const char* suffix,
                      WideChar* output, int capacity) {
    char letters[5];
    LanguageCodeText(code, letters);
    output[0] = 0;
    AppendBounded(folder, output, capacity);
    AppendSeparator(output, capacity);
    AppendBounded(stem, output, capacity);
    AppendNarrow("_", output, capacity);
    AppendNarrow(letters, output, capacity);
    AppendNarrow(suffix, output, capacity);
    // A buffer filled to its last element may have cut the path.
    if (WideLength(output) >= capacity - 1) {
        output[0] = 0;
        return false;
    }
    return true;
}

void DeleteLanguageFiles(const WideChar* folder, const WideChar* stem, LanguageCode code) {
    static const char* const kSuffixes[] = {".LNG", ".CHM"};
    for (const char* suffix : kSuffixes) {
        WideChar path[PATH_CAPACITY];
        if (LanguageFilePath(folder, stem, code, suffix, path, PATH_CAPACITY)) DeleteFileAt(path);
    }
}
