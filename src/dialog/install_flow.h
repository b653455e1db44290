// What OK starts: the choices are copied into an install job, the product's
// running copies are asked to close and waited for, then the install runs on
// a worker while the dialog shows its progress; only Cancel (Esc, the close
// box) takes input, and asks whether to stop. A failure on a file is asked
// about (Retry or Cancel); after a Cancel the dialog comes back for another
// try; after success or a stop it closes.
#pragma once

#include <windows.h>

#include "passes/pass_events.h"

void OnOk(HWND dialog);
// TIMER_WAIT_FOR_PRODUCT.
void OnProductWaitTimer(HWND dialog);
// One event of the install; frees it, or keeps it until the question
// whether to stop has been answered.
void OnInstallEvent(HWND dialog, PassEvent* event);
// Cancel while the install runs: the worker pauses while the user is asked
// whether to stop; yes rolls the install back and ends the setup.
void AskToStop(HWND dialog);
