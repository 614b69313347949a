// brindlewharf-repl FILE: the file run as the plain interpreter runs it
// from standard input (no prompt, each result printed, status 1 at the
// first error), in a worker, so that an error also shows what it was
// about and where, on standard error after the interpreter's message. A
// first line that begins with "#!" is skipped (an executable script).
#pragma once

#include <string>

// The exit status: the interpreter's, or the one (exit) asked for.
int run_script(const std::string& file);
