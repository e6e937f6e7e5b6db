// The one record of colour/ and its reset.
#include "colour/colour_state.hpp"

namespace colour_state_detail {
ColourState colour;
}

void reset_colour_state() { colour_state() = ColourState{}; }

void reset_colour_processing() { reset_colour_state(); }

ReductionState& reduction_state() { return colour_state().reduction; }
