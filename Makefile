# Thin wrapper over CMake. `make run` opens the desktop host on the bundled demo; `make test`
# builds warnings-as-errors and runs every test, then the sanitizer build's tests.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
WIN32_BUILD ?= build-win32
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

.PHONY: format-check all deps build run deb vsix test test-release test-asan test-win32 test-tsan fuzz clean \
  test-web

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/shell/zekora $(BUILD)/examples/plasma.zek

# The Debian package of the release build: $(BUILD)/zekora_<version>_<arch>.deb.
deb: build
	cd $(BUILD) && cpack -G DEB

# The editor extension for VS Code, packed with @vscode/vsce: $(BUILD)/zekora-<version>.vsix.
vsix: deps
	scripts/make-vsix.sh $(BUILD)

test: deps format-check test-release test-asan test-tsan fuzz test-win32 test-web

# Every C and C++ source as clang-format leaves it.
format-check:
	git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

test-release:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure -LE web

# Address and undefined-behaviour sanitizers over the unit and end-to-end tests.
test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEK_WERROR=ON \
	  -DZEK_SANITIZE=address,undefined -DZEK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure -LE gui

# ThreadSanitizer over zekrun and zekora on images that stress the two threads (label threads)
# and the worker's own tests, with those of the clock and input services (a wait cut short from
# another thread, events posted while the worker polls). The one allowed race is suppressed in
# tests/tsan.supp. The thread runs set their own environment (the suppressions, and SDL's
# software renderer on the plain window surface, which keeps the uninstrumented GL driver and
# its threads out).
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_WERROR=ON \
	  -DZEK_SANITIZE=thread -DZEK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure -L threads
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" \
	  ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure -R 'WorkerTest|ClockInputTest'

# libFuzzer with clang 14 (ASan and UBSan): each target for FUZZ_SECONDS seconds.
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZEK_SANITIZE=address,undefined \
	  -DZEK_BUILD_FUZZ=ON -DZEK_BUILD_GUI=OFF -DZEK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target machine_fuzz engine_fuzz asm_fuzz
	fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The Windows programs, cross-compiled with mingw-w64 into $(WIN32_BUILD): the unit tests run
# under wine, the window tests under wine in Xvfb, and cpack makes the zip of the .exe files.
# The wine prefix is made before the build, whose test discovery already runs the programs.
test-win32:
	@scripts/install-deps.sh win32
	cmake -S . -B $(WIN32_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_WERROR=ON $(CMAKE_FLAGS)
	test -d $(WIN32_BUILD)/wine/drive_c || WINEPREFIX=$(CURDIR)/$(WIN32_BUILD)/wine WINEDEBUG=-all \
	  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init
	cmake --build $(WIN32_BUILD) -j $(JOBS)
	ctest --test-dir $(WIN32_BUILD) -j $(JOBS) --output-on-failure
	cd $(WIN32_BUILD) && cpack -G ZIP

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN32_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD)

# Interpreter suite (kernels on the fast and reference loops beside their C twins), frame
# conversion, image loading and the debugger's stops, on the optimised build; each prints its
# table.
.PHONY: bench
bench:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target zek_bench zek_frame_bench zek_load_bench \
	  zek_debug_bench zek_adversarial_bench
	$(BUILD)/bench/zek_bench
	$(BUILD)/bench/zek_frame_bench
	$(BUILD)/bench/zek_load_bench
	$(BUILD)/bench/zek_debug_bench
	$(BUILD)/bench/zek_adversarial_bench

# The WebAssembly build with Debian's emscripten into $(WEB_BUILD): the static site (site/) and
# the node runner (zekrun.js). Node does not search Debian's /usr/share/nodejs by itself, where
# emscripten's own tools find their modules.
WEB_BUILD ?= build-web
WEB_ENV = NODE_PATH=/usr/share/nodejs
.PHONY: web
web: deps
	$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEK_WERROR=ON \
	  $(CMAKE_FLAGS)
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# The web build's tests (label web) from the release tree: the end-to-end suite and the examples'
# checks against node $(WEB_BUILD)/zekrun.js, the module's C API under node, the page in
# headless chromium.
test-web: web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_WERROR=ON \
	  -DZEK_WEB_BUILD=$(CURDIR)/$(WEB_BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure -L web
