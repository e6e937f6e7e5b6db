/*
 * Forwards progress reports to one kit-wide hook.
 */
#include "kit/progress.hpp"

#include "kit/kit_state.hpp"

// Ending a KitStateScope brings back the earlier hook.
void set_progress_hook(ProgressHook hook) { kit_state().progress = hook; }

void report_progress(ProgressStage stage, uint32_t done, uint32_t total) {
    if (ProgressHook hook = kit_state().progress) hook(stage, done, total);
}
