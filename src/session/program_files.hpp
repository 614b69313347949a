// Where the session's companions are: the directory of this program's own
// file, beside which a build directory holds the worker and the plain
// interpreter, and below which an installation keeps them under
// ../libexec/brindlewharf/ and the library under ../share/brindlewharf/
// (library.hpp).
#pragma once

#include <string>

// The directory of this program's file ("." when it cannot be told).
const std::string& program_directory();

// The worker binary: beside this program, else where it is installed.
std::string worker_binary();
