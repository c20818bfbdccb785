// Linked only into the test copy of the local shell (qlx_voru_local_faults): arms the fault hook
// before main from the environment, so a test can end or fail the shell at its Nth file step.
//   VORU_FAULT_AT=N        the step (counted from the start of the process)
//   VORU_FAULT_ACTION=end  kill the process there (default); "fail" fails the step instead (a write
//                          after putting its first VORU_FAULT_CUT bytes, none by default); "cut"
//                          lets a write put only its first VORU_FAULT_CUT bytes into the file first;
//                          "stop" stops the process there (SIGSTOP) and, once continued, takes the step
//   VORU_FAULT_KINDS=M     the step kinds counted, a bit mask of fault_step (default: file steps)
//   VORU_FAULT_COUNT=K     the K - 1 steps after the Nth fail too (whole), as a failing disk's do
// The programs that ship carry no such trigger.
#include <cstdlib>
#include <cstring>

#include "platform/fault_hook.h"

namespace {

struct arm_from_environment {
    arm_from_environment() {
        using namespace zu::platform;
        const char* at = std::getenv("VORU_FAULT_AT");
        if (!at) return;
        const char* action = std::getenv("VORU_FAULT_ACTION");
        const char* kinds = std::getenv("VORU_FAULT_KINDS");
        const char* cut = std::getenv("VORU_FAULT_CUT");
        const char* count = std::getenv("VORU_FAULT_COUNT");
        uint32_t mask = kinds ? uint32_t(std::strtoul(kinds, nullptr, 0))
                              : every_fault_step & ~fault_step_bit(fault_step::allocate);
        fault_action chosen = fault_action::end_process;
        if (action && std::strcmp(action, "fail") == 0) chosen = fault_action::fail;
        if (action && std::strcmp(action, "cut") == 0) chosen = fault_action::cut_write;
        if (action && std::strcmp(action, "stop") == 0) chosen = fault_action::stop_process;
        arm_fault(std::strtoull(at, nullptr, 10), chosen, mask, cut ? std::strtoull(cut, nullptr, 10) : 0,
                  count ? std::strtoull(count, nullptr, 10) : 1);
    }
} armed;

} // namespace
