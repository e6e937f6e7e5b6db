#include "kit/alloc.hpp"

namespace {
int fail_countdown = 0;  // 0: never fail
}

void kit_fail_allocation_after(int n) { fail_countdown = n; }

namespace kit_alloc_detail {
bool should_fail() {
    if (fail_countdown <= 0) return false;
    return --fail_countdown == 0;
}
}  // namespace kit_alloc_detail
