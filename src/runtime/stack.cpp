#include "stack.hpp"

#include <cstdlib>
#include <sys/mman.h>
#include <sys/resource.h>

#include "sysmem.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define BW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define BW_ASAN 1
#endif
#endif

uintptr_t stack_floor;

// What a checked frame's unchecked callees (a builtin, a system call, the
// sanitizers' own frames) may use below the floor.
constexpr uint64_t STACK_MARGIN = uint64_t(1) << 20;

#ifdef BW_ASAN
constexpr uint64_t STACK_WANTED = uint64_t(16) << 30;  // sanitizer frames are large
#else
constexpr uint64_t STACK_WANTED = uint64_t(2) << 30;
#endif
constexpr uint64_t STACK_SMALLEST = uint64_t(16) << 20;

static void (*large_body)();
#ifdef BW_ASAN
static void* launcher_fake_stack;
#endif

#ifdef BW_SMALL_STACK
// Test builds (BW_SMALL_STACK): BW_STACK_MB in the environment sets the
// stack's size in megabytes. The sanitizer build's stack is 16 GB and its
// frames are large, so only with a small stack does it reach the depth
// limit in moments; an address-space limit cannot size it, as it does the
// plain build's, since the sanitizers reserve terabytes.
static uint64_t size_from_environment() {
  const char* text = getenv("BW_STACK_MB");
  if (!text || !*text) return 0;
  char* end;
  unsigned long long mb = strtoull(text, &end, 10);
  if (*end || mb == 0 || mb > (STACK_WANTED >> 20)) return 0;
  return uint64_t(mb) << 20;
}
#endif

// A reservation sized to what the system grants: under a limited address
// space a quarter of it, so that the heap keeps the rest.
static uint64_t wanted_size() {
  uint64_t want = STACK_WANTED;
#ifdef BW_SMALL_STACK
  if (uint64_t size = size_from_environment()) want = size < STACK_SMALLEST ? STACK_SMALLEST : size;
#endif
  rlimit as;
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY && as.rlim_cur / 4 < want)
    want = as.rlim_cur / 4;
  return want & ~uint64_t(4095);
}

static void large_entry() {
#ifdef BW_ASAN
  __sanitizer_finish_switch_fiber(launcher_fake_stack, nullptr, nullptr);
#endif
  large_body();
  process_exit(0);
}

// Falls back to the process stack, bounded by its resource limit.
[[noreturn]] static void run_on_process_stack(void (*body)()) {
  rlimit st;
  uint64_t size = uint64_t(8) << 20;
  if (getrlimit(RLIMIT_STACK, &st) == 0 && st.rlim_cur != RLIM_INFINITY) size = st.rlim_cur;
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uint64_t usable = size > 2 * STACK_MARGIN ? size - 2 * STACK_MARGIN : size / 2;
  stack_floor = here - usable;
  body();
  process_exit(0);
}

void run_on_large_stack(void (*body)()) {
  uint64_t size = wanted_size();
  void* mem = MAP_FAILED;
  for (; size >= STACK_SMALLEST; size /= 2) {
    mem = mmap(nullptr, size, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mem != MAP_FAILED) break;
  }
  if (mem == MAP_FAILED) run_on_process_stack(body);
  uintptr_t low = reinterpret_cast<uintptr_t>(mem);
  mprotect(mem, PAGE_SIZE, PROT_NONE);  // guard page
  // Deep recursion faults in far fewer pages. The top 2 MB, all that most
  // runs use, keeps small pages so that start-up clears no huge page.
  ask_huge_pages(mem, size - HUGE_PAGE_SIZE);
  stack_floor = low + PAGE_SIZE + STACK_MARGIN;
  large_body = body;
#ifdef BW_ASAN
  __sanitizer_start_switch_fiber(&launcher_fake_stack, mem, size);
#endif
  // Point the stack pointer at the top of the new stack (16-byte aligned,
  // as the call's pushed return address then leaves it as the ABI wants)
  // and call the entry, which never returns.
  uintptr_t top = (low + size) & ~uintptr_t(15);
  asm volatile(
      "mov %0, %%rsp\n\t"
      "xor %%ebp, %%ebp\n\t"
      "call *%1\n\t"
      "ud2"
      :
      : "r"(top), "r"(&large_entry)
      : "memory");
  __builtin_unreachable();
}
