#include "kit/alloc.hpp"

void kit_fail_allocation_after(int n) { allocation_hook().fail_countdown = n; }

namespace kit_alloc_detail {
constinit AllocationHook allocation_hook;

bool should_fail() {
    int& countdown = allocation_hook.fail_countdown;
    if (countdown <= 0) return false;
    return --countdown == 0;
}
}  // namespace kit_alloc_detail
