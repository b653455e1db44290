// A message box with a text of the active string table.
#pragma once

#include <windows.h>

// ShowMessage with the text of stringId (at most 509 characters), and more
// (may be null) after a blank line; 2 without a box when the active table
// lacks the id.
int ShowTableMessage(HWND owner, int stringId, const wchar_t* captionPath, UINT style, const wchar_t* more = nullptr);
