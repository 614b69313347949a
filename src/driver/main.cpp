// Process entry: start-up, then the REPL on the interpreter's own stack.
#include <csignal>

#include "../runtime/stack.hpp"
#include "repl.hpp"

static void interpreter_main() {
  init_interpreter();
  repl_top();
}

int main() {
  // A reader that goes away (a closed pipe) must not kill the process:
  // the write then fails quietly like any other failed write.
  signal(SIGPIPE, SIG_IGN);
  // Likewise a file that reaches the file-size limit: the write fails and
  // the builtin that wrote reports it.
  signal(SIGXFSZ, SIG_IGN);
  run_on_large_stack(interpreter_main);
}
