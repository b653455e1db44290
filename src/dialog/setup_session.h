// What the setup dialog keeps while it runs: which phase it is in, the
// worker thread and its job, and what the destination proposal has done.
// One dialog per process; everything here belongs to the dialog's thread.
//
// Threads: the dialog's thread owns every window, shows every message box
// and makes the shortcuts. The scan runs on a worker of its own, and each
// install attempt on another, which may start before the scan has ended
// and then follows the stream and the index that the scan keeps (both
// owned by the session, and freed only once no worker runs). Workers report
// through WM_PASS_EVENT, whose lParam is a PassEvent that the dialog's
// thread then owns and frees, and whose wParam says whose it is.
#pragma once

#include <windows.h>

#include "install/install_action.h"
#include "install/recovery.h"
#include "passes/scan_job.h"

constexpr UINT WM_PASS_EVENT = WM_APP + 1;
enum : WPARAM { FROM_SCAN = 0, FROM_INSTALL = 1 };  // the scan's events carry the recovery's too

enum : UINT_PTR {
    TIMER_SHOW_CHECKING = 1,     // a check that takes longer shows its progress
    TIMER_WAIT_FOR_PRODUCT = 2,  // polls for the product's windows to go
};

enum SetupPhase {
    PHASE_CHECKING,             // the scan runs and the package's head is not over; OK is disabled
    PHASE_READY,                // the choices are known (the check may still run); OK installs
    PHASE_WAITING_FOR_SPACE,    // OK pressed while the check runs; whether the files fit waits for its end
    PHASE_WAITING_FOR_PRODUCT,  // OK pressed; the product's windows were asked to close
    PHASE_INSTALLING,           // the install worker runs; only Cancel takes input, and asks
    PHASE_FINISHING,            // the install has ended; its message is up
};

// The process's exit code, as deployment scripts read it.
enum : UINT {
    SETUP_EXIT_INSTALLED = 0,   // the install committed
    SETUP_EXIT_USER_ENDED = 1602,  // the user ended the setup without a successful install
    SETUP_EXIT_FAILED = 1603,   // an error the setup could not get past: a broken package, a failed start
    SETUP_EXIT_ANOTHER_RUNNING = 1618,  // another setup was running: this one did nothing
};

struct SetupSession {
    SetupPhase phase;
    UINT exitCode;        // SETUP_EXIT_*: what the process returns
    bool statusIsChecking;  // the status line says the check runs
    DWORD statusShownAt;    // when progress last named a file (GetTickCount)
    ThreadHandle worker;      // the install's running worker, or null
    ThreadHandle scanWorker;  // the scan's, or null
    ScanJob* scan;        // the scan's job, until its worker is joined: the check runs
    InstallJob* install;  // the current install's job, until its worker is joined
    StreamCache replay;   // the stream the scan keeps, lent to each install; released at the end
    PackageIndex index;   // the package's entries as the scan finds them, for OK's measure and the install's plan
    bool overlap;         // both are shared: OK may start an install while the check runs
    int32_t checkResult;  // the check's, once it has ended
    uint32_t checkDone, checkTotal;  // how far the check is
    HWND initialFocus;    // where the focus was when the dialog came up
    bool focusNoted;
    HFONT productFont;    // the product label's, made by the description; freed with the session

    // The destination proposal: made once, from what the scan has found so far.
    bool proposed;
    bool presetForExisting;            // the proposed folder held an installation
    wchar_t presetFolder[1024];        // the folder the presets were made for
    bool settingDestination;           // the edit is being filled by the dialog itself
    bool userTypedDestination;
    bool settingLanguages;             // the list is being changed by the dialog itself
    bool userChangedLanguages;
    bool userChangedOptions;

    // Waiting for the product to close.
    char windowClass[32];
    uint64_t waitStart;
    uint64_t lastCloseRequest;

    // An install that an earlier run left unfinished, recovered on a thread
    // of its own before the presets read the folder and before OK.
    RecoveryJob* recovery;
    ThreadHandle recoveryWorker;
    bool recovered;           // done (or none was found)
    int16_t recoveryMessage;  // what the status line says of it, kept past the check's end; 0: nothing
    wchar_t recoveryLeft[PATH_CAPACITY];  // the file a recovery could not finish, for its message

    // The install.
    bool upgrading;           // the folder was there before OK: a stop restores it
    bool askingToStop;        // the question whether to stop is open
    bool stopChosen;          // and the user said yes
    PassEvent* deferred[4];   // what the worker sent while the question was open, in order
    int deferredCount;
    bool commitAsked;         // the install waits to commit, for the check's end or the question
    bool packageBroken;       // the check, ending while an install ran, found the package broken
    bool redoNeeded;          // the rest of the package changed what OK decided
    InstallJob* redo;         // the install with the whole package known, once it is made
    int barBase;              // thousandths: where the bar stood when this attempt began
    int barShown;             // and where it stands; it never goes back
    // The deepest folder of the destination that was there when OK checked
    // it, held from those checks until the install's worker is joined and
    // the dialog goes back to its choices or ends (lent to each install
    // job); null when none is held.
    void* destinationHold;
    int destinationHeldLength;
    bool weighingOk;  // OK is taking the folder (its messages may be up)
};

// Made before the dialog runs and released after it has ended, when no
// window uses its font any more.
bool CreateSetupSession();
void ReleaseSetupSession();
SetupSession* Session();

// The sinks through which the scan (and the recovery) and an install reach
// the dialog: a posted WM_PASS_EVENT.
PassEventSink DialogSink(HWND dialog);
PassEventSink InstallSink(HWND dialog);
// Tells the running workers to stop, waits for them, frees every event still
// queued for the dialog and what the workers shared. Only for a dialog that
// is going away.
void StopWorker(HWND dialog);
// Lets the destination go (no install may run).
void ReleaseDestination();
// Waits for the install's (the scan's) worker that has sent its last event.
void JoinWorker();
void JoinScanWorker();

// Enables or disables everything the user could change or press; while
// disabled, the close box is greyed too.
void EnableChoices(HWND dialog, bool enabled);
// Cancel and the close box alone, while the install runs: they ask whether to stop.
void EnableCancel(HWND dialog);
// The progress bar at done of total (total 0: empty), shown or hidden.
void ShowProgress(HWND dialog, bool shown, uint32_t done, uint32_t total);
// The bar while an install runs: one bar for the whole wait after OK, the
// check and the writing together, that never goes back. installDone of
// total: how far the install is.
void ShowInstallProgress(HWND dialog, uint32_t installDone, uint32_t total);
// The check's progress, on the status line and the bar, while the choices are open.
void ShowCheckProgress(HWND dialog);
void SetStatus(HWND dialog, const wchar_t* text);
