// The one record of colour/ and its reset.
#include "colour/colour_state.hpp"

namespace colour_state_detail {
ColourState colour;
}

void reset_colour_state() { colour_state() = ColourState{}; }

void reset_colour_processing() {
    const IntegerRange range = colour_state().integer_range;
    reset_colour_state();
    colour_state().integer_range = range;
}

void set_integer_range(IntegerRange range) { colour_state().integer_range = range; }

IntegerRange integer_range() { return colour_state().integer_range; }

ReductionState& reduction_state() { return colour_state().reduction; }
