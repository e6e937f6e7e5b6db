// What a process holds open, as the system lists it in /proc/PID/fd.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The files of directory dir (a path without a trailing "/") that process
// pid (0: this one) holds open and that no name in dir leads to any more,
// each as the system names it: "DIR/#12345 (deleted)" for a file made
// without a name, "DIR/NAME (deleted)" for one whose name was removed.
std::vector<std::string> nameless_open_files(const std::string& dir, pid_t pid = 0);

// The names in directory dir, "." and ".." left out.
std::vector<std::string> names_in(const std::string& dir);
