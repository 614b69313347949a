// What a runner tells the session as it ends with an error or a Ctrl-C
// (protocol.hpp's FailureReport): what the error was about and the chain
// of the applications running, each printed by the interpreter's own
// printer, cut to one line, with the place its list was read at.
#pragma once

#include <string>
#include <vector>

#include "../runtime/errors.hpp"
#include "protocol.hpp"

FailureReport failure_report_of_fatal(const FatalReport& fatal);
FailureReport failure_report_of_interrupt();

// Every name the global environment binds and every keyword: the NAMES
// answer, and where a report looks for an unbound name's near misses.
std::vector<std::string> state_names();
