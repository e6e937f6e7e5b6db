// The one record of colour/ and its reset.
#include "colour/colour_state.hpp"

ColourState g_colour_state;

void reset_colour_state() { g_colour_state = ColourState{}; }

void reset_colour_processing() { reset_colour_state(); }

ReductionState& reduction_state() { return g_colour_state.reduction; }
