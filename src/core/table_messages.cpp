/*
 * Shows a message box whose text comes from the active string table, cut to 509 characters, with
 * optional extra text after a blank line in a 2048-character buffer; a missing id returns 2
 * without showing a box.
 */
#include "core/table_messages.h"

#include "core/installer_state.h"
#include "core/string_tables.h"
#include "support/bounded_text.h"
#include "support/files_messages.h"

int ShowTableMessage(HWND owner, int stringId, const wchar_t* captionPath, UINT style, const wchar_t* more) {
    wchar_t text[2048];
    LookupString(gInstallerState->strings, stringId, text, 510);
    if (!text[0]) return 2;
    if (more && more[0]) {
        AppendBounded(L"\r\n\r\n", text, 2048);
        AppendBounded(more, text, 2048);
    }
    return ShowMessage(owner, text, captionPath, style);
}
