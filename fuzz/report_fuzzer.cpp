// libFuzzer target: fuzz::report on each input; anything it finds wrong aborts.
#include <cstdio>
#include <cstdlib>

#include "fuzz/entries.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (std::string why = fuzz::report(data, size); !why.empty()) {
        std::fprintf(stderr, "fuzz::report: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
