// The configuration file: reduction settings and correction tables.
#include <cstdint>

#include "colour/colour.hpp"
#include "colour/reduction_state.hpp"

namespace {

constexpr int CORRECTION_SLOTS = 16;

ReductionSettings g_settings;
// A slot holds a table once it is loaded; null otherwise.
uint8_t* g_tables[CORRECTION_SLOTS] = {};

}  // namespace

ReductionSettings& reduction_settings() { return g_settings; }

const uint8_t* correction_table(int n)
{
    if (n < 0 || n >= CORRECTION_SLOTS) return nullptr;
    return g_tables[n];
}
