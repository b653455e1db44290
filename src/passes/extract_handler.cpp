#include "passes/extract_handler.h"

#include "support/ascii.h"
#include "support/bounded_text.h"
#include "support/name_rule.h"

namespace {

int IndexOf(const WideChar* text, WideChar c) {
    for (int i = 0; text[i]; ++i)
        if (text[i] == c) return i;
    return -1;
}

// Whether the entry lies where the platform's files are: at the root or
// directly in the platform folder. Without a platform folder, anywhere.
bool PassesPlatformFolder(const InstallContext* context, const WideChar* path) {
    if (!context->platformFolder[0] || IndexOf(path, '\\') < 0) return true;
    WideChar folder[PATH_CAPACITY];
    CopyBounded(path, folder, PATH_CAPACITY);
    StripLastComponent(folder);
    return EqualsIgnoringCase(folder, context->platformFolder);
}

// Whether a language file of an unchecked language, judged by its file name
// wherever it stands.
bool IsUncheckedLanguageFile(const InstallContext* context, const WideChar* fileName) {
    LanguageCode code;
    return LanguageOfFile(fileName, context->languageFileBase, &code) && LanguageCheck(context, code) == 0;
}

void NoteProgram(InstallContext* context, const WideChar* fileName) {
    if (EqualsIgnoringCase(fileName, "UnInst.exe")) {
        CopyBounded(fileName, context->uninstaller, 32);
        return;
    }
    int length = WideLength(fileName);
    if (context->mainProgram[0] || length <= 4 || UpperAscii(fileName[0]) != 'N') return;
    if (!EqualsIgnoringCase(fileName + length - 4, ".EXE")) return;
    CopyBounded(fileName, context->mainProgram, 32);
}

}  // namespace

int LanguageCheck(const InstallContext* context, LanguageCode code) {
    for (int i = 0; i < context->languageCount; ++i)
        if (context->languages[i].code == code) return context->languages[i].checked ? 1 : 0;
    return -1;
}

bool FilterDecisionsDiffer(const InstallContext* one, const InstallContext* other) {
    if (!EqualsIgnoringCase(one->platformFolder, other->platformFolder)) return true;
    if (!EqualsIgnoringCase(one->languageFileBase, other->languageFileBase)) return true;
    // A language outside a list is written, as a checked one is.
    const InstallContext* sides[2][2] = {{one, other}, {other, one}};
    for (const auto& side : sides)
        for (int i = 0; i < side[0]->languageCount; ++i) {
            const LanguageChoice& language = side[0]->languages[i];
            if (!language.checked != (LanguageCheck(side[1], language.code) == 0)) return true;
        }
    return false;
}

bool OnExtractOutput(void* userData, int event, FileHandle made) {
    InstallContext* context = static_cast<InstallContext*>(userData);
    return !context->transaction || TransactionOutput(context->transaction, event, made);
}

int32_t OnExtractEntry(WideChar* pathBuffer, const uint8_t* preview, uint32_t, void* userData) {
    if (preview) return 0;
    InstallContext* context = static_cast<InstallContext*>(userData);
    context->entryNumber += 1;
    const WideChar* name = pathBuffer + FileNameOffset(pathBuffer);
    // A name that Windows would not make a plain file of never reaches the
    // disk; the check has refused the package before it came to this.
    if (context->error != 0 || context->entryNumber < context->skipBelow ||
        !PassesPlatformFolder(context, pathBuffer) || IsUncheckedLanguageFile(context, name) ||
        !IsSafeName(name, WideLength(name))) {
        pathBuffer[0] = 0;
        return 0;
    }
    WideChar destination[PATH_CAPACITY];
    int fitted = SetBounded(context->destinationFolder, destination, PATH_CAPACITY);
    if (fitted == APPEND_OK) fitted = AppendPathComponent(name, destination, PATH_CAPACITY);
    int32_t error = fitted == APPEND_OK ? 0 : ERROR_CODE_FILENAME_EXCED_RANGE;
    if (error == 0) NoteProgram(context, name);
    if (error == 0 && context->transaction) {
        error = TransactionPlanWrite(context->transaction, name, pathBuffer, PATH_CAPACITY);
        // OK measured the names it knew; one that only the rest of the
        // package brought is measured here, before it is written.
        if (error == 0 && WideLength(pathBuffer) >= WINDOWS_PATH_LIMIT) {
            CopyBounded(pathBuffer, context->transaction->failedPath, PATH_CAPACITY);
            error = ERROR_CODE_FILENAME_EXCED_RANGE;
        }
    }
    else if (error == 0)
        CopyBounded(destination, pathBuffer, PATH_CAPACITY);
    if (error != 0) {
        context->error = error;
        context->failedEntry = context->entryNumber;
        pathBuffer[0] = 0;
        return 0;
    }
    context->view->ShowStatus(context->dialog, destination);
    return 1;
}
