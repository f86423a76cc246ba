# Top-level commands: build every target, run every test, demo, benchmarks.
PRESETS := linux-x64 linux-x86 win32

.PHONY: all build deps test test-linux-x64 test-linux-x86 test-win32 clean $(PRESETS:%=build-%)

all: build

# The linux-x86 build runs its test programs to list their tests, so 32-bit
# programs must run before building, not only before testing.
deps:
	@bash scripts/install-deps.sh
	@bash scripts/setup-i386-exec.sh

build: deps $(PRESETS:%=build-%)

build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $*

test: deps
	@bash scripts/setup-i386-exec.sh
	$(MAKE) build
	ctest --preset linux-x64
	ctest --preset linux-x86
	ctest --preset win32

clean:
	rm -rf build
