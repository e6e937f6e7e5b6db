#include "kit/compression.hpp"

const CompressionFacts* compression_facts(uint16_t value) {
    for (const CompressionFacts& facts : COMPRESSIONS)
        if (facts.value == value) return &facts;
    return nullptr;
}
