// Thin Windows wrappers: a path test, full paths, zeroed memory, folder
// trees, a message box with a given text and one with the system's text for
// an error code.
#pragma once

#include <windows.h>

// 0 when a file or folder exists at the path, -1 otherwise.
int PathExists(const wchar_t* path);
// Replaces the path (a 1024-character buffer) by its full form; unchanged on failure.
void ToFullPath(wchar_t* path);
void* AllocZeroed(size_t size);
void FreeAndNull(void** pointerVariable);
// Creates a folder and its missing parents. 0 when the folder is there
// afterwards (an existing one included); else the Windows error of the
// folder that could not be made: ERROR_DIRECTORY when a file has its name,
// ERROR_PATH_NOT_FOUND when the walk up reaches a missing drive's root
// (3 characters or fewer), or the system's own code.
int CreateDirectoryTree(const wchar_t* path);

// A modal message box captioned with the file-name part of captionPath;
// 2 without a box when the text is empty.
int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* captionPath, UINT style);
void FormatSystemMessage(DWORD code, wchar_t* buffer, unsigned capacity);
// An error box with the system's text for code (0: the thread's last error).
int ShowSystemError(HWND owner, DWORD code, const wchar_t* captionPath);
