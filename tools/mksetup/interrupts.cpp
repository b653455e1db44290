/*
 * Keeps the last caught interrupt in an atomic that the handlers set and the work polls: a console
 * handler on Windows maps Ctrl-C to SIGINT and other events to SIGTERM, sigaction catches both
 * elsewhere, and the exit code is 128 plus that signal, SIGINT when none came.
 */
#include "interrupts.h"

#include <signal.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::atomic<int> gSignal{0};

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
    gSignal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    return TRUE;  // handled: the work stops by itself and cleans up
}
#else
void OnSignal(int number) { gSignal = number; }
#endif

}  // namespace

void CatchInterrupts() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool Interrupted() { return gSignal.load() != 0; }

int InterruptExitCode() { return 128 + (gSignal.load() ? gSignal.load() : SIGINT); }
