// The library (lib/): its files, beside the build directory or installed
// under share/brindlewharf/, and lib.snap, the files loaded and saved.
#pragma once

#include <string>

// lib.snap beside this program in a build directory, else where it is
// installed; "" when there is none.
std::string library_snapshot();

// The library file whose top-level define gives `name`, or "".
std::string library_file_defining(const std::string& name);
