/*
 * Moves PSAPI.DLL in the destination folder aside as NVPSAPI.DLL, building both paths from one
 * folder prefix.
 */
#include "install/cleanup.h"

#include <windows.h>

#include "support/bounded_text.h"

void RenameOldPsapi(const wchar_t* destinationFolder) {
    wchar_t oldPath[1024], newPath[1024];
    SetBounded(destinationFolder, oldPath, 1024);
    AppendSeparator(oldPath, 1024);
    CopyBounded(oldPath, newPath, 1024);
    AppendNarrow("PSAPI.DLL", oldPath, 1024);
    AppendNarrow("NV", newPath, 1024);
    AppendNarrow("PSAPI.DLL", newPath, 1024);
    // The result is ignored; MoveFileW fails when NVPSAPI.DLL already exists.
    MoveFileW(oldPath, newPath);
}
