// Modules kept beside the executable and loaded only by the runs that need
// them (the window's, the PNG writer's), so that other runs map none of the
// libraries under them.
#pragma once

#include <string>

// Where modules are looked for besides the executable's directory (null:
// nowhere else). A program that is not kestrel but links the monitor, such
// as a test program, points it at the build directory.
extern const char* module_directory;

// Opens module `file` from the executable's directory, or from
// ../lib/kestrel beside it when the file is there instead (else from
// module_directory) and returns its symbol `entry`; null, with the reasons,
// when it cannot be loaded. A module stays loaded to the end of the process.
void* load_module_entry(const char* file, const char* entry, std::string& error);
