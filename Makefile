# Two entry points for a fresh Debian 12 machine (run as root, or with sudo available):
#   make run      - installs what is needed, builds, and starts the desktop application
#   make run-cli  - the same for the command-line tool, with ARGS ("--help" by default)
#   make test     - installs what is needed, builds, and runs every test
BUILD_DIR ?= build
SAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
# Arguments for ctest in the sanitizer runs, e.g. CTEST_ARGS="-R 'StudioWindow|PlimDelivery'".
CTEST_ARGS ?=
ARGS ?= --help
# Links or files for the desktop application (tavrel://..., .epub, .cbz, .opml).
APP_ARGS ?=
# ccache pays off only with a warm cache: a fresh clone (CI) compiles faster without it.
# Developers with a warm cache can pass CCACHE=ON.
CCACHE ?= OFF
# Extra cmake options.
CMAKE_ARGS ?=
# Developers build optimised with debug information. CI (CI set, as CI services do) builds
# once from a clean clone and never debugs: there without debug information and with the
# lighter optimisation level, which takes a quarter off every compile and link.
ifneq ($(filter-out false 0,$(CI)),)
BUILD_FLAGS ?= -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
else
BUILD_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

.PHONY: deps configure build build-app build-cli run run-cli test test-asan test-tsan bench clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(BUILD_FLAGS) -DTAVREL_USE_CCACHE=$(CCACHE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR)

# `run` and `run-cli` build only the program they start (and the libraries it links, for the
# tool also its `tavrel` link), not the tests, benchmarks and galleries that `build` adds.
build-app: configure
	cmake --build $(BUILD_DIR) --target Tavrel

build-cli: configure
	cmake --build $(BUILD_DIR) --target tavrel-cli

# The desktop application needs a display; without one it says how to start one.
run: build-app
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (DISPLAY and WAYLAND_DISPLAY are empty)."; \
	  echo "Start Tavrel from a desktop session, or in a virtual display:  xvfb-run -a make run"; \
	  echo "The command-line tool needs none:  make run-cli ARGS=\"list\""; \
	  exit 1; \
	fi
	./$(BUILD_DIR)/Sources/Tavrel $(APP_ARGS)

run-cli: build-cli
	./$(BUILD_DIR)/Sources/tavrel $(ARGS)

test: build
	./scripts/run-tests.sh $(BUILD_DIR)

test-asan: deps
	cmake -S . -B $(SAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVREL_SANITIZE=ON -DTAVREL_BUILD_BENCH=OFF -DTAVREL_USE_CCACHE=$(CCACHE) $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD_DIR)
	./scripts/run-tests.sh $(SAN_BUILD_DIR) $(CTEST_ARGS)

# ThreadSanitizer: optimised (at -O0 it is too slow for the window tests' deadlines) with line
# tables only (its reports name files and lines; full debug information would double the
# build), in a folder of its own; every test program and the programs they start.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DTAVREL_SANITIZE_THREAD=ON -DTAVREL_BUILD_BENCH=OFF -DTAVREL_USE_CCACHE=$(CCACHE) $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD_DIR)
	./scripts/run-tests.sh $(TSAN_BUILD_DIR) $(CTEST_ARGS)

bench: build
	./scripts/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SAN_BUILD_DIR) $(TSAN_BUILD_DIR)
