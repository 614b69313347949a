// The whole interpreter on any text: the REPL runs the input as if it came
// on standard input. Every way a run can end (the end of the text, a fatal
// error, a spent budget) is fine; the sanitizers and libFuzzer's crash,
// hang and memory checks are the oracle.
#include "driver/repl.hpp"
#include "harness.hpp"
#include "reader/reader.hpp"

static void run_repl(const uint8_t* data, size_t size) {
  input_install_image(data, int64_t(size));
  repl_top();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_INPUT) return -1;
  run_input(run_repl, data, size);
  return 0;
}
