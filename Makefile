# Front door: everything goes through CMake; these targets need nothing else.
BUILD_DIR    ?= build
SAN_DIR      ?= build-sanitize
BENCH_DIR    ?= build-bench
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS  ?=
OUT          ?= karts

DEB_PACKAGES := cmake g++ make libpng-dev zlib1g-dev libgtest-dev libbenchmark-dev clang \
                libclang-rt-dev

.PHONY: all build test sanitize run deps check-tools clean

all: build

check-tools:
	@command -v cmake >/dev/null 2>&1 || { echo "cmake not found: install the Debian package cmake (or run 'make deps' as root)" >&2; exit 1; }
	@command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || { echo "no C++ compiler found: install the Debian package g++ (or run 'make deps' as root)" >&2; exit 1; }

$(BUILD_DIR)/CMakeCache.txt: | check-tools
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: check-tools $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer; any
# report fails the run.
sanitize: check-tools
	cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIVTEX_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(SAN_DIR) --output-on-failure -j $(JOBS)

run: build
ifndef ROM
	@echo "Name a ROM image: make run ROM=path/to/image.z64 [OUT=dir]" >&2; exit 1
else
	$(BUILD_DIR)/dumper/rivtex -d "$(OUT)" "$(ROM)"
	@echo "Textures written to $(OUT)/"
endif

# Installs the Debian packages the build, tests, benchmarks and fuzzers need.
deps:
	@if [ "$$(id -u)" != 0 ]; then echo "make deps installs Debian packages and must run as root: apt-get install $(DEB_PACKAGES)" >&2; exit 1; fi
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing: $$missing"; \
		apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	else echo "All build packages are installed."; fi

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(BENCH_DIR)
