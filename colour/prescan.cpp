// The pre-scan: correction curves, the weighted histogram and the analysis
// geometry handed to the palette construction.
#include <cstdint>

#include "colour/colour.hpp"
#include "colour/reduction_state.hpp"

namespace {

ChannelCurve g_curves[3];
ReductionState g_reduction;

}  // namespace

const ChannelCurve& channel_curve(int channel)
{
    if (channel < 0 || channel > 2) channel = 0;
    return g_curves[channel];
}

ReductionState& reduction_state() { return g_reduction; }
