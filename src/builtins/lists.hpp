// What the list builtins offer the rest of the interpreter.
#pragma once

#include "../runtime/value.hpp"

// Structural equality ("equal?"): #t or #f.
Value deep_equal(Value a, Value b);
