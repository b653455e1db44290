/*
 * Creates and releases the process-wide state: a zero-filled block made global, whose setupFile
 * starts as NO_FILE rather than zero.
 */
#include "core/installer_state.h"

#include <string.h>

ZERO_INITIALISED InstallerState* gInstallerState = nullptr;

InstallerState* CreateInstallerState() {
    void* block = MemAlloc(sizeof(InstallerState));
    if (!block) return nullptr;
    memset(block, 0, sizeof(InstallerState));
    gInstallerState = static_cast<InstallerState*>(block);
    gInstallerState->setupFile = NO_FILE;
    return gInstallerState;
}

void ReleaseInstallerState() {
    MemFree(gInstallerState);
    gInstallerState = nullptr;
}
