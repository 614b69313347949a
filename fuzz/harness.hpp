// What the fuzz targets share: one interpreter in the process, put back
// into its start-up state before every input, and a sandbox around what
// an input may do to the process and the machine.
//
// The fuzz build links with --wrap for mmap, munmap, open and write, so
// every call the interpreter makes goes through the wrappers in
// harness.cpp while an input runs:
//   - mappings made by an input are recorded and given back afterwards,
//     and their total is capped (beyond it the interpreter sees a failed
//     mapping, that is, out of memory);
//   - a file name holding a slash is refused unless it is /dev/null or
//     /dev/full, so inputs touch nothing outside a scratch directory that
//     is emptied after every input;
//   - the count of writes is capped like the count of evaluation steps,
//     so printing a huge value cannot run for minutes.
// Descriptors that an input leaves open are closed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Status an input's run ended with: 0 at the end of its text, 1 after a
// fatal error, 2 when a budget (steps, writes) ran out.
using RunBody = void (*)(const uint8_t* data, size_t size);

// Runs `body` on a freshly reset interpreter; a fatal error or the end of
// the REPL comes back here. Returns the exit status the run would have had.
int run_input(RunBody body, const uint8_t* data, size_t size);

// While on, writes to descriptor 1 are kept in captured_output instead.
extern bool capture_stdout;
extern std::string captured_output;

// Longest input run. Mutation keeps to libFuzzer's -max_len; this bound
// only lets the big hostile seeds (data nested a million deep) run.
constexpr size_t FUZZ_MAX_INPUT = size_t(4) << 20;
