# Entry points. `make test` and `make demo` are the two set-up commands of the
# README; the others are for developers and CI.
JOBS ?= $(shell nproc)
# Each step prints how long it took (scripts/phase).
PHASE = $(CURDIR)/scripts/phase
# Run inside a build folder: the browser tests share the slots that the
# configure step wrote into ctest-resources.json.
# -j counts slots, two a core: a test takes two, one that mostly waits one
# (tests/CMakeLists.txt). At least 8 slots: most tests spend much of their
# time waiting on their peers, and on 2 cores 4 tests at once took 15 % less
# time than 2 (and no test needs a core to itself).
CTEST_SLOTS = $(shell n=$$((2 * $(JOBS))); [ $$n -lt 8 ] && n=8; echo $$n)
CTEST = ctest --output-on-failure -j$(CTEST_SLOTS) --resource-spec-file ctest-resources.json
# The compiler cache, where installed (scripts/setup installs it): a build
# of the same sources in another folder, such as CI's clone beside the
# checkout it tests, is served what was compiled there. The paths on the
# command lines are made relative to the build folder (CCACHE_BASEDIR), and
# CMakeLists.txt maps those inside the objects. Looked up when a recipe
# runs, after setup: a first `make test` installs it and uses it.
CCACHE = $(shell command -v ccache 2>/dev/null)
LAUNCHER = -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR = $(CURDIR)

.PHONY: setup setup-demo test demo test-nat test-sanitize test-tsan test-stress test-cpu bench clean

setup:
	$(PHASE) setup bash scripts/setup

setup-demo:
	bash scripts/setup demo

test: setup
	$(PHASE) configure cmake -S . -B build -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(PHASE) build cmake --build build
	cd build && $(PHASE) test $(CTEST)

# The storage client on the simulated home network: only the packages and
# targets it needs (the program and the simulated programs it starts); it
# prints each device's local URL and serves until Ctrl-C.
demo: setup-demo
	cmake -S . -B build -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build --target stelvane-demo
	build/demo/stelvane-demo

# The NAT lab's matrix (every pair of NAT kinds in every relay set-up; make
# test runs it once) NAT_RUNS times each, as root, in JOBS parallel lanes
# (gtest shards).
NAT_RUNS ?= 3
test-nat: setup
	cmake -S . -B build -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build --target tarnwick_natlab_tests testbed-relay
	seq 0 $$(($(JOBS) - 1)) | xargs -P $(JOBS) -I{} env \
	  NAT_LAB_RUNS=$(NAT_RUNS) GTEST_TOTAL_SHARDS=$(JOBS) GTEST_SHARD_INDEX={} \
	  build/tests/tarnwick_natlab_tests --gtest_brief=1

# clang with AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz
# targets are built and run here too.
test-sanitize: setup
	CC=clang CXX=clang++ $(PHASE) "sanitize configure" cmake -S . -B build-sanitize -G Ninja $(LAUNCHER) \
	  -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
	$(PHASE) "sanitize build" cmake --build build-sanitize
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(PHASE) "sanitize test" $(CTEST)

test-tsan: setup
	CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug \
	  -DSANITIZE=thread
	cmake --build build-tsan
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST)

# The suite under CPU load (stress-ng on every core), each test repeated
# until it fails, at most STRESS_RUNS times, in the plain and the sanitizer
# build. For work on threads, lifecycles and timers; not run by CI.
STRESS_RUNS ?= 5
test-stress: setup
	cmake -S . -B build -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build
	CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug \
	  -DSANITIZE=address,undefined
	cmake --build build-sanitize
	bash scripts/stress build $(STRESS_RUNS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  bash scripts/stress build-sanitize $(STRESS_RUNS)

# What each test costs in CPU, with the apps, peers and browsers it starts,
# and the costliest by CPU and by wall time (scripts/test-cpu); in the tree
# `make test` built. For a machine with few cores, CPU is what counts.
test-cpu:
	scripts/test-cpu build -j$(JOBS) --out build/Testing/test-cpu.tsv

bench: setup
	cmake -S . -B build-bench -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench --target bench_all
	for b in build-bench/bench/*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf build build-sanitize build-tsan build-bench
