/*
 * Decides for the backends when an injected fault is due, for tests. Each operation kind has a
 * plan of calls counted, the call to fail at and its code; one more plan counts calls of every
 * kind, and a kill count stops all calls past a number. A plan fires once and then disarms.
 * Without PLATFORM_FAULT_INJECTION the public calls do nothing and the counts read 0.
 */
#include "platform_faults.h"

#ifdef PLATFORM_FAULT_INJECTION

#include <atomic>

namespace {
struct FaultPlan {
    std::atomic<uint32_t> calls;
    std::atomic<uint32_t> nth;
    uint32_t code;
};
FaultPlan gFaults[FAULT_KIND_COUNT];
FaultPlan gAny;
std::atomic<uint32_t> gKillAfter{0};

// Counts a call against a plan: true, once, at its nth call.
bool Due(FaultPlan& plan, uint32_t* errorCode) {
    // The call is counted even with no plan armed, which is what the operation counts read; nth 0
    // means no plan, and zeroing it on firing makes the plan fire only once.
    uint32_t calls = ++plan.calls;
    uint32_t nth = plan.nth.load();
    if (nth == 0 || calls != nth) return false;
    plan.nth = 0;
    *errorCode = plan.code;
    return true;
}

void Plan(FaultPlan& plan, uint32_t nth, uint32_t code) {
    plan.nth = 0;
    plan.calls = 0;
    plan.code = code;
    plan.nth = nth;
}

}  // namespace

void PlatformFailNth(PlatformOperation operation, uint32_t nth, uint32_t errorCode) {
    Plan(gFaults[operation], nth, errorCode);
}

void PlatformFailNthOfAny(uint32_t nth, uint32_t errorCode) { Plan(gAny, nth, errorCode); }

void PlatformKillAfter(uint32_t nth) {
    gAny.calls = 0;
    gKillAfter = nth;
}

uint32_t PlatformOperationCount() { return gAny.calls.load(); }
uint32_t PlatformOperationCountOf(PlatformOperation operation) { return gFaults[operation].calls.load(); }

void PlatformClearFaults() {
    for (FaultPlan& plan : gFaults) Plan(plan, 0, 0);
    Plan(gAny, 0, 0);
    gKillAfter = 0;
}

bool PlatformFaultDue(PlatformOperation operation, uint32_t* errorCode) {
    if (operation == FAULT_SHORT_WRITE) return Due(gFaults[operation], errorCode);
    uint32_t kill = gKillAfter.load();
    // With a kill of 3, calls one to three run and every later one fails; failed calls are not
    // counted.
    if (kill != 0 && gAny.calls.load() >= kill) {
        *errorCode = 1067;  // ERROR_PROCESS_ABORTED: nothing happens any more
        return true;
    }
    if (Due(gAny, errorCode)) return true;
    return Due(gFaults[operation], errorCode);
}

#else

void PlatformFailNth(PlatformOperation, uint32_t, uint32_t) {}
void PlatformFailNthOfAny(uint32_t, uint32_t) {}
void PlatformKillAfter(uint32_t) {}
uint32_t PlatformOperationCount() { return 0; }
uint32_t PlatformOperationCountOf(PlatformOperation) { return 0; }
void PlatformClearFaults() {}

#endif
