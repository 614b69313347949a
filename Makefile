# Quick start: `make run` builds the interpreter and the interactive
# session brindlewharf-repl (no GoogleTest needed) and starts the session;
# `make test` builds and runs every test on the Release build and on an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the lookup's
# tests on a build with the mirror's plain search; `make bench`
# compares its speed with other Scheme interpreters (see bench/). Each
# first installs the Debian packages it needs that are missing
# (.ci/install-deps).
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
PORTABLE_BUILD ?= build-portable
PREFIX ?= /usr/local
DESTDIR ?=
# Extra options for configuring the build directories, e.g.
# -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON to show that `make binary` needs none.
CMAKE_FLAGS ?=

PROGRAMS = brindlewharf brindlewharf-repl
# Run by brindlewharf-repl, never by hand: installed under libexec.
HELPERS = brindlewharf-worker
# The library's files loaded and saved, $(BUILD)/lib.snap, which a session
# starts from.
SNAPSHOTS = lib_snapshot

.PHONY: all binary build asan portable run test unit blackbox session bench install clean fuzz fuzz-build \
  difftest deps-run deps-test

all: binary

deps-run:
	@.ci/install-deps run
deps-test:
	@.ci/install-deps test

# The interpreter and the session program. BW_TESTS is left as the build
# directory has it (off in a new one), so this never needs GoogleTest.
binary: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) $(HELPERS) $(SNAPSHOTS)

build: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBW_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build also checks every record cast and every lookup's
# record against a walk of the chain by pointer, and takes its stack's
# size from BW_STACK_MB so that the tests reach the depth limit quickly.
asan: deps-test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBW_SANITIZE=ON -DBW_TESTS=ON \
	  -DBW_SMALL_STACK=ON -DBW_CHECKED_ACCESS=ON -DBW_CHECKED_WALK=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The mirror's search in plain code, which the vector search replaces
# wherever the processor has one, with every lookup checked against a
# walk of the chain by pointer: only what its test stages run.
portable: deps-test
	cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBW_TESTS=ON \
	  -DBW_PORTABLE_WALK=ON -DBW_CHECKED_WALK=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(PORTABLE_BUILD) -j $(JOBS) --target brindlewharf unit_tests

# The session, after a build that shows only what needs reading: its
# warnings and errors, not the progress lines and the directories make
# enters. The build's status comes out through descriptor 3, past the
# filter.
BUILD_NOISE = ^\[ *[0-9]+%\] |^g?make\[[0-9]+\]: (Entering|Leaving) directory|^Consolidate compiler generated
run: deps-run
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@test -x $(BUILD)/brindlewharf-repl || echo "Building $(PROGRAMS) in $(BUILD)/ ..."
	@status=$$( { { cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) $(HELPERS) $(SNAPSHOTS) 2>&1; echo $$? >&3; } \
	  | grep -v -E '$(BUILD_NOISE)' >&2; } 3>&1 ); exit $$status
	@$(BUILD)/brindlewharf-repl

# Every stage runs and prints its own line; tests/total.py adds them up
# in a last line and fails when any stage failed.
test: build asan portable
	python3 tests/total.py \
	  "./$(BUILD)/unit_tests --gtest_brief=1" \
	  "./$(BUILD)/unit_tests_traced --gtest_brief=1" \
	  "ASAN_OPTIONS=detect_leaks=0 ./$(ASAN_BUILD)/unit_tests --gtest_brief=1" \
	  "ASAN_OPTIONS=detect_leaks=0 ./$(ASAN_BUILD)/unit_tests_traced --gtest_brief=1" \
	  "./$(PORTABLE_BUILD)/unit_tests --gtest_brief=1 --gtest_filter='Mirror.*'" \
	  "python3 tests/blackbox/run.py $(PORTABLE_BUILD)/brindlewharf -k lookup" \
	  "python3 tests/blackbox/run.py $(BUILD)/brindlewharf" \
	  "python3 tests/blackbox/run.py --sanitized $(ASAN_BUILD)/brindlewharf" \
	  "python3 tests/session/run.py $(BUILD)" \
	  "python3 tests/session/run.py --sanitized $(ASAN_BUILD)" \
	  "python3 tests/docs/run.py $(BUILD)/brindlewharf" \
	  "python3 tests/docs/run.py --sanitized $(ASAN_BUILD)/brindlewharf" \
	  "python3 tests/docs/install.py"

# Single stages of `make test`, on the Release build alone: the unit
# tests, the black-box cases, and the session on pseudo-terminals (about
# two minutes). HACKING.md shows how to run one case of each.
unit: build
	./$(BUILD)/unit_tests --gtest_brief=1

blackbox: build
	python3 tests/blackbox/run.py $(BUILD)/brindlewharf

session: build
	python3 tests/session/run.py $(BUILD)

# The binary and the manual page, under $(DESTDIR)$(PREFIX); the library
# files and lib.snap, all of them loaded and saved (in the order
# CMakeLists.txt gives), under share/brindlewharf.
LIB_DIR = $(DESTDIR)$(PREFIX)/share/brindlewharf

install: binary
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 755 $(PROGRAMS:%=$(BUILD)/%) $(DESTDIR)$(PREFIX)/bin
	install -m 644 $(PROGRAMS:%=doc/%.1) $(DESTDIR)$(PREFIX)/share/man/man1
	install -d $(DESTDIR)$(PREFIX)/libexec/brindlewharf
	install -m 755 $(HELPERS:%=$(BUILD)/%) $(DESTDIR)$(PREFIX)/libexec/brindlewharf
	install -d $(LIB_DIR)
	install -m 644 lib/*.scm $(BUILD)/lib.snap $(LIB_DIR)
# The README, where the manual page says it is.
	install -d $(DESTDIR)$(PREFIX)/share/doc/brindlewharf
	install -m 644 README.md $(DESTDIR)$(PREFIX)/share/doc/brindlewharf/README.md

# Times the interpreter against the installed peer Schemes, writes
# bench/results.md and copies its figures into both READMEs; never part of
# `make test`.
bench: build
	sh bench/snapshot/run.sh
	python3 bench/run.py
	python3 bench/speed_section.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(PORTABLE_BUILD) $(FUZZ_BUILD)

# Fuzz targets (libFuzzer, clang++): each runs FUZZ_SECONDS on FUZZ_JOBS
# processes after its hostile seeds; findings land in build-fuzz/findings/.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= $(JOBS)

fuzz-build:
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: build fuzz-build
	python3 fuzz/run.py $(FUZZ_BUILD) --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) --interpreter $(BUILD)/brindlewharf

# Differential test: DIFF_COUNT random programs on brindlewharf and guile,
# then DIFF_COUNT programs of random calls of the lib/ procedures; on the
# Release build, then on the sanitizer build, whose lookups are checked
# against a walk of the chain by pointer.
DIFF_COUNT ?= 3000

difftest: build asan
	python3 tests/difftest/run.py $(BUILD)/brindlewharf --count $(DIFF_COUNT)
	python3 tests/difftest/run.py $(BUILD)/brindlewharf --count $(DIFF_COUNT) --library
	ASAN_OPTIONS=detect_leaks=0 python3 tests/difftest/run.py $(ASAN_BUILD)/brindlewharf --count $(DIFF_COUNT)
	ASAN_OPTIONS=detect_leaks=0 python3 tests/difftest/run.py $(ASAN_BUILD)/brindlewharf --count $(DIFF_COUNT) --library
