// What the session shows under a runner's error message: what the error
// was about (the argument refused, the value in the operator's place, a
// near miss of an unbound name) and the chain of the applications that
// were running, innermost first, each with the place it was read at.
// Repeats are folded ("x 3"); tail calls left no frame of their own.
#pragma once

#include <string>
#include <vector>

#include "../worker/protocol.hpp"

// The lines under the message, at most about `chain_lines` of them for the
// chain.
std::string failure_text(const FailureReport& r, size_t chain_lines);

// ,bt: the whole chain the report holds.
std::string chain_text(const FailureReport& r);
