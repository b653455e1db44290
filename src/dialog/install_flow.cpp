#include "dialog/install_flow.h"

#include <commctrl.h>

#include "core/control_ids.h"
#include "core/installer_state.h"
#include "core/string_tables.h"
#include "dialog/language_list.h"
#include "dialog/setup_session.h"
#include "dialog/timeline.h"
#include "install/destination.h"
#include "install/instance_shutdown.h"
#include "install/recovery.h"
#include "passes/install_run.h"
#include "passes/package_index.h"
#include "support/bounded_text.h"
#include "support/destination_path.h"
#include "support/files_messages.h"
#include "core/table_messages.h"

namespace {

// How long the product gets to close its windows (its user may have work to
// save), and how often a window that is still there is asked again.
constexpr uint64_t kProductWaitMilliseconds = 15000;
constexpr uint64_t kCloseRequestInterval = 2000;
constexpr UINT kProductPollMilliseconds = 250;

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// The product as the messages name it: its name, else its window class.
void ProductName(wchar_t* name, int capacity) {
    const char* product = gInstallerState->productName[0] ? gInstallerState->productName : Session()->windowClass;
    ToWide(product, name, capacity);
}

void ShowProductText(HWND dialog, int16_t id, wchar_t* text, int capacity) {
    wchar_t name[PRODUCT_NAME_CAPACITY];
    ProductName(name, PRODUCT_NAME_CAPACITY);
    LookupStringWith(gInstallerState->strings, id, name, text, capacity);
    (void)dialog;
}

// A message captioned with the dialog's title; the button that closed it.
int ShowDialogMessage(HWND dialog, const wchar_t* text, UINT style) {
    wchar_t title[1024];
    title[0] = 0;
    GetWindowTextW(dialog, title, 1024);
    return ShowMessage(dialog, text, title, style);
}

// "12.3 MB" or "1.2 GB", with the separator of the user's language; what is
// needed rounded up, what is free down, so that they never look alike when
// one is short.
void FormatSize(uint64_t bytes, bool roundUp, wchar_t* text) {
    bool giga = bytes >= (uint64_t{1} << 30);
    uint64_t unit = giga ? (uint64_t{1} << 30) : (uint64_t{1} << 20);
    uint64_t tenths = (bytes * 10 + (roundUp ? unit - 1 : 0)) / unit;
    wchar_t digits[24];
    int count = 0;
    for (uint64_t whole = tenths / 10; count == 0 || whole; whole /= 10) digits[count++] = static_cast<wchar_t>('0' + whole % 10);
    int at = 0;
    while (count) text[at++] = digits[--count];
    text[at++] = gInstallerState->uiLanguage[0] == 'U' ? L'.' : L',';
    text[at++] = static_cast<wchar_t>('0' + tenths % 10);
    text[at++] = L' ';
    text[at++] = giga ? L'G' : L'M';
    text[at++] = L'B';
    text[at] = 0;
}

// The drive's free space and allocation unit, seen from the folder or its
// nearest parent that is there already; false when they cannot be known.
bool DriveSpace(const wchar_t* folder, uint64_t* free, uint32_t* cluster) {
    wchar_t existing[PATH_CAPACITY];
    CopyBounded(folder, existing, PATH_CAPACITY);
    while (existing[0] && !FileOrFolderExists(existing)) {
        int length = WideLength(existing);
        StripLastComponent(existing);
        if (WideLength(existing) == length) break;
    }
    return existing[0] && FreeSpace(existing, free, cluster);
}

// The not-enough-space text: what the files need, what is free.
void SpaceText(uint64_t needed, uint64_t free, wchar_t* text, int capacity) {
    wchar_t neededText[32], freeText[32];
    FormatSize(needed, true, neededText);
    FormatSize(free, false, freeText);
    LookupStringWith(gInstallerState->strings, STRING_NOT_ENOUGH_SPACE, neededText, text, capacity, freeText);
}

enum SpaceVerdict { SPACE_FITS, SPACE_SHORT, SPACE_NOT_KNOWN_YET };

// Before anything is written: every path the install writes stays within
// Windows' limit, and the drive has room for all the new files (the old
// versions stay until the commit), in whole clusters, with the journal.
// While the check runs, the rest of the package is not measured yet: the
// whole stream stands for it, more than any choice writes; when even that
// does not fit, the answer waits for the whole package. A refusal says why,
// and the dialog stays for another folder.
SpaceVerdict InstallFits(HWND dialog, const InstallContext* context) {
    SetupSession* session = Session();
    uint64_t free = 0;
    uint32_t cluster = 1;
    bool known = DriveSpace(context->destinationFolder, &free, &cluster);
    InstallMeasure measure = MeasureInstall(&session->index, context, cluster);
    if (!DestinationFits(context->destinationFolder, measure.longestWrittenName)) {
        wchar_t text[512];
        ShowProductText(dialog, STRING_PATH_TOO_LONG, text, 512);
        ShowDialogMessage(dialog, text, MB_ICONWARNING);
        return SPACE_SHORT;
    }
    if (!known) return SPACE_FITS;
    if (session->scan) {
        uint64_t perFile = cluster + JournalBytesFor(measure.longestWrittenName);
        uint64_t bound = uint64_t{session->checkTotal} + perFile * (measure.entries + 1);
        return bound <= free ? SPACE_FITS : SPACE_NOT_KNOWN_YET;
    }
    if (measure.onDisk <= free) return SPACE_FITS;
    wchar_t text[512];
    SpaceText(measure.onDisk, free, text, 512);
    ShowDialogMessage(dialog, text, MB_ICONWARNING);
    return SPACE_SHORT;
}

// Back to the state before OK, for another try; the check may still run.
// status: what the status line says now (what became of the folder).
void ReturnToChoices(HWND dialog, const wchar_t* status = L"") {
    SetupSession* session = Session();
    FreeInstallJob(session->install);
    session->install = nullptr;
    FreeInstallJob(session->redo);
    session->redo = nullptr;
    ReleaseDestination();
    session->redoNeeded = session->commitAsked = false;
    session->phase = PHASE_READY;
    ShowProgress(dialog, false, 0, 0);
    SetStatus(dialog, L"");
    if (session->scan) ShowCheckProgress(dialog);
    if (status[0]) SetStatus(dialog, status);
    EnableChoices(dialog, true);
}

// An install of what the dialog shows now into the folder (a full path, as
// OK made it); null when memory runs out.
InstallJob* MakeInstallJob(HWND dialog, const wchar_t* folder) {
    SetupSession* session = Session();
    int count = 0;
    LanguageChoice* languages = ReadLanguageChoices(GetDlgItem(dialog, ID_LANGUAGE_LIST), &count);
    InstallJob* job = CreateInstallJob(folder, languages, count, InstallSink(dialog), &session->replay, &session->index);
    MemFree(languages);
    if (!job) return nullptr;
    job->extract.held = session->destinationHold;
    job->extract.heldLength = session->destinationHeldLength;
    uint8_t& shortcuts = job->extract.facts.shortcuts;
    if (Checked(dialog, ID_PROGRAM_GROUP_BOX)) shortcuts |= JOURNAL_PROGRAM_GROUP;
    if (Checked(dialog, ID_DESKTOP_BOX)) shortcuts |= JOURNAL_DESKTOP_SHORTCUT;
    if (Checked(dialog, ID_QUICK_LAUNCH_BOX)) shortcuts |= JOURNAL_QUICK_LAUNCH_SHORTCUT;
    return job;
}

void StartInstallWorker(HWND dialog) {
    SetupSession* session = Session();
    session->phase = PHASE_INSTALLING;
    session->commitAsked = false;
    SetStatus(dialog, L"");
    ShowInstallProgress(dialog, 0, 0);
    session->worker = ThreadStart(RunInstallJob, session->install);
    if (session->worker) return;
    ShowSystemError(dialog, 0, nullptr);
    ReturnToChoices(dialog);
}

void GiveUpWaiting(HWND dialog) {
    wchar_t text[512];
    ShowProductText(dialog, STRING_CLOSE_PRODUCT, text, 512);
    ShowDialogMessage(dialog, text, MB_ICONWARNING);
    ReturnToChoices(dialog);
}

// Running copies of the product are asked to close before anything is
// written; their windows are found by the product's class, or its name.
void CloseProductThenInstall(HWND dialog) {
    SetupSession* session = Session();
    InstallerState* state = gInstallerState;
    session->windowClass[0] = 0;
    AppendBoundedA(state->windowClass[0] ? state->windowClass : state->productName, session->windowClass,
                   WINDOW_CLASS_CAPACITY);
    if (FindProductWindows(session->windowClass, true) == 0) {
        StartInstallWorker(dialog);
        return;
    }
    session->phase = PHASE_WAITING_FOR_PRODUCT;
    session->waitStart = session->lastCloseRequest = MonotonicMilliseconds();
    wchar_t text[512];
    ShowProductText(dialog, STRING_WAITING_FOR_PRODUCT, text, 512);
    SetStatus(dialog, text);
    ShowProgress(dialog, true, static_cast<uint32_t>(session->barShown), 1000);
    SetTimer(dialog, TIMER_WAIT_FOR_PRODUCT, kProductPollMilliseconds, nullptr);
}

// The folder as OK takes it: whole, cleaned, and not one the system owns as
// a whole. False (the user told why) when it will not do.
bool TakeDestination(HWND dialog, wchar_t* folder) {
    folder[0] = 0;
    GetDlgItemTextW(dialog, ID_DESTINATION_EDIT, folder, 1022);
    // What is remembered, registered and put in shortcuts is the full path;
    // a relative one would depend on where the setup happens to run.
    int32_t problem = TrimDestination(folder);
    if (!folder[0]) return false;
    if (problem == 0) {
        ToFullPath(folder);
        problem = CleanDestinationComponents(folder, 1024);
    }
    if (problem != 0) {
        ShowSystemError(dialog, static_cast<DWORD>(problem), nullptr);
        return false;
    }
    Session()->settingDestination = true;
    SetDlgItemTextW(dialog, ID_DESTINATION_EDIT, folder);
    Session()->settingDestination = false;
    // The product's files loose in C:\ or Program Files would be mixed
    // with everyone's, and the folder, remembered, proposed again.
    int message = STRING_SYSTEM_FOLDER;
    wchar_t unsafe[PATH_CAPACITY];
    CopyBounded(folder, unsafe, PATH_CAPACITY);
    ReleaseDestination();
    if (!IsSystemFolder(folder)) {
        // Elevated, the setup must not be steered by another account: not
        // through the folder its journal lives in, nor through a link that
        // account made on the way to the destination. The folder is held
        // first, so that what is checked is what the install acts on.
        message = STRING_UNSAFE_FOLDER;
        int length = 0;
        void* held = HoldDestination(folder, &length, unsafe);
        if (held != NO_FILE && JournalFolder(unsafe) && !FindUntrustedLink(folder, unsafe)) {
            Session()->destinationHold = held;
            Session()->destinationHeldLength = length;
            return true;
        }
        if (held && held != NO_FILE) FileClose(held);
    }
    wchar_t text[1536];
    LookupStringWith(gInstallerState->strings, message, unsafe, text, 1536);
    ShowDialogMessage(dialog, text, MB_ICONWARNING);
    return false;
}

// The bar's position as the user sees it now: where the install's bar starts.
int BarShown(HWND dialog) {
    HWND bar = GetDlgItem(dialog, ID_PROGRESS_BAR);
    if (!bar || !IsWindowVisible(bar)) return 0;
    return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
}

void WeighOk(HWND dialog);

}  // namespace

void OnOk(HWND dialog) {
    SetupSession* session = Session();
    // A press that waited in the queue while a message was up (a box runs a
    // message loop of its own) installs nothing: the broken-file message,
    // or one that OK itself shows while it weighs the folder.
    if (session->phase != PHASE_READY || session->recovery || session->checkResult != 0 || session->weighingOk) return;
    session->weighingOk = true;
    WeighOk(dialog);
    session->weighingOk = false;
}

namespace {

void WeighOk(HWND dialog) {
    SetupSession* session = Session();
    TimelineMark("ok");
    wchar_t folder[1024];
    if (!TakeDestination(dialog, folder)) return;
    session->install = MakeInstallJob(dialog, folder);
    if (!session->install) {
        ReleaseDestination();
        ShowSystemError(dialog, ERROR_NOT_ENOUGH_MEMORY, nullptr);
        return;
    }
    SpaceVerdict space = InstallFits(dialog, &session->install->extract.context);
    if (space == SPACE_SHORT) {
        FreeInstallJob(session->install);
        session->install = nullptr;
        ReleaseDestination();
        return;
    }
    session->barBase = 0;
    session->barShown = BarShown(dialog);
    session->packageBroken = session->redoNeeded = session->stopChosen = false;
    session->upgrading = PathExists(folder) == 0;
    EnableChoices(dialog, false);
    EnableCancel(dialog);
    if (space == SPACE_FITS) {
        CloseProductThenInstall(dialog);
        return;
    }
    // Nothing is written until the whole package says whether it fits.
    session->phase = PHASE_WAITING_FOR_SPACE;
    session->barBase = session->barShown;
    wchar_t text[256];
    LookupString(gInstallerState->strings, STRING_CHECKING_SPACE, text, 256);
    SetStatus(dialog, text);
    ShowProgress(dialog, true, static_cast<uint32_t>(session->barShown), 1000);
}

}  // namespace

void DecideOnSpace(HWND dialog) {
    SetupSession* session = Session();
    // The choices have been disabled since OK: the install of the whole
    // package is the one OK asked for.
    InstallJob* whole = MakeInstallJob(dialog, session->install->extract.context.destinationFolder);
    FreeInstallJob(session->install);
    session->install = whole;
    if (!whole) {
        ShowSystemError(dialog, ERROR_NOT_ENOUGH_MEMORY, nullptr);
        ReturnToChoices(dialog);
        return;
    }
    if (InstallFits(dialog, &whole->extract.context) != SPACE_FITS) {
        ReturnToChoices(dialog);
        return;
    }
    session->barBase = session->barShown;
    CloseProductThenInstall(dialog);
}

void OnProductWaitTimer(HWND dialog) {
    SetupSession* session = Session();
    if (session->phase != PHASE_WAITING_FOR_PRODUCT) {
        KillTimer(dialog, TIMER_WAIT_FOR_PRODUCT);
        return;
    }
    uint64_t now = MonotonicMilliseconds();
    bool askAgain = now - session->lastCloseRequest >= kCloseRequestInterval;
    if (askAgain) session->lastCloseRequest = now;
    if (FindProductWindows(session->windowClass, askAgain) == 0) {
        KillTimer(dialog, TIMER_WAIT_FOR_PRODUCT);
        StartInstallWorker(dialog);
    } else if (now - session->waitStart >= kProductWaitMilliseconds) {
        KillTimer(dialog, TIMER_WAIT_FOR_PRODUCT);
        GiveUpWaiting(dialog);
    }
}

namespace {

bool IsDiskFull(int32_t code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

// A step failed on a file: the user says Retry or Cancel, knowing which
// file and why. A file in use and a full disk get words of their own; the
// rest the system's. The status line names the file while the question is
// open.
void AskAboutFailure(HWND dialog, const PassEvent* event) {
    wchar_t text[1600];
    CopyBounded(event->Wide(), text, 1024);
    SetStatus(dialog, text);
    AppendBounded(L"\r\n\r\n", text, 1600);
    wchar_t reason[512];
    uint64_t free = 0;
    if (event->value == ERROR_SHARING_VIOLATION) {
        LookupString(gInstallerState->strings, STRING_FILE_IN_USE, reason, 512);
    } else if (IsDiskFull(event->value) && event->bytes &&
               DriveSpace(Session()->install->extract.context.destinationFolder, &free, nullptr)) {
        // While the check runs, what it has not listed yet may all be to write.
        SetupSession* session = Session();
        uint64_t bytes = event->bytes;
        if (session->scan) bytes += session->checkTotal - session->checkDone;
        SpaceText(bytes, free, reason, 512);
    } else {
        FormatSystemMessage(static_cast<DWORD>(event->value), reason, 512);
    }
    AppendBounded(reason, text, 1600);
    bool retry = ShowDialogMessage(dialog, text, MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
    AnswerQuestion(&Session()->install->extract, retry);
}

// The install rolled back because the rest of the package changed what OK
// decided: it runs once more, with the whole package known, from where the
// bar stands.
void InstallAgain(HWND dialog) {
    SetupSession* session = Session();
    wchar_t folder[1024];
    CopyBounded(session->install->extract.context.destinationFolder, folder, 1024);
    FreeInstallJob(session->install);
    session->install = session->redo ? session->redo : MakeInstallJob(dialog, folder);
    session->redo = nullptr;
    session->redoNeeded = false;
    if (!session->install) {
        ShowSystemError(dialog, ERROR_NOT_ENOUGH_MEMORY, nullptr);
        ReturnToChoices(dialog);
        return;
    }
    if (InstallFits(dialog, &session->install->extract.context) != SPACE_FITS) {
        ReturnToChoices(dialog);
        return;
    }
    session->barBase = session->barShown;
    StartInstallWorker(dialog);
}

// What became of the folder after an install that did not commit: nothing
// changed (or nothing installed), or the file that could not be put back.
void FolderOutcome(const InstallJob* job, wchar_t* text, int capacity) {
    text[0] = 0;
    if (job->result == 0) return;
    if (job->extract.undoError != 0) {
        LookupStringWith(gInstallerState->strings, STRING_NOT_RESTORED, job->extract.undoFailedPath, text, capacity);
        return;
    }
    LookupString(gInstallerState->strings, Session()->upgrading ? STRING_NOTHING_CHANGED : STRING_NOTHING_INSTALLED,
                 text, capacity);
}

void FinishInstallEvent(HWND dialog, const PassEvent* event) {
    SetupSession* session = Session();
    session->phase = PHASE_FINISHING;
    // After a success the worker deletes the old versions while the user
    // reads the message; it is joined once the message is answered.
    if (event->value != 0) JoinWorker();
    bool undone = session->install->extract.undoError == 0;
    if (event->value == INSTALL_REDO && !session->packageBroken && !session->stopChosen && undone) {
        ForgetFinishedInstall(session->install);
        InstallAgain(dialog);
        return;
    }
    wchar_t outcome[1536];
    FolderOutcome(session->install, outcome, 1536);
    // The bar is full only for what is done: a rollback leaves it where it was.
    if (event->value == 0) ShowProgress(dialog, true, 1, 1);
    SetStatus(dialog, L"");
    TimelineMark("install-finished", static_cast<uint32_t>(event->value));
    int32_t result = FinishInstall(dialog, session->install, outcome);
    TimelineMark("message-answered");
    TimelineWrite();
    JoinWorker();
    ForgetFinishedInstall(session->install);
    if (result == ERROR_FILENAME_EXCED_RANGE) {
        // A name that only the rest of the package brought did not fit.
        wchar_t text[512];
        ShowProductText(dialog, STRING_PATH_TOO_LONG, text, 512);
        ShowDialogMessage(dialog, text, MB_ICONWARNING);
    }
    // A package that the check found broken ends the setup, with the
    // message the check gives, unless the install gave it already.
    if (session->packageBroken && !IsBrokenPackageResult(result))
        ShowTableMessage(dialog, STRING_BROKEN_FILE, gInstallerState->setupPath, MB_ICONERROR, outcome);
    bool stopped = result == INSTALL_STOPPED ||
                   ((result == INSTALL_CANCELLED || result == INSTALL_REDO) && session->stopChosen);
    bool broken = session->packageBroken || IsBrokenPackageResult(result);
    if (result == 0) session->exitCode = SETUP_EXIT_INSTALLED;
    if (broken) session->exitCode = SETUP_EXIT_FAILED;
    if (result != 0 && !stopped && !broken) {
        ReturnToChoices(dialog, outcome);
        return;
    }
    // The user asked for the stop and was told what it does; only what it
    // could not do is news.
    if (stopped && !undone) ShowDialogMessage(dialog, outcome, MB_ICONWARNING);
    FreeInstallJob(session->install);
    session->install = nullptr;
    // The check may still run (the install found the package broken first).
    StopWorker(dialog);
    EndDialog(dialog, 0);
}

void Handle(HWND dialog, PassEvent* event) {
    SetupSession* session = Session();
    TimelineMark(event->kind == EVENT_PROGRESS ? "install-progress" : "install-event",
                 event->kind == EVENT_PROGRESS ? event->done : static_cast<uint32_t>(event->kind));
    if (event->kind == EVENT_PROGRESS) {
        ShowInstallProgress(dialog, event->done, event->total);
        // Names as fast as they can be read, each a repaint: ten a second.
        DWORD now = GetTickCount();
        if (now - session->statusShownAt >= 100) {
            session->statusShownAt = now;
            SetStatus(dialog, event->Wide());
        }
    } else if (event->kind == EVENT_COMMIT) {
        session->commitAsked = true;
        AnswerCommitWhenReady();
    } else if (event->kind == EVENT_QUESTION) {
        // A user who has chosen to stop answers every question with Cancel.
        if (session->stopChosen)
            AnswerQuestion(&session->install->extract, false);
        else
            AskAboutFailure(dialog, event);
    } else if (event->kind == EVENT_DONE) {
        FinishInstallEvent(dialog, event);
    }
}

}  // namespace

void OnInstallEvent(HWND dialog, PassEvent* event) {
    SetupSession* session = Session();
    // While the user is asked whether to stop, a question or the end waits
    // for the answer.
    bool waits = event->kind == EVENT_QUESTION || event->kind == EVENT_COMMIT || event->kind == EVENT_DONE;
    if (session->askingToStop && waits && session->deferredCount < 4) {
        session->deferred[session->deferredCount++] = event;
        return;
    }
    Handle(dialog, event);
    FreePassEvent(event);
}

void AskToStop(HWND dialog) {
    SetupSession* session = Session();
    // One question at a time, and a stop once chosen holds.
    if (session->askingToStop || session->stopChosen || !session->install) return;
    session->askingToStop = true;
    PauseInstall(&session->install->extract);
    wchar_t text[512];
    LookupString(gInstallerState->strings, session->upgrading ? STRING_STOP_UPGRADE : STRING_STOP_INSTALL, text, 512);
    bool stop = ShowDialogMessage(dialog, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    session->stopChosen = stop;
    ResumeInstall(&session->install->extract, stop);
    session->askingToStop = false;
    for (int i = 0; i < session->deferredCount; ++i) {
        PassEvent* event = session->deferred[i];
        session->deferred[i] = nullptr;
        Handle(dialog, event);
        FreePassEvent(event);
    }
    session->deferredCount = 0;
    AnswerCommitWhenReady();
}

void CompareWithWholePackage(HWND dialog) {
    SetupSession* session = Session();
    if (!session->install || session->redo) return;
    InstallJob* whole = MakeInstallJob(dialog, session->install->extract.context.destinationFolder);
    // The started install's context is the worker's, but these fields of it
    // are read-only from the start.
    session->redoNeeded = !whole || FilterDecisionsDiffer(&session->install->extract.context, &whole->extract.context);
    if (!session->redoNeeded) {
        FreeInstallJob(whole);
        return;
    }
    if (session->phase != PHASE_WAITING_FOR_PRODUCT || !whole) {
        session->redo = whole;
        return;
    }
    // Still waiting for the product to close: the install simply becomes the right one.
    FreeInstallJob(session->install);
    session->install = whole;
    session->redoNeeded = false;
}

void AnswerCommitWhenReady() {
    SetupSession* session = Session();
    // A stop is answered at once; anything else waits for the check's verdict.
    if (!session->install || !session->commitAsked || session->askingToStop) return;
    if (session->scan && !session->stopChosen) return;
    session->commitAsked = false;
    CommitVerdict verdict = session->stopChosen      ? COMMIT_STOP
                            : session->packageBroken ? COMMIT_BROKEN
                            : session->redoNeeded    ? COMMIT_REDO
                                                     : COMMIT_YES;
    // A description that came late names the product in what follows the files.
    char* productName = session->install->extract.facts.productName;
    productName[0] = 0;
    AppendBoundedA(gInstallerState->productName, productName, PRODUCT_NAME_CAPACITY);
    AnswerCommit(&session->install->extract, verdict);
}
