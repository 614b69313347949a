// Opening, sizing and reading named files for the file builtins ("load",
// "file->string", "write-file", "open-output-file"). Every failure of the
// system is reported by the result: a negative descriptor or size.
#pragma once

#include <cstdint>

#include "../runtime/value.hpp"

// A descriptor that no port value reaches: the channel of a program that
// runs the interpreter for another (the session's worker), which a port
// value resumed from a snapshot could otherwise name. Writes to a port on
// it go nowhere and closing it does nothing, as for a descriptor that is
// not open. -1, none, in the plain interpreter.
extern int port_reserved_fd;

// Opens the named file read-only; -1 when the name breaks the file-name
// rule or the open fails. The open does not wait: a FIFO without a writer
// opens at once and then fails to size.
int open_named_for_reading(const String* name);

// Opens the named file for writing (created, emptied, mode 0644 under the
// process's mask); -1 when the name breaks the file-name rule or the open
// fails.
int open_named_for_writing(const String* name);

// The size of the file behind fd from a seek to its end; -1 for a
// directory (whose seek size means nothing) or a descriptor that cannot
// seek. The file offset is left at the end.
int64_t readable_size(int fd);
