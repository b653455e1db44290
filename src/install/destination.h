// The destination folder: the one to propose (remembered per user and
// product, else the programs folder and the product's name), and its
// remembering after a successful installation.
#pragma once

#include <windows.h>

// The folder remembered for the product code (empty code: none); false and
// an empty buffer when there is none.
bool GetRememberedDestination(const char* productCode, wchar_t* buffer, int capacity);
// The programs folder with the product's name appended.
void GetProgramsDestination(const char* productName, wchar_t* buffer, int capacity);
// The remembered folder, else the programs folder's, for the installer state.
void GetDefaultDestination(wchar_t* buffer, int capacity);
void RememberDestination(const char* productCode, const wchar_t* destinationFolder);
// Whether a folder (a full path) is one that the system owns as a whole: a
// drive's root, one of the Program Files folders or the Windows folder,
// compared as Windows compares names, short names made long.
bool IsSystemFolder(const wchar_t* folder);

// What a folder, or a link on the way to one, is as a name in its parent
// (never what a link there leads to): read into `owned`, judged by the
// trust rule. With `whole`, the owner and the access list; else the owner.
// False when it cannot be read.
bool IsTrustedName(const wchar_t* path, bool whole, DWORD* attributes);
// Holds the deepest folder of the destination (a full path) that exists,
// itself and no link, at its name (FolderHold): while it is held no one
// can rename it or, on Windows, any folder above it, so what OK checked
// stays what the install acts on. *length: the part of the path that names
// it, which the install takes for all that was there at OK (0 for a file
// in the way, which the install's own step reports). Null, and nothing
// held, for a drive's or a share's root and for a file; NO_FILE when it
// cannot be held (a link, or another program's handle without delete
// sharing), with its path in `unsafe`.
void* HoldDestination(const wchar_t* folder, int* length, wchar_t* unsafe);
// The first link or junction on the way to the folder (a full path) that
// an account other than the administrators, the system or this one made,
// into link; false when there is none. Such a link decides where an
// elevated install writes.
bool FindUntrustedLink(const wchar_t* folder, wchar_t* link);
