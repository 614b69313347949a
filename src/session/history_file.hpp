// The history file, ~/.brindlewharf_history: one entry a line, so that a
// line typed alone stays the plain line rlwrap keeps for the plain
// interpreter in the same file. A whole datum typed over several lines is
// one entry: its newlines are written as RS 'n' (RS is the byte 0x1E) and
// an RS of its own as RS RS; a line with neither is written as it is.
#pragma once

#include <string>
#include <vector>

std::string history_line_of(const std::string& entry);
std::string history_entry_of(const std::string& line);

// The last `keep` entries of the file; a file grown to twice that is cut
// back to them. Only a regular file is read, and of a very long one only
// its end.
std::vector<std::string> history_file_read(const std::string& path, size_t keep);

void history_file_append(const std::string& path, const std::string& entry);
