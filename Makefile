# Thin wrapper over CMake. `make run` opens the desktop host on the bundled demo; `make test`
# builds warnings-as-errors and runs every test, then the sanitizer build's tests.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-release test-asan clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/shell/zekora $(BUILD)/examples/hello_display.zek

test: deps test-release test-asan

test-release:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# Address and undefined-behaviour sanitizers over the unit and end-to-end tests.
test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEK_WERROR=ON \
	  -DZEK_SANITIZE=address,undefined -DZEK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure -LE gui

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Interpreter suite (kernels on the fast and reference loops beside their C twins), frame
# conversion and image loading, on the optimised build; each prints its table.
.PHONY: bench
bench:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target zek_bench zek_frame_bench zek_load_bench
	$(BUILD)/bench/zek_bench
	$(BUILD)/bench/zek_frame_bench
	$(BUILD)/bench/zek_load_bench
