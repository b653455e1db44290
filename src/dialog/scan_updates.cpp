#include "dialog/scan_updates.h"

#include <new>

#include "core/control_ids.h"
#include "core/installer_pass.h"
#include "core/installer_state.h"
#include "core/string_tables.h"
#include "core/table_messages.h"
#include "dialog/destination_presets.h"
#include "dialog/install_flow.h"
#include "dialog/language_list.h"
#include "dialog/setup_session.h"
#include "dialog/timeline.h"
#include "install/destination.h"
#include "install/recovery.h"
#include "support/bounded_text.h"
#include "support/files_messages.h"

namespace {

// A check shorter than this shows no progress at all.
constexpr UINT kQuietCheckMilliseconds = 500;

// An 18-point face for the product label, made anew for every description;
// the one it replaces is freed once the label no longer uses it.
void SetProductFont(HWND dialog) {
    HDC dc = GetDC(dialog);
    LOGFONTW font = {};
    font.lfHeight = MulDiv(-18, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(dialog, dc);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = ANSI_CHARSET;
    font.lfOutPrecision = OUT_STRING_PRECIS;
    font.lfClipPrecision = CLIP_STROKE_PRECIS;
    font.lfQuality = DRAFT_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    CopyBounded(L"MS Sans Serif", font.lfFaceName, LF_FACESIZE);
    HFONT handle = CreateFontIndirectW(&font);
    if (!handle) return;
    SendDlgItemMessageW(dialog, ID_PRODUCT_LABEL, WM_SETFONT, reinterpret_cast<WPARAM>(handle), FALSE);
    SetupSession* session = Session();
    if (session->productFont) DeleteObject(session->productFont);
    session->productFont = handle;
}

// A package's text, in Windows-1252 whatever the system's code page, shown
// as the dialog's title (id 0) or a control's text.
void ShowNarrowText(HWND dialog, int id, const char* text) {
    wchar_t wide[DESCRIPTION_CAPACITY];
    ToWide(text, wide, DESCRIPTION_CAPACITY);
    if (id == 0)
        SetWindowTextW(dialog, wide);
    else
        SetDlgItemTextW(dialog, id, wide);
}

void AddFoundLanguage(HWND dialog, const PassEvent* event) {
    HWND list = GetDlgItem(dialog, ID_LANGUAGE_LIST);
    if (!list) return;
    LanguageCode code = static_cast<LanguageCode>(event->value);
    SetupSession* session = Session();
    session->settingLanguages = true;
    int index = AddLanguage(list, event->Wide(), code);
    session->settingLanguages = false;
    if (index >= 0) PresetNewLanguage(dialog, index, code);
}

// OK becomes the default button and takes the focus, unless the user has
// put the focus somewhere already.
void EnableOk(HWND dialog) {
    HWND ok = GetDlgItem(dialog, ID_OK_BUTTON);
    EnableWindow(ok, TRUE);
    SendMessageW(dialog, DM_SETDEFID, ID_OK_BUTTON, 0);
    SetupSession* session = Session();
    HWND focus = GetFocus();
    if (!focus || focus == dialog || focus == session->initialFocus)
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(ok), TRUE);
}

// What a recovery did, on the status line; empty when there was none.
void ShowRecoveryMessage(HWND dialog) {
    wchar_t text[1536];
    text[0] = 0;
    SetupSession* session = Session();
    if (session->recoveryMessage)
        LookupStringWith(gInstallerState->strings, session->recoveryMessage, session->recoveryLeft, text, 1536);
    SetStatus(dialog, text);
}

// An install that an earlier run of this product left unfinished is
// undone or completed first, on a thread of its own.
void StartRecovery(HWND dialog) {
    SetupSession* session = Session();
    if (session->recovery || session->recovered) return;
    wchar_t folder[PATH_CAPACITY], journals[PATH_CAPACITY], link[PATH_CAPACITY];
    // A journal folder that others could have changed is not read, nor is a
    // folder reached through another account's link recovered (the link may
    // lead elsewhere since): the journal stays, and so does its pointer,
    // until an administrator mends it.
    if (!FindJournal(gInstallerState->productCode, folder, PATH_CAPACITY) || !JournalFolder(journals) ||
        FindUntrustedLink(folder, link))
        return;
    void* block = AllocZeroed(sizeof(RecoveryJob));
    if (!block) return;
    RecoveryJob* job = new (block) RecoveryJob;
    CopyBounded(folder, job->folder, PATH_CAPACITY);
    CopyBounded(journals, job->journals, PATH_CAPACITY);
    AppendBoundedA(gInstallerState->productCode, job->productCode, PRODUCT_CODE_CAPACITY);
    job->sink = DialogSink(dialog);
    session->recovery = job;
    session->recoveryWorker = ThreadStart(RunRecoveryJob, job);
    if (session->recoveryWorker) return;
    session->recovery = nullptr;
    FreeAndNull(&block);
}

void FinishRecoveryEvent(HWND dialog, const PassEvent* event) {
    SetupSession* session = Session();
    ThreadJoin(session->recoveryWorker);
    session->recoveryWorker = nullptr;
    FinishRecovery(session->recovery);
    CopyBounded(session->recovery->left.path, session->recoveryLeft, PATH_CAPACITY);
    void* block = session->recovery;
    session->recovery = nullptr;
    FreeAndNull(&block);
    session->recovered = true;
    // Leftovers of a finished install deleted: nothing the user needs to know.
    static const int16_t kMessages[] = {0, STRING_RECOVERED_BACK, STRING_RECOVERED_FORWARD, STRING_JOURNAL_SET_ASIDE,
                                        STRING_RECOVERY_LEFT, 0};
    session->recoveryMessage = kMessages[event->value];
    ShowRecoveryMessage(dialog);
    ProposeRememberedDestination(dialog);
    if (session->phase != PHASE_READY) return;
    ProposeProgramsDestination(dialog);
    EnableOk(dialog);
}

// The check's progress: on the bar while the choices are open and the bar
// shows, and as part of the install's bar once OK has started one.
void ShowScanProgress(HWND dialog, const PassEvent* event) {
    SetupSession* session = Session();
    session->checkDone = event->done;
    session->checkTotal = event->total;
    TimelineMark("check-progress", event->done);
    // Once OK is pressed the bar is the install's, whose next progress
    // takes the check's along.
    bool choosing = session->phase == PHASE_CHECKING || session->phase == PHASE_READY;
    if (choosing && IsWindowVisible(GetDlgItem(dialog, ID_PROGRESS_BAR)))
        ShowProgress(dialog, true, event->done, event->total);
    // OK waits for the check to know whether the files fit: the check moves
    // the first half of what the bar has left, the install the rest, and it
    // never goes back.
    if (session->phase == PHASE_WAITING_FOR_SPACE && event->total) {
        int position = session->barBase + static_cast<int>(uint64_t{event->done} * (1000 - session->barBase) / 2 / event->total);
        if (position > session->barShown) session->barShown = position;
        ShowProgress(dialog, true, static_cast<uint32_t>(session->barShown), 1000);
    }
}

// The check has ended while OK's install runs or waits for the product:
// the verdict goes to its commit. True when that is all; false when the
// setup ends as after any check (the package is broken and no install
// has begun to write).
bool CheckEndedDuringInstall(HWND dialog) {
    SetupSession* session = Session();
    // The install's end is being told (its message may be up): it reads
    // the verdict there.
    if (session->phase == PHASE_FINISHING) {
        session->packageBroken = session->checkResult != 0;
        return true;
    }
    bool waiting = session->phase == PHASE_WAITING_FOR_PRODUCT || session->phase == PHASE_WAITING_FOR_SPACE;
    if (session->checkResult != 0) {
        session->packageBroken = true;
        if (waiting) {
            KillTimer(dialog, TIMER_WAIT_FOR_PRODUCT);
            FreeInstallJob(session->install);
            session->install = nullptr;
            return false;
        }
    } else if (session->phase == PHASE_WAITING_FOR_SPACE) {
        DecideOnSpace(dialog);
        return true;
    } else {
        CompareWithWholePackage(dialog);
    }
    AnswerCommitWhenReady();
    return true;
}

// What OK decides is known: it is enabled while the check goes on.
void ChoicesKnown(HWND dialog) {
    SetupSession* session = Session();
    if (session->phase != PHASE_CHECKING) return;
    ProposeProgramsDestination(dialog);
    session->phase = PHASE_READY;
    if (!session->recovery) EnableOk(dialog);
}

void FinishScan(HWND dialog, const PassEvent* event) {
    SetupSession* session = Session();
    TimelineMark("check-finished", static_cast<uint32_t>(event->value));
    JoinScanWorker();
    FreeScanJob(session->scan);
    session->scan = nullptr;
    session->checkResult = event->value;
    session->checkDone = session->checkTotal = event->total;
    KillTimer(dialog, TIMER_SHOW_CHECKING);
    if (event->value == 0) PublishArchiveHeader(event->productCode, event->windowClass, event->mainProgram);
    // OK was pressed before: the install takes the verdict at its commit.
    // (While OK still weighs its folder, its job exists but nothing runs.)
    if (session->install && session->phase != PHASE_READY && CheckEndedDuringInstall(dialog)) return;
    ShowProgress(dialog, false, 0, 0);
    // What the status line says of the check is over; anything else stays.
    if (session->statusIsChecking || session->recoveryMessage) ShowRecoveryMessage(dialog);
    if (event->value != 0) {
        session->exitCode = SETUP_EXIT_FAILED;
        EnableWindow(GetDlgItem(dialog, ID_OK_BUTTON), FALSE);
        ReleaseStreamCache(&session->replay);
        ShowTableMessage(dialog, STRING_BROKEN_FILE, gInstallerState->setupPath, MB_ICONERROR);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        return;
    }
    if (session->phase == PHASE_CHECKING) ChoicesKnown(dialog);
    // A package without a description.
    ProposeProgramsDestination(dialog);
}

void Apply(HWND dialog, const PassEvent* event) {
    InstallerState* state = gInstallerState;
    switch (event->kind) {
        case EVENT_HEADER:
            // The stream's whole size, for OK's first measure of the space.
            Session()->checkTotal = event->total;
            // Needed now for the remembered folder; published again, as the
            // pass's result, when the whole package has been checked.
            PublishArchiveHeader(event->productCode, event->windowClass, event->mainProgram);
            StartRecovery(dialog);
            ProposeRememberedDestination(dialog);
            break;
        case EVENT_TITLE: ShowNarrowText(dialog, 0, event->Narrow()); break;
        case EVENT_PRODUCT_LABEL:
            SetProductFont(dialog);
            ShowNarrowText(dialog, ID_PRODUCT_LABEL, event->Narrow());
            break;
        case EVENT_PLATFORM_LABEL: ShowNarrowText(dialog, ID_PLATFORM_LABEL, event->Narrow()); break;
        case EVENT_PRODUCT_NAME:
            state->productName[0] = 0;
            AppendBoundedA(event->Narrow(), state->productName, PRODUCT_NAME_CAPACITY);
            state->productVersion[0] = 0;
            AppendBoundedA(event->productVersion, state->productVersion, PRODUCT_VERSION_CAPACITY);
            ProposeProgramsDestination(dialog);
            break;
        case EVENT_LANGUAGE_FILE_BASE:
            CopyBounded(event->Wide(), state->languageFileBase, LANGUAGE_FILE_BASE_CAPACITY);
            break;
        case EVENT_PLATFORM_FOLDERS: state->platformFolders = static_cast<uint8_t>(event->value); break;
        case EVENT_LANGUAGE: AddFoundLanguage(dialog, event); break;
        case EVENT_CONTENT_KNOWN:
            if (Session()->overlap) ChoicesKnown(dialog);
            break;
        case EVENT_PROGRESS: ShowScanProgress(dialog, event); break;
        case EVENT_DONE: FinishScan(dialog, event); break;
        case EVENT_QUESTION: case EVENT_COMMIT: break;  // only an install asks
        case EVENT_RECOVERED: FinishRecoveryEvent(dialog, event); break;
    }
}

}  // namespace

void StartScan(HWND dialog) {
    SetupSession* session = Session();
    wchar_t wide[DESCRIPTION_CAPACITY];
    wide[0] = 0;
    GetWindowTextW(dialog, wide, DESCRIPTION_CAPACITY - 1);
    char title[DESCRIPTION_CAPACITY];
    ToNarrow(wide, title, DESCRIPTION_CAPACITY);
    session->replay.budget = gInstallerState->replayBudget;
    // Without the means to share them, an install waits for the whole check.
    session->overlap = ShareStreamCache(&session->replay) && ShareIndex(&session->index);
    session->scan = CreateScanJob(gInstallerState->setupFile, gInstallerState->setupFileError, title,
                                  DialogSink(dialog), &session->replay, &session->index);
    if (!session->scan) {
        session->exitCode = SETUP_EXIT_FAILED;
        ShowSystemError(dialog, ERROR_NOT_ENOUGH_MEMORY, nullptr);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        return;
    }
    session->phase = PHASE_CHECKING;
    SetTimer(dialog, TIMER_SHOW_CHECKING, kQuietCheckMilliseconds, nullptr);
    session->scanWorker = ThreadStart(RunScanJob, session->scan);
    if (session->scanWorker) return;
    session->exitCode = SETUP_EXIT_FAILED;
    ShowSystemError(dialog, 0, nullptr);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
}

void OnScanEvent(HWND dialog, PassEvent* event) {
    if (!Session()->focusNoted) {
        Session()->focusNoted = true;
        Session()->initialFocus = GetFocus();
    }
    Apply(dialog, event);
    FreePassEvent(event);
}

void OnCheckingTimer(HWND dialog) {
    KillTimer(dialog, TIMER_SHOW_CHECKING);
    SetupPhase phase = Session()->phase;
    if (Session()->scan && (phase == PHASE_CHECKING || phase == PHASE_READY)) ShowCheckProgress(dialog);
}
