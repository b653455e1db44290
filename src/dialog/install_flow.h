// What OK starts: the choices are copied into an install job, the product's
// running copies are asked to close and waited for, then the install runs on
// a worker while the dialog shows its progress; only Cancel (Esc, the close
// box) takes input, and asks whether to stop. A failure on a file is asked
// about (Retry or Cancel); after a Cancel the dialog comes back for another
// try; after success or a stop it closes.
//
// OK may come before the check has ended: the install then writes while
// the check goes on, and commits only once it has ended well. A package
// found broken rolls the install back, and the setup ends as after a
// broken check; one whose rest changed what OK decided (a platform folder
// or a language file that came late) rolls it back and installs once more
// with the whole package known.
#pragma once

#include <windows.h>

#include "passes/pass_events.h"

void OnOk(HWND dialog);
// The check has ended well while OK waited to know whether the files fit:
// the whole package is measured, and the install starts or the dialog
// comes back with the reason.
void DecideOnSpace(HWND dialog);
// TIMER_WAIT_FOR_PRODUCT.
void OnProductWaitTimer(HWND dialog);
// One event of the install; frees it, or keeps it until the question
// whether to stop has been answered.
void OnInstallEvent(HWND dialog, PassEvent* event);
// Cancel while the install runs: the worker pauses while the user is asked
// whether to stop; yes rolls the install back and ends the setup.
void AskToStop(HWND dialog);
// The check ended well while an install ran or waited: notes whether the
// whole package changes what OK decided, and makes the install for it.
void CompareWithWholePackage(HWND dialog);
// Answers an install that asked to commit, once the check has ended and no
// question is open.
void AnswerCommitWhenReady();
