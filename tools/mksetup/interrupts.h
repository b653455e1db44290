// Ctrl-C and its kin during the long work: a flag that the encoder and the
// extract pass look at, so that they stop at their next step and remove
// what they had begun.
#pragma once

// Catches SIGINT and SIGTERM (Ctrl-C, Ctrl-Break and closing the console on
// Windows) from now on; they only set the flag.
void CatchInterrupts();
bool Interrupted();
// The exit code after an interrupt: 128 and the signal, as shells report it.
int InterruptExitCode();
