// How far a long pass over an image has come, for whoever shows it beside
// the progress marks on the console (a window's title and bar). One hook,
// set by the monitor; the passes report at each of their marks.
#pragma once

#include <cstdint>

enum class ProgressStage : uint8_t { prescan, load };

using ProgressHook = void (*)(ProgressStage stage, uint32_t done, uint32_t total);

// Sets the hook (null: none).
void set_progress_hook(ProgressHook hook);
// Tells the hook that `done` of `total` rows of the stage are through.
void report_progress(ProgressStage stage, uint32_t done, uint32_t total);
