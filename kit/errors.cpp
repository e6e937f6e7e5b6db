// The kit's one reporting path: a replaceable handler with one message text.
#include <cstdarg>
#include <cstdio>

#include "kit/console.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"

void set_error_handler(ErrorHandler handler) { kit_state().handler = handler; }

void default_error_printer(const char* message) {
    // The message is a %s argument, which console_print leaves as it is, so it is encoded here.
    console_print(stderr, "(ORTOLAN v%d.%02d.%d) %s\n", KIT_VERSION_MAJOR, KIT_VERSION_MINOR,
                  KIT_VERSION_PATCH, console_encode(message).c_str());
    fflush(stderr);
}

void kit_report(const char* message) {
    ++kit_state().reports_made;
    ErrorHandler handler = kit_state().handler;
    if (handler == nullptr) handler = default_error_printer;
    handler(console_translate(message));
}

uint32_t kit_reports_made() { return kit_state().reports_made; }

void kit_reportf(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // The format is translated before it is filled in, as the catalogue is keyed by the format.
    // The result is cut to 511 bytes.
    vsnprintf(buffer, sizeof buffer, console_translate(format), args);
    va_end(args);
    kit_report(buffer);
}
