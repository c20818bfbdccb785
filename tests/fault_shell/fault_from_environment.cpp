// Linked only into the test copy of the local shell (qlx_voru_local_faults): arms the fault hook
// before main from the environment, so a test can end or fail the shell at its Nth file step.
//   VORU_FAULT_AT=N        the step (counted from the start of the process)
//   VORU_FAULT_ACTION=end  kill the process there (default); "fail" fails the step instead
//   VORU_FAULT_KINDS=M     the step kinds counted, a bit mask of fault_step (default: file steps)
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
        uint32_t mask = kinds ? uint32_t(std::strtoul(kinds, nullptr, 0))
                              : every_fault_step & ~fault_step_bit(fault_step::allocate);
        arm_fault(std::strtoull(at, nullptr, 10),
                  action && std::strcmp(action, "fail") == 0 ? fault_action::fail : fault_action::end_process, mask);
    }
} armed;

} // namespace
