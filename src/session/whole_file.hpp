// A file's bytes, read whole: "" when it cannot be read.
#pragma once

#include <string>

std::string whole_file(const std::string& path);
