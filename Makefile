# Top-level commands: build every target, run every test, demo, benchmarks.
PRESETS := linux-x64 linux-x86 win32
# The one version number, as the top-level CMakeLists.txt declares it.
VERSION := $(shell sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

.PHONY: all build deps install dist docs test test-linux-x64 test-linux-x86 test-win32 test-asan test-tsan memcheck fuzz fuzz-smoke clean bench bench-smoke bench-memory demo tqhost-tree $(PRESETS:%=build-%)

# The linux-x64 tree also builds the benchmarks, so that CI keeps them compiling.
CMAKE_ARGS_linux-x64 := -DTQ_BUILD_BENCH=ON
BENCH_TREE := build/linux-x64-bench
BENCH_REPETITIONS ?= 9

all: build

# The linux-x86 build runs its test programs to list their tests, so 32-bit
# programs must run before building, not only before testing.
deps:
	@bash scripts/install-deps.sh
	@bash scripts/setup-i386-exec.sh

build: deps $(PRESETS:%=build-%)

$(PRESETS:%=build-%): build-%:
	cmake --preset $* $(CMAKE_ARGS_$*) >/dev/null
	cmake --build --preset $*

test: deps
	@bash scripts/setup-i386-exec.sh
	$(MAKE) build
	ctest --preset linux-x64
	ctest --preset linux-x86
	ctest --preset win32
	$(MAKE) bench-smoke
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) fuzz-smoke

# The whole suite again under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer; it includes a quick validation of every module.
test-asan: deps
	cmake --preset linux-x64-asan >/dev/null
	cmake --build --preset linux-x64-asan
	ctest --preset linux-x64-asan

# Instances side by side on many threads under ThreadSanitizer: the validator's
# threads group on every module, the frame's and the host library's tests,
# and the crew that runs a patch's units side by side.
# Any report fails the test that shows it.
test-tsan: deps
	cmake --preset linux-x64-tsan >/dev/null
	cmake --build --preset linux-x64-tsan
	ctest --preset linux-x64-tsan

# Fuzzing in a clang tree: every module for FUZZ_SECONDS; make test runs a bounded round.
FUZZ_SECONDS ?= 60
FUZZ_TREE := build/linux-x64-fuzz
MODULE_NAMES = $(notdir $(patsubst %/CMakeLists.txt,%,$(wildcard modules/*/CMakeLists.txt)))

fuzz: deps
	cmake --preset linux-x64-fuzz >/dev/null
	cmake --build --preset linux-x64-fuzz --target tqfuzz
	bash tools/validate/fuzz/run-fuzz.sh $(FUZZ_TREE) $(FUZZ_SECONDS) $(MODULE_NAMES)

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=20

# The validator's lifecycle group under valgrind: no leak of any kind and no invalid access.
memcheck: deps
	cmake --preset linux-x64 $(CMAKE_ARGS_linux-x64) >/dev/null
	cmake --build --preset linux-x64 --target tqvalidate
	valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
	  --show-leak-kinds=definite,indirect,possible build/linux-x64/bin/tqvalidate --no-fork --group lifecycle $(MODULE_NAMES)

# Every benchmark once, briefly, at block 64: they must run, their figures are not judged.
bench-smoke:
	build/linux-x64/bench/tq_bench --benchmark_min_time=0.001 --benchmark_filter='/64$$|/64/real_time$$|Memory/.*/48000' >/dev/null

# Benchmarks against the Faust peers: prints the table and writes bench/results.json.
# The repetitions of all cases run in random order, so that a burst of load
# from elsewhere on the machine spreads over many cases' repetitions, where
# the median discards it, instead of taking every repetition of one case.
# Nine of them: on a shared machine a busy spell lasts seconds and can take
# two of five; the table names the cases whose repetitions still disagree.
bench: deps
	cmake --preset linux-x64 -B $(BENCH_TREE) -DTQ_BUILD_BENCH=ON >/dev/null
	cmake --build $(BENCH_TREE) --target tq_bench tqmodules_python
	$(BENCH_TREE)/bench/tq_bench --benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_min_time=0.05 \
	  --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true --benchmark_out=$(BENCH_TREE)/benchmarks.json --benchmark_out_format=json >/dev/null
	python3 bench/scripts/table.py $(BENCH_TREE)/benchmarks.json bench/results.json
	$(MAKE) bench-memory
	PYTHONPATH=$(BENCH_TREE)/python TQHOST_BINARY=$(BENCH_TREE)/bin/tqhost /usr/bin/python3 bench/scripts/python_bench.py

# Peak memory of tqhost against audio length (96 kHz stereo up to one hour), for a render and a patch.
bench-memory:
	cmake --preset linux-x64 -B $(BENCH_TREE) -DTQ_BUILD_BENCH=ON >/dev/null
	cmake --build $(BENCH_TREE) --target tqhost
	/usr/bin/python3 bench/scripts/stream_memory.py $(BENCH_TREE)/bin/tqhost bench/stream-memory.json

# tqhost in the linux-x64 tree, with only what its build needs installed.
tqhost-tree:
	@bash scripts/install-deps.sh demo
	cmake --preset linux-x64 >/dev/null
	cmake --build --preset linux-x64 --target tqhost

# Builds linux-x64 and renders the demo patch and two plots into out/; it
# installs only what that build needs.
demo: tqhost-tree
	mkdir -p out
	build/linux-x64/bin/tqhost run patches/demo.json
	build/linux-x64/bin/tqhost plot tonebiquad --response --each Type --set Resonance=7V -o out/tonebiquad-response.png
	build/linux-x64/bin/tqhost plot velvetdrive --transfer --each Shape=2V,5V,8V --amplitude 10V -o out/velvetdrive-transfer.png

# The generated parts of docs/modules/*.md: pin tables from the module libraries and plots by tqhost.
docs: tqhost-tree
	/usr/bin/python3 scripts/make-docs.py build/linux-x64/bin/tqhost

# Installs tqhost, tqvalidate, the linux-x64 modules (lib/tq-modules), the SDK,
# the Python package when the tree builds it (with its module libraries, in
# lib/python3/dist-packages) and the docs under PREFIX.
PREFIX ?= /usr/local
install:
	@bash scripts/install-deps.sh demo
	cmake --preset linux-x64 >/dev/null
	cmake --build --preset linux-x64
	cmake --install build/linux-x64 --prefix $(PREFIX)

# Release archives into build/dist: the win32 zip, the linux-x64 tarball and .deb;
# then a second clean build of the win32 modules elsewhere must give the same DLL bytes.
DIST_DIR := build/dist
dist: deps build-linux-x64 build-win32
	rm -rf $(DIST_DIR)
	cpack --config build/linux-x64/CPackConfig.cmake -B $(DIST_DIR) >/dev/null
	cpack --config build/win32/CPackConfig.cmake -B $(DIST_DIR) >/dev/null
	rm -rf $(DIST_DIR)/_CPack_Packages
	bash scripts/check-reproducible.sh . build/win32/modules $(DIST_DIR)/tq-modules-$(VERSION)-win32.zip
	@ls -l $(DIST_DIR)

clean:
	rm -rf build
