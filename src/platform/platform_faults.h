// Shared by both backends: asks whether an injected fault is due now.
#pragma once

#include "platform.h"

#ifdef PLATFORM_FAULT_INJECTION
bool PlatformFaultDue(PlatformOperation operation, uint32_t* errorCode);
#else
inline bool PlatformFaultDue(PlatformOperation, uint32_t*) { return false; }
#endif

// The byte count a write is to write: count, or half of it when a short
// write is due.
inline uint32_t WriteCountAfterFaults(uint32_t count) {
    uint32_t unused;
    return PlatformFaultDue(FAULT_SHORT_WRITE, &unused) ? count / 2 : count;
}
