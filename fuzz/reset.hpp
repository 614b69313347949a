// Puts the interpreter back into its start-up state so that one fuzzing
// process can run input after input.
#pragma once

// restart_interpreter on the first heap chunk: `remap` says that
// something else was mapped over part of it. Other mappings are the
// caller's to give back. init_interpreter must have run once before.
void reset_interpreter_for_fuzzing(bool remap);

// Start of the first heap chunk, as init_interpreter mapped it.
unsigned long first_heap_chunk();
