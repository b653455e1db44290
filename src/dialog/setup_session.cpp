/*
 * Keeps the single SetupSession, allocated zeroed on the heap and reached through Session(),
 * together with helpers the dialog's handlers share: sinks that post worker events to the dialog
 * tagged FROM_SCAN or FROM_INSTALL, joining and teardown of the workers, enabling of controls, and
 * the progress bar and status line. CreateSetupSession must succeed before anything else runs,
 * because the join, stop, destination, progress and status functions dereference the session
 * without checking. StopWorker keeps a strict order: signal, join, drain and only then free what
 * the workers shared.
 */
#include "dialog/setup_session.h"

#include <commctrl.h>

#include "core/control_ids.h"
#include "core/installer_state.h"
#include "core/string_tables.h"
#include "support/files_messages.h"

namespace {

// On the heap: a zeroed global of this size would be stored in the file.
ZERO_INITIALISED SetupSession* gSession;

bool PostToDialog(void* dialog, PassEvent* event) {
    // Returns whether the post succeeded; when it fails, the dialog never receives the event.
    return PostMessageW(static_cast<HWND>(dialog), WM_PASS_EVENT, FROM_SCAN, reinterpret_cast<LPARAM>(event)) != 0;
}

bool PostInstallEvent(void* dialog, PassEvent* event) {
    return PostMessageW(static_cast<HWND>(dialog), WM_PASS_EVENT, FROM_INSTALL, reinterpret_cast<LPARAM>(event)) != 0;
}

// OK and Cancel are included, so disabling the choices also takes away both buttons.
const int kChoiceControls[] = {ID_OK_BUTTON,         ID_CANCEL_BUTTON, ID_LANGUAGE_LIST,    ID_DESTINATION_EDIT,
                               ID_BROWSE_BUTTON,     ID_PROGRAM_GROUP_BOX, ID_DESKTOP_BOX, ID_QUICK_LAUNCH_BOX};

// The bar's range is a signed 32-bit value while a stream may reach 4 GiB:
// it counts thousandths.
constexpr int kProgressRange = 1000;

}  // namespace

bool CreateSetupSession() {
    // Zeroed memory leaves every flag false, every pointer null and the phase at PHASE_CHECKING,
    // which is 0.
    gSession = static_cast<SetupSession*>(AllocZeroed(sizeof(SetupSession)));
    // A setup that ends without recording another outcome returns 1602.
    if (gSession) gSession->exitCode = SETUP_EXIT_USER_ENDED;
    return gSession != nullptr;
}

void ReleaseSetupSession() {
    // Safe to call after a failed create: each step checks for a null session.
    if (gSession && gSession->productFont) DeleteObject(gSession->productFont);
    if (gSession) ReleasePackageIndex(&gSession->index);
    void* block = gSession;
    FreeAndNull(&block);
    gSession = nullptr;
}

SetupSession* Session() { return gSession; }

PassEventSink DialogSink(HWND dialog) { return PassEventSink{dialog, PostToDialog}; }

PassEventSink InstallSink(HWND dialog) { return PassEventSink{dialog, PostInstallEvent}; }

void JoinWorker() {
    // A no-op when no worker is held; clearing the handle keeps a second call from joining it
    // again.
    if (!gSession->worker) return;
    ThreadJoin(gSession->worker);
    gSession->worker = nullptr;
}

void JoinScanWorker() {
    if (!gSession->scanWorker) return;
    ThreadJoin(gSession->scanWorker);
    gSession->scanWorker = nullptr;
}

void StopWorker(HWND dialog) {
    // A recovery runs to its end: half of one would be another unfinished install.
    if (gSession->recovery) gSession->recovery->stop.store(true, std::memory_order_release);
    if (gSession->recoveryWorker) ThreadJoin(gSession->recoveryWorker);
    gSession->recoveryWorker = nullptr;
    // Both the scan and the extract are told to stop before either join, so the two workers wind
    // down together rather than one after the other.
    if (gSession->scan) gSession->scan->stop.store(true, std::memory_order_release);
    if (gSession->install) StopExtractJob(&gSession->install->extract);
    JoinWorker();
    JoinScanWorker();
    // Events held back while the stop question was open are owned here and freed.
    for (int i = 0; i < gSession->deferredCount; ++i) FreePassEvent(gSession->deferred[i]);
    gSession->deferredCount = 0;
    // Events posted before the joins are still queued; after the joins no more can arrive, so this
    // drain frees each one exactly once.
    MSG message;
    while (PeekMessageW(&message, dialog, WM_PASS_EVENT, WM_PASS_EVENT, PM_REMOVE))
        FreePassEvent(reinterpret_cast<PassEvent*>(message.lParam));
    // Jobs, the destination hold and the shared stream are freed only now, when no worker can
    // still reach them.
    FreeScanJob(gSession->scan);
    gSession->scan = nullptr;
    FreeInstallJob(gSession->install);
    gSession->install = nullptr;
    FreeInstallJob(gSession->redo);
    gSession->redo = nullptr;
    ReleaseDestination();
    ReleaseStreamCache(&gSession->replay);
    void* recovery = gSession->recovery;
    FreeAndNull(&recovery);
    gSession->recovery = nullptr;
}

void ReleaseDestination() {
    if (gSession->destinationHold) FileClose(gSession->destinationHold);
    gSession->destinationHold = nullptr;
    gSession->destinationHeldLength = 0;
}

void EnableChoices(HWND dialog, bool enabled) {
    for (int id : kChoiceControls) EnableWindow(GetDlgItem(dialog, id), enabled);
    // The close entry of the system menu follows the controls, so the close box is greyed while
    // the choices are disabled.
    EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void EnableCancel(HWND dialog) {
    HWND cancel = GetDlgItem(dialog, ID_CANCEL_BUTTON);
    EnableWindow(cancel, TRUE);
    EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
    // The focus was on a control now disabled: Esc and Enter need one that takes keys.
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(cancel), TRUE);
}

void ShowProgress(HWND dialog, bool shown, uint32_t done, uint32_t total) {
    HWND bar = GetDlgItem(dialog, ID_PROGRESS_BAR);
    if (!bar) return;
    // A change to the bar is a repaint through the window system's server,
    // which every file operation of the install waits on too: only changes go.
    if (SendMessageW(bar, PBM_GETRANGE, FALSE, 0) != kProgressRange) SendMessageW(bar, PBM_SETRANGE32, 0, kProgressRange);
    // Widened to 64 bits before multiplying: 3,000,000,000 done of 4,000,000,000 gives 750, where
    // a 32-bit product would overflow. A total of 0 gives 0.
    int position = total ? static_cast<int>(static_cast<uint64_t>(done) * kProgressRange / total) : 0;
    if (SendMessageW(bar, PBM_GETPOS, 0, 0) != position) SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    // Acts only on a mismatch: it shows a hidden bar that should be shown, or hides a visible one;
    // SW_SHOWNA does not activate it.
    if (!(GetWindowLongW(bar, GWL_STYLE) & WS_VISIBLE) == shown) ShowWindow(bar, shown ? SW_SHOWNA : SW_HIDE);
}

void ShowInstallProgress(HWND dialog, uint32_t installDone, uint32_t total) {
    SetupSession* session = gSession;
    uint64_t install = total ? uint64_t{installDone} * kProgressRange / total : 0;
    // Writing follows the check: it is as far as the slower of the two.
    uint64_t check = kProgressRange;
    if (session->scan) check = session->checkTotal ? uint64_t{session->checkDone} * kProgressRange / session->checkTotal : 0;
    uint64_t part = install < check ? install : check;
    // The attempt fills only what lies above barBase: base 200, install 600 and check 400 give
    // part 400 and a position of 200 + 800 × 400 / 1000 = 520.
    int position = session->barBase + static_cast<int>((kProgressRange - session->barBase) * part / kProgressRange);
    // barShown only grows, so a check that lags behind never moves the bar back.
    if (position > session->barShown) session->barShown = position;
    ShowProgress(dialog, true, static_cast<uint32_t>(session->barShown), kProgressRange);
}

void ShowCheckProgress(HWND dialog) {
    wchar_t text[256];
    LookupString(gInstallerState->strings, STRING_CHECKING, text, 256);
    SetStatus(dialog, text);
    // Set after SetStatus, which clears the flag.
    gSession->statusIsChecking = true;
    ShowProgress(dialog, true, gSession->checkDone, gSession->checkTotal);
}

void SetStatus(HWND dialog, const wchar_t* text) {
    // Any status text written through here, other than the check's, clears the flag.
    gSession->statusIsChecking = false;
    SetDlgItemTextW(dialog, ID_STATUS_LINE, text);
}
