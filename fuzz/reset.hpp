// Puts the interpreter back into its start-up state so that one fuzzing
// process can run input after input.
#pragma once

// The first heap chunk becomes the whole heap again, all zero: the bytes
// the last run used are cleared, or, when `remap` says that something
// else was mapped over part of it, it is mapped afresh at its address.
// The symbol table empties, and the rest starts over through
// init_interpreter_state, as at start-up (with no terminal). Other
// mappings are the caller's to give back. init_interpreter must have run
// once before.
void reset_interpreter_for_fuzzing(bool remap);

// Start of the first heap chunk, as init_interpreter mapped it.
unsigned long first_heap_chunk();
