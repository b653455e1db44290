/*
 * Runs the setup dialog's window procedure and its handlers. WM_INITDIALOG centres the dialog,
 * sets its icon and texts, disables OK, fills the language list and destination, and starts the
 * scan last. Commands, list notifications and timers are dispatched to handlers that record in the
 * session whether the user, rather than the dialog itself, changed the languages, the destination
 * or the options; the session's setting flags tell the two apart. Worker events arrive as
 * WM_PASS_EVENT and go to the install's or the scan's handler by wParam. Cancel and WM_CLOSE share
 * one close path, which defers to the install's question once an install has begun.
 */
#include "dialog/setup_dialog.h"

#include <commctrl.h>
#include <shlobj.h>

#include "core/installer_state.h"
#include "core/string_tables.h"
#include "dialog/destination_presets.h"
#include "dialog/install_flow.h"
#include "dialog/language_list.h"
#include "dialog/scan_updates.h"
#include "dialog/setup_session.h"
#include "support/bounded_text.h"
#include "support/files_messages.h"

// Zero-terminated; each id is both the string looked up for the entry's text and the command that
// comes back through WM_COMMAND into OnCommand.
const short LANGUAGE_MENU_IDS[] = {ID_SELECT_ALL, ID_DESELECT_ALL, ID_INVERT_SELECTION, 0};

namespace {

void OnClose(HWND dialog);

void OnCommand(HWND dialog, int id, int notification) {
    HWND list = GetDlgItem(dialog, ID_LANGUAGE_LIST);
    SetupSession* session = Session();
    switch (id) {
        case ID_OK_BUTTON: OnOk(dialog); break;
        // At once, not after what the worker has posted meanwhile: a Cancel
        // is answered before the install asks to commit.
        case ID_CANCEL_BUTTON: OnClose(dialog); break;
        // The flag is set before the checks change, so what the list does next is kept as the
        // user's choice.
        case ID_SELECT_ALL: session->userChangedLanguages = true; CheckAllLanguages(list); break;
        case ID_DESELECT_ALL: session->userChangedLanguages = true; UncheckAllLanguages(list); break;
        case ID_INVERT_SELECTION: session->userChangedLanguages = true; InvertLanguageChecks(list); break;
        case ID_BROWSE_BUTTON: BrowseForDestination(dialog, ID_DESTINATION_EDIT); break;
        case ID_DESTINATION_EDIT:
            // EN_CHANGE also fires when the dialog fills the edit itself; settingDestination
            // filters those out, so only typing counts.
            if (notification == EN_CHANGE && !session->settingDestination) session->userTypedDestination = true;
            break;
        case ID_PROGRAM_GROUP_BOX:
        case ID_DESKTOP_BOX:
        case ID_QUICK_LAUNCH_BOX:
            // Only clicks count as a change of the options; other notifications from these boxes
            // are ignored.
            if (notification == BN_CLICKED) session->userChangedOptions = true;
            break;
    }
}

// A check box of the language list changed by the user, not by the dialog.
void OnNotify(const NMHDR* header) {
    // Only LVN_ITEMCHANGED from the language list matters here.
    if (header->idFrom != ID_LANGUAGE_LIST || header->code != LVN_ITEMCHANGED) return;
    const NMLISTVIEW* change = reinterpret_cast<const NMLISTVIEW*>(header);
    if (!(change->uChanged & LVIF_STATE)) return;
    // The XOR keeps only the state bits that changed, masked to the state image, which is the
    // check box; a change of selection or focus alone gives 0 and is ignored.
    if (((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) == 0) return;
    if (!Session()->settingLanguages) Session()->userChangedLanguages = true;
}

// Anything not tagged FROM_INSTALL goes to the scan's handler, which also receives the recovery's
// events.
void OnPassEvent(HWND dialog, WPARAM source, PassEvent* event) {
    if (source == FROM_INSTALL)
        OnInstallEvent(dialog, event);
    else
        OnScanEvent(dialog, event);
}

// Cancel, Esc and the close box end the setup, before OK and while the
// product is waited for (nothing is written yet); an install that has begun
// asks first, and rolls back.
void OnClose(HWND dialog) {
    SetupPhase phase = Session()->phase;
    // While finishing, the install's own message is up, so a close is ignored.
    if (phase == PHASE_FINISHING) return;
    if (phase == PHASE_INSTALLING) {
        AskToStop(dialog);
        return;
    }
    // Kill the poll first so no product wait runs during teardown; StopWorker then joins the
    // workers and frees queued events before the dialog ends with 0.
    KillTimer(dialog, TIMER_WAIT_FOR_PRODUCT);
    StopWorker(dialog);
    EndDialog(dialog, 0);
}

void OnTimer(HWND dialog, UINT_PTR timer) {
    // Two independent tests: each timer id reaches only its own handler.
    if (timer == TIMER_SHOW_CHECKING) OnCheckingTimer(dialog);
    if (timer == TIMER_WAIT_FOR_PRODUCT) OnProductWaitTimer(dialog);
}

// Parses a path into an item list of the desktop folder; null when it cannot.
LPITEMIDLIST ParsePath(IShellFolder* desktop, HWND owner, const wchar_t* path) {
    wchar_t name[MAX_PATH];
    // ParseDisplayName takes a writable buffer, so the path is copied, and cut at MAX_PATH.
    CopyBounded(path, name, MAX_PATH);
    LPITEMIDLIST items = nullptr;
    if (FAILED(desktop->ParseDisplayName(owner, nullptr, name, nullptr, &items, nullptr))) return nullptr;
    return items;
}

}  // namespace

void ApplyDialogTexts(HWND dialog, const StringTable* table, const short* idList) {
    if (!table || !idList) return;
    wchar_t text[1024];
    if (idList[0] != 0) {
        // idList[0] names the caption's string (0 leaves the caption as it is); the ids after it
        // are controls whose ids double as string ids, up to a terminating 0.
        LookupString(table, idList[0], text, 1023);
        SetWindowTextW(dialog, text);
    }
    for (const short* id = idList + 1; *id != 0; ++id) {
        LookupString(table, *id, text, 1023);
        SetDlgItemTextW(dialog, *id, text);
    }
}

void CentreOnDesktop(HWND window) {
    RECT desktop, rect;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &rect);
    // Half the spare width and height: a 1920×1080 desktop and a 500×400 dialog give x 710, y 340.
    int x = ((desktop.right - desktop.left) - (rect.right - rect.left)) >> 1;
    int y = ((desktop.bottom - desktop.top) - (rect.bottom - rect.top)) >> 1;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ShowLanguageMenu(HWND dialog) {
    POINT at;
    // Placed at the cursor rather than at the WM_CONTEXTMENU coordinates; without TPM_RETURNCMD
    // the chosen entry reaches the dialog as WM_COMMAND.
    GetCursorPos(&at);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (const short* id = LANGUAGE_MENU_IDS; *id != 0; ++id) {
        wchar_t text[64];
        LookupString(gInstallerState->strings, *id, text, 63);
        // An entry whose string is empty is left out of the menu.
        if (text[0]) AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(*id), text);
    }
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, dialog, nullptr);
    DestroyMenu(menu);
}

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM, LPARAM data) {
    // wParam 0 says lParam is an item list: the start folder made in BrowseForDestination.
    if (message == BFFM_INITIALIZED) SendMessageW(browser, BFFM_SETSELECTIONW, 0, data);
    return 0;
}

void BrowseForDestination(HWND dialog, int editId) {
    wchar_t path[PATH_CAPACITY];
    path[0] = 0;
    GetDlgItemTextW(dialog, editId, path, PATH_CAPACITY);
    BROWSEINFOW browse = {};
    browse.hwndOwner = dialog;
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    IMalloc* allocator = nullptr;
    IShellFolder* desktop = nullptr;
    LPITEMIDLIST start = nullptr;
    // A start folder is looked for only when the edit has text and both the shell allocator and
    // the desktop folder are obtained.
    if (path[0] && SUCCEEDED(SHGetMalloc(&allocator)) && allocator && SUCCEEDED(SHGetDesktopFolder(&desktop)) &&
        desktop) {
        ToFullPath(path);
        start = ParsePath(desktop, dialog, path);
        // A folder that does not exist yet will not parse; its parent is tried once instead.
        if (!start) {
            StripLastComponent(path);
            start = ParsePath(desktop, dialog, path);
        }
        // With no start, the browser opens at its own root and no callback is set.
        if (start) {
            browse.lpfn = BrowseCallback;
            browse.lParam = reinterpret_cast<LPARAM>(start);
        }
        desktop->Release();
    }
    LPITEMIDLIST chosen = SHBrowseForFolderW(&browse);
    // On cancel, or for a choice that is not a file system folder, the edit keeps its text.
    if (chosen && SHGetPathFromIDListW(chosen, path)) SetDlgItemTextW(dialog, editId, path);
    // Item lists go back to the shell's allocator, whichever way they came.
    if (!allocator && FAILED(SHGetMalloc(&allocator))) allocator = nullptr;
    if (allocator) {
        if (chosen) allocator->Free(chosen);
        if (start) allocator->Free(start);
        allocator->Release();
    }
}

void InitSetupDialog(HWND dialog) {
    InstallerState* state = gInstallerState;
    HWND list = GetDlgItem(dialog, ID_LANGUAGE_LIST);
    CentreOnDesktop(dialog);
    SetClassLongPtrW(dialog, GCLP_HICON, reinterpret_cast<LONG_PTR>(state->appIcon));
    ApplyDialogTexts(dialog, state->strings, DIALOG_TEXT_IDS);
    // OK waits for the check; the dialog shows at once.
    EnableWindow(GetDlgItem(dialog, ID_OK_BUTTON), FALSE);
    if (list) {
        InsertListColumns(list, LANGUAGE_COLUMNS);
        SetListColumnTexts(list, LANGUAGE_COLUMNS);
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LANGUAGE_LIST_EX_STYLES);
        // AddDefaultLanguages changes check boxes; with the flag set, OnNotify does not count
        // those changes as the user's.
        Session()->settingLanguages = true;
        AddDefaultLanguages(list);
        Session()->settingLanguages = false;
    }
    PrepareDestination(dialog);
    // Last, so the list and the destination exist before the scan's events start filling them.
    StartScan(dialog);
}

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: InitSetupDialog(dialog); break;
        case WM_COMMAND: OnCommand(dialog, LOWORD(wParam), HIWORD(wParam)); break;
        case WM_NOTIFY: OnNotify(reinterpret_cast<const NMHDR*>(lParam)); break;
        case WM_CONTEXTMENU:
            // wParam is the window that was right-clicked; the menu is shown only for the language
            // list.
            if (reinterpret_cast<HWND>(wParam) == GetDlgItem(dialog, ID_LANGUAGE_LIST)) ShowLanguageMenu(dialog);
            break;
        case WM_PASS_EVENT: OnPassEvent(dialog, wParam, reinterpret_cast<PassEvent*>(lParam)); break;
        case WM_TIMER: OnTimer(dialog, wParam); break;
        // Handled: left to the default, a close would come back as Cancel
        // and ask a second time.
        case WM_CLOSE: OnClose(dialog); return TRUE;
    }
    return 0;
}
