# The README's two commands: `make run` and `make test`. Both set the machine up first.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build run test test-cpp test-js windows windows-all test-windows bench clean

all: build

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run $(BUILD)

test: build windows-all
	$(MAKE) --no-print-directory test-cpp test-windows test-js

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The local cloud service alone: builds it and its tests, runs only the cloud's ctest tests.
.PHONY: test-cloud
test-cloud: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target lumora-cloud lumora-cloud-tests
	ctest --test-dir $(BUILD) -R '^cloud\.' --output-on-failure -j$(JOBS)

test-js:
	@scripts/test-js $(BUILD)

# The Windows program, cross-built with mingw-w64: $(WINDOWS_BUILD)/desktop/lumora-desktop.exe
windows: setup
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j$(JOBS) --target lumora-desktop

# ... and its test programs, run under wine by test-windows.
windows-all: windows
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)

test-windows:
	@JOBS=$(JOBS) scripts/test-windows $(WINDOWS_BUILD)

bench: build
	@bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
