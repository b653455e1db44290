#include "dialog/install_flow.h"

#include "core/control_ids.h"
#include "core/installer_state.h"
#include "core/string_tables.h"
#include "dialog/language_list.h"
#include "dialog/setup_session.h"
#include "install/instance_shutdown.h"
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

// Before anything is written: every path the install writes stays within
// Windows' limit, and the drive has room for all the new files (the old
// versions stay until the commit). Else a message says why, and the dialog
// stays for another folder.
bool InstallFits(HWND dialog, const InstallContext* context) {
    InstallMeasure measure = MeasureInstall(&Session()->index, context);
    wchar_t text[512];
    if (!DestinationFits(context->destinationFolder, measure.longestWrittenName)) {
        ShowProductText(dialog, STRING_PATH_TOO_LONG, text, 512);
        ShowDialogMessage(dialog, text, MB_ICONWARNING);
        return false;
    }
    // The drive's free space, seen from the folder or its nearest parent
    // that is there already.
    wchar_t existing[PATH_CAPACITY];
    CopyBounded(context->destinationFolder, existing, PATH_CAPACITY);
    while (existing[0] && !FileOrFolderExists(existing)) {
        int length = WideLength(existing);
        StripLastComponent(existing);
        if (WideLength(existing) == length) break;
    }
    uint64_t free = 0;
    if (!existing[0] || !FreeSpace(existing, &free) || measure.bytes <= free) return true;
    wchar_t needed[32], available[32];
    FormatSize(measure.bytes, true, needed);
    FormatSize(free, false, available);
    LookupStringWith(gInstallerState->strings, STRING_NOT_ENOUGH_SPACE, needed, text, 512, available);
    ShowDialogMessage(dialog, text, MB_ICONWARNING);
    return false;
}

// Back to the state before OK, for another try; the check may still run.
void ReturnToChoices(HWND dialog) {
    SetupSession* session = Session();
    FreeInstallJob(session->install);
    session->install = nullptr;
    FreeInstallJob(session->redo);
    session->redo = nullptr;
    session->redoNeeded = session->commitAsked = false;
    session->phase = PHASE_READY;
    ShowProgress(dialog, false, 0, 0);
    SetStatus(dialog, L"");
    if (session->scan) ShowCheckProgress(dialog);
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
    uint8_t& shortcuts = job->extract.facts.shortcuts;
    if (Checked(dialog, ID_PROGRAM_GROUP_BOX)) shortcuts |= JOURNAL_PROGRAM_GROUP;
    if (Checked(dialog, ID_DESKTOP_BOX)) shortcuts |= JOURNAL_DESKTOP_SHORTCUT;
    if (Checked(dialog, ID_QUICK_LAUNCH_BOX)) shortcuts |= JOURNAL_QUICK_LAUNCH_SHORTCUT;
    return job;
}

void StartInstallWorker(HWND dialog) {
    SetupSession* session = Session();
    session->phase = PHASE_INSTALLING;
    session->stopChosen = false;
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

}  // namespace

void OnOk(HWND dialog) {
    SetupSession* session = Session();
    if (session->phase != PHASE_READY || session->recovery) return;
    wchar_t folder[1024];
    folder[0] = 0;
    GetDlgItemTextW(dialog, ID_DESTINATION_EDIT, folder, 1022);
    // What is remembered, registered and put in shortcuts is the full path;
    // a relative one would depend on where the setup happens to run.
    int32_t problem = TrimDestination(folder);
    if (!folder[0]) return;
    if (problem == 0) {
        ToFullPath(folder);
        problem = CleanDestinationComponents(folder, 1024);
    }
    if (problem != 0) {
        ShowSystemError(dialog, static_cast<DWORD>(problem), nullptr);
        return;
    }
    session->settingDestination = true;
    SetDlgItemTextW(dialog, ID_DESTINATION_EDIT, folder);
    session->settingDestination = false;
    session->install = MakeInstallJob(dialog, folder);
    if (!session->install) {
        ShowSystemError(dialog, ERROR_NOT_ENOUGH_MEMORY, nullptr);
        return;
    }
    // While the check runs, what it has found so far is measured; the
    // install measures each later name itself before writing it.
    if (!InstallFits(dialog, &session->install->extract.context)) {
        FreeInstallJob(session->install);
        session->install = nullptr;
        return;
    }
    session->barBase = session->barShown = 0;
    session->packageBroken = session->redoNeeded = false;
    session->upgrading = PathExists(folder) == 0;
    EnableChoices(dialog, false);
    EnableCancel(dialog);

    // Running copies of the product are asked to close before anything is
    // written; their windows are found by the product's class, or its name.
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
    ShowProgress(dialog, true, 0, 0);
    SetTimer(dialog, TIMER_WAIT_FOR_PRODUCT, kProductPollMilliseconds, nullptr);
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

// A step failed on a file: the user says Retry or Cancel, knowing which
// file and why. A file in use gets words of its own; the rest the system's.
void AskAboutFailure(HWND dialog, const PassEvent* event) {
    wchar_t text[1600];
    CopyBounded(event->Wide(), text, 1024);
    AppendBounded(L"\r\n\r\n", text, 1600);
    wchar_t reason[512];
    if (event->value == ERROR_SHARING_VIOLATION)
        LookupString(gInstallerState->strings, STRING_FILE_IN_USE, reason, 512);
    else
        FormatSystemMessage(static_cast<DWORD>(event->value), reason, 512);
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
    if (!InstallFits(dialog, &session->install->extract.context)) {
        ReturnToChoices(dialog);
        return;
    }
    session->barBase = session->barShown;
    StartInstallWorker(dialog);
}

void FinishInstallEvent(HWND dialog, const PassEvent* event) {
    SetupSession* session = Session();
    session->phase = PHASE_FINISHING;
    // After a success the worker deletes the old versions while the user
    // reads the message; it is joined once the message is answered.
    if (event->value != 0) JoinWorker();
    if (event->value == INSTALL_REDO && !session->packageBroken) {
        ForgetFinishedInstall(session->install);
        InstallAgain(dialog);
        return;
    }
    ShowProgress(dialog, true, 1, 1);
    SetStatus(dialog, L"");
    int32_t result = FinishInstall(dialog, session->install);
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
        ShowTableMessage(dialog, STRING_BROKEN_FILE, gInstallerState->setupPath, MB_ICONERROR);
    bool stopped = result == INSTALL_STOPPED || (result == INSTALL_CANCELLED && session->stopChosen);
    bool broken = session->packageBroken || IsBrokenPackageResult(result);
    if (result != 0 && !stopped && !broken) {
        ReturnToChoices(dialog);
        return;
    }
    FreeInstallJob(session->install);
    session->install = nullptr;
    // The check may still run (the install found the package broken first).
    StopWorker(dialog);
    EndDialog(dialog, 0);
}

void Handle(HWND dialog, PassEvent* event) {
    SetupSession* session = Session();
    if (event->kind == EVENT_PROGRESS) {
        ShowInstallProgress(dialog, event->done, event->total);
        SetStatus(dialog, event->Wide());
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
    if (session->askingToStop || !session->install) return;
    session->askingToStop = true;
    PauseInstall(&session->install->extract);
    wchar_t text[512];
    LookupString(gInstallerState->strings, session->upgrading ? STRING_STOP_UPGRADE : STRING_STOP_INSTALL, text, 512);
    bool stop = ShowDialogMessage(dialog, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    session->stopChosen = session->stopChosen || stop;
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
