#include "kit/progress.hpp"

namespace {

ProgressHook g_progress_hook = nullptr;

}  // namespace

void set_progress_hook(ProgressHook hook) { g_progress_hook = hook; }

void report_progress(ProgressStage stage, uint32_t done, uint32_t total)
{
    if (g_progress_hook) g_progress_hook(stage, done, total);
}
