# Front door: everything goes through CMake; these targets need nothing else.
BUILD_DIR    ?= build
SAN_DIR      ?= build-sanitize
BENCH_DIR    ?= build-bench
DEB_DIR      ?= build-deb
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS  ?=
OUT          ?= karts

# What `make run` and `make test` need; `make deps` adds what the other
# targets need (benchmarks, fuzzing, tidy, valgrind, the browser check).
BUILD_PACKAGES := cmake g++ make libpng-dev zlib1g-dev nlohmann-json3-dev libgtest-dev
# The Windows build: the mingw-w64 cross compiler, zlib for it, Wine to run
# the suite, dpkg-dev to unpack libpng's source package, man-db and
# bsdextrautils (col) for the manuals as text.
WINDOWS_PACKAGES := $(BUILD_PACKAGES) g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 \
                    dpkg-dev man-db bsdextrautils
DEB_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev libimagequant-dev clang libclang-rt-dev \
                clang-tidy pkgconf man-db valgrind chromium nodejs npm dpkg-dev lintian \
                $(WINDOWS_PACKAGES)

PREFIX       ?= /usr/local
FUZZ_DIR     ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_RUNS    ?=
FUZZ_WORKERS ?= $(shell nproc 2>/dev/null || echo 1)
FUZZ_TARGETS := inflate compress png extract png_any match roundtrip patch_apply patch_create fit

.PHONY: windows windows-check windows-tools
.PHONY: all build test sanitize tsan run deps check-tools clean install install-check fuzz fuzz-run \
        fuzz-long leak-check tidy warnings bench bench-run gallery-check gallery-tools deb deb-check deb-tools

all: build

# On Debian, the build packages that are missing are installed when running
# as root, and named otherwise.
check-tools:
	@if command -v dpkg >/dev/null 2>&1; then \
		missing=$$(for p in $(BUILD_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
		if [ -n "$$missing" ] && [ "$$(id -u)" = 0 ]; then \
			echo "Installing: $$missing"; \
			apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
		elif [ -n "$$missing" ]; then \
			echo "Missing Debian packages:" $$missing "- install them with apt-get install, or run 'make deps' as root" >&2; \
			exit 1; \
		fi; \
	fi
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
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 $(SAN_DIR)/dumper/rivtex -d $(SAN_DIR)/karts \
		$(SAN_DIR)/sample/sample.z64

# The suite under ThreadSanitizer, the threaded runs included; any report
# fails the run.
TSAN_DIR ?= build-tsan
tsan: check-tools
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIVTEX_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS)

# Dumps ROM, or the sample image the build makes when no ROM is named.
SAMPLE_ROM := $(BUILD_DIR)/sample/sample.z64
run: build
	$(BUILD_DIR)/dumper/rivtex -d "$(OUT)" "$(if $(ROM),$(ROM),$(SAMPLE_ROM))"
	@echo "Textures of $(if $(ROM),$(ROM),the sample image $(SAMPLE_ROM)) written to $(OUT)/"

# Installs the Debian packages the build, tests, benchmarks and fuzzers need.
deps:
	@if [ "$$(id -u)" != 0 ]; then echo "make deps installs Debian packages and must run as root: apt-get install $(DEB_PACKAGES)" >&2; exit 1; fi
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || \
		{ [ $$p = npm ] && command -v npm >/dev/null 2>&1; } || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing: $$missing"; \
		apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	else echo "All build packages are installed."; fi

install: build
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# Installs into a scratch prefix, then builds and runs a program outside the
# tree against it, once through the CMake package and once through pkg-config.
CHECK_DIR := $(abspath $(BUILD_DIR))/install-check
install-check: build
	rm -rf $(CHECK_DIR)
	cmake --install $(BUILD_DIR) --prefix $(CHECK_DIR)/prefix
	cmake -S tests/consumer -B $(CHECK_DIR)/build -DCMAKE_PREFIX_PATH=$(CHECK_DIR)/prefix
	cmake --build $(CHECK_DIR)/build
	$(CHECK_DIR)/build/consumer $(CHECK_DIR)/cmake.png
	PKG_CONFIG_PATH=$(CHECK_DIR)/prefix/lib/pkgconfig sh -c 'cc -std=c99 tests/consumer/main.c \
		$$(pkg-config --cflags --libs rivtex) -o $(CHECK_DIR)/consumer-pc'
	$(CHECK_DIR)/consumer-pc $(CHECK_DIR)/pkg-config.png
	$(CHECK_DIR)/prefix/bin/rivtex -d $(CHECK_DIR)/karts $(BUILD_DIR)/sample/sample.z64
	$(CHECK_DIR)/prefix/bin/rivtex-import -d $(CHECK_DIR)/karts -o $(CHECK_DIR)/import.z64 \
		$(BUILD_DIR)/sample/sample.z64
	cmp $(CHECK_DIR)/import.z64 $(BUILD_DIR)/sample/sample.z64
	MANWIDTH=80 man -l $(CHECK_DIR)/prefix/share/man/man1/rivtex.1 > /dev/null
	MANWIDTH=80 man -l $(CHECK_DIR)/prefix/share/man/man1/rivtex-import.1 > /dev/null
	$(CHECK_DIR)/prefix/bin/rivtex-convert to-png -f ci8 -W 64 -H 64 -o 0x15E8D4 -m -P 0x1E006C -i \
		$(BUILD_DIR)/sample/sample.z64 $(CHECK_DIR)/convert.png
	$(CHECK_DIR)/prefix/bin/rivtex-convert to-raw -f ci8 $(CHECK_DIR)/convert.png $(CHECK_DIR)/convert.bin
	$(CHECK_DIR)/prefix/bin/mio0 -d -o 0x15E8D4 $(BUILD_DIR)/sample/sample.z64 $(CHECK_DIR)/block.bin
	cmp $(CHECK_DIR)/convert.bin $(CHECK_DIR)/block.bin
	MANWIDTH=80 man -l $(CHECK_DIR)/prefix/share/man/man1/rivtex-convert.1 > /dev/null
	$(CHECK_DIR)/prefix/bin/rivtex-list -g $(CHECK_DIR)/karts $(BUILD_DIR)/sample/sample.z64 > /dev/null
	MANWIDTH=80 man -l $(CHECK_DIR)/prefix/share/man/man1/rivtex-list.1 > /dev/null
	cp $(CHECK_DIR)/karts/15E8D4.png $(CHECK_DIR)/karts/1782F4.png
	$(CHECK_DIR)/prefix/bin/rivtex-import -d $(CHECK_DIR)/karts -o $(CHECK_DIR)/mod.z64 \
		-b $(CHECK_DIR)/mod.bps $(BUILD_DIR)/sample/sample.z64 > /dev/null
	$(CHECK_DIR)/prefix/bin/rivtex-patch info $(CHECK_DIR)/mod.bps > /dev/null
	$(CHECK_DIR)/prefix/bin/rivtex-patch apply $(BUILD_DIR)/sample/sample.z64 $(CHECK_DIR)/mod.bps \
		$(CHECK_DIR)/patched.z64
	cmp $(CHECK_DIR)/patched.z64 $(CHECK_DIR)/mod.z64
	$(CHECK_DIR)/prefix/bin/rivtex-patch create $(BUILD_DIR)/sample/sample.z64 $(CHECK_DIR)/mod.z64 \
		$(CHECK_DIR)/created.bps
	$(CHECK_DIR)/prefix/bin/rivtex-patch apply $(BUILD_DIR)/sample/sample.z64 $(CHECK_DIR)/created.bps \
		$(CHECK_DIR)/created.z64
	cmp $(CHECK_DIR)/created.z64 $(CHECK_DIR)/mod.z64
	MANWIDTH=80 man -l $(CHECK_DIR)/prefix/share/man/man1/rivtex-patch.1 > /dev/null
	MANWIDTH=80 man -l $(CHECK_DIR)/prefix/share/man/man1/mio0.1 > /dev/null
	cmp LICENSE $(CHECK_DIR)/prefix/share/doc/rivtex/copyright
	bash completion/completion_test.sh \
		$(CHECK_DIR)/prefix/share/bash-completion/completions/rivtex-import

# The Debian package rivtex_<version>_<arch>.deb, in DEB_DIR: a Release build
# with all of Debian's hardening flags, everything the install rules install, under
# /usr, dependencies from dpkg-shlibdeps.
DEB_FLAGS = CFLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)"
deb-tools:
	@for tool in dpkg-buildflags dpkg-shlibdeps lintian strip; do command -v $$tool >/dev/null 2>&1 || \
		{ echo "$$tool not found: install the Debian packages dpkg-dev and lintian (or run 'make deps' as root)" >&2; exit 1; }; done
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb: check-tools deb-tools
	$(DEB_FLAGS) cmake -S . -B $(DEB_DIR) -DCMAKE_BUILD_TYPE=Release -DRIVTEX_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr $(CMAKE_FLAGS)
	cmake --build $(DEB_DIR) -j $(JOBS)
	rm -f $(DEB_DIR)/rivtex_*.deb
	cd $(DEB_DIR) && cpack -G DEB
	@ls $(DEB_DIR)/rivtex_*.deb

# The package through lintian (no error; it needs no override), then
# unpacked into a scratch root, never installed: every command of its bin/
# answers --version with its name (rivtex, whose command line is fixed, has
# none), and the packaged rivtex, rivtex-list, rivtex-import, completion and
# man page work on the sample image.
DEB_CHECK_DIR := $(abspath $(DEB_DIR))/deb-check
deb-check: deb
	lintian --fail-on error --tag-display-limit 0 $(DEB_DIR)/rivtex_*.deb
	rm -rf $(DEB_CHECK_DIR)
	mkdir -p $(DEB_CHECK_DIR)/root
	dpkg-deb -x $(DEB_DIR)/rivtex_*.deb $(DEB_CHECK_DIR)/root
	@for command in $(DEB_CHECK_DIR)/root/usr/bin/*; do \
		[ "$${command##*/}" = rivtex ] && continue; \
		echo "$$command --version: $$($$command --version)"; \
		$$command --version | grep -qx "$${command##*/} [0-9.]*" || exit 1; \
	done
	$(DEB_CHECK_DIR)/root/usr/bin/rivtex -d $(DEB_CHECK_DIR)/karts $(DEB_DIR)/sample/sample.z64
	$(DEB_CHECK_DIR)/root/usr/bin/rivtex-list $(DEB_DIR)/sample/sample.z64 > $(DEB_CHECK_DIR)/list.txt
	head -n 2 $(DEB_CHECK_DIR)/list.txt
	$(DEB_CHECK_DIR)/root/usr/bin/rivtex-import -n -d $(DEB_CHECK_DIR)/karts $(DEB_DIR)/sample/sample.z64
	@test "$$(ls $(DEB_CHECK_DIR)/karts | wc -l)" = 36 || { echo "the sample dump is not 36 files" >&2; exit 1; }
	bash completion/completion_test.sh \
		$(DEB_CHECK_DIR)/root/usr/share/bash-completion/completions/rivtex-list
	MANWIDTH=80 man -l $(DEB_CHECK_DIR)/root/usr/share/man/man1/rivtex-list.1.gz > /dev/null

# libFuzzer targets, built with clang; fuzz-run runs each on a working copy of
# its committed corpus with FUZZ_WORKERS workers (every hardware thread) for
# FUZZ_SECONDS, or until FUZZ_RUNS executions when set.
fuzz: check-tools
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DRIVTEX_FUZZ=ON -DRIVTEX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))

fuzz-run: fuzz
	FUZZ_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) \
		FUZZ_WORKERS=$(FUZZ_WORKERS) fuzz/run.sh $(FUZZ_TARGETS)

# Each target until 10 million executions, or FUZZ_LONG_SECONDS at most.
FUZZ_LONG_SECONDS ?= 5400
fuzz-long:
	$(MAKE) fuzz-run FUZZ_SECONDS=$(FUZZ_LONG_SECONDS) FUZZ_RUNS=10000000

# The test suite runs under LeakSanitizer in `make sanitize`; this adds a
# whole run over the sample image under valgrind's memcheck.
leak-check: build
	valgrind --quiet --error-exitcode=1 --leak-check=full --show-leak-kinds=all \
		--errors-for-leak-kinds=all $(BUILD_DIR)/dumper/rivtex -d $(BUILD_DIR)/leak-check \
		$(BUILD_DIR)/sample/sample.z64

# Google Benchmark: the codec against its exhaustive reference and zlib on the
# same bytes, the run and the import against their floors, the palette fit
# against libimagequant (linked into that benchmark only), the index fit
# against the threshold-greedy baseline; each ends with its table.
bench: check-tools
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DRIVTEX_BENCH=ON -DRIVTEX_TESTS=OFF \
		$(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)

# The run benchmark writes 2400 PNG files a turn: on tmpfs, where there is
# one, so the disk's noise does not drown the comparison.
bench-run: bench
	$(BENCH_DIR)/bench/mio0_bench
	TMPDIR=$$(if [ -d /dev/shm ]; then echo /dev/shm; else echo $${TMPDIR:-/tmp}; fi) \
		$(BENCH_DIR)/bench/run_bench
	TMPDIR=$$(if [ -d /dev/shm ]; then echo /dev/shm; else echo $${TMPDIR:-/tmp}; fi) \
		$(BENCH_DIR)/bench/import_bench
	TMPDIR=$$(if [ -d /dev/shm ]; then echo /dev/shm; else echo $${TMPDIR:-/tmp}; fi) \
		$(BENCH_DIR)/bench/sheet_bench
	$(BENCH_DIR)/bench/patch_bench
	$(BENCH_DIR)/bench/palette_bench --benchmark_repetitions=5
	$(BENCH_DIR)/bench/fit_bench

# Every target, benchmarks included, with warnings as errors on g++ and on
# clang++; the clang build runs the suite too.
warnings: check-tools
	cmake -S . -B build-gcc-werror -DRIVTEX_WERROR=ON -DRIVTEX_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-gcc-werror -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B build-clang-werror -DRIVTEX_WERROR=ON -DRIVTEX_BENCH=ON \
		$(CMAKE_FLAGS)
	cmake --build build-clang-werror -j $(JOBS)
	ctest --test-dir build-clang-werror --output-on-failure -j $(JOBS)

# The libraries, programs, tools, benchmarks and fuzz targets; the tests are
# left to the compilers' warnings (clang-tidy on every GoogleTest file costs
# minutes). Only the compile commands are needed, not a build. The Windows
# side of the platform layer is not compiled here: mingw's g++ checks it.
TIDY_DIR ?= build-tidy
tidy: check-tools
	cmake -S . -B $(TIDY_DIR) -DRIVTEX_BENCH=ON $(CMAKE_FLAGS) > /dev/null
	git ls-files '*.cc' | grep -v -e '_test\.cc$$' -e '^tests/' -e '_windows\.cc$$' | \
		xargs -P $(JOBS) -n 4 clang-tidy -p $(TIDY_DIR) --quiet

# The gallery page of the sample dump in headless Chromium (Debian's, driven by
# puppeteer-core from npm, pinned by tests/gallery/package-lock.json; never a
# browser download). Screenshots land in build/gallery*.png.
GALLERY_NODE := tests/gallery/node_modules/.package-lock.json
$(GALLERY_NODE): tests/gallery/package.json tests/gallery/package-lock.json
	cd tests/gallery && npm ci --ignore-scripts --no-audit --no-fund
gallery-tools:
	@command -v node >/dev/null 2>&1 || { echo "gallery-check needs node: install the Debian package nodejs (or run 'make deps' as root)" >&2; exit 1; }
	@command -v npm >/dev/null 2>&1 || { echo "gallery-check needs npm: install the Debian package npm (or run 'make deps' as root)" >&2; exit 1; }
	@[ -n "$$CHROMIUM$$PUPPETEER_EXECUTABLE_PATH" ] || command -v chromium >/dev/null 2>&1 || \
		command -v chromium-headless-shell >/dev/null 2>&1 || { echo "gallery-check needs chromium: install the Debian package chromium (or run 'make deps' as root), or set CHROMIUM" >&2; exit 1; }
gallery-check: gallery-tools build $(GALLERY_NODE)
	node tests/gallery/gallery_check.mjs --rivtex $(BUILD_DIR)/dumper/rivtex \
		--list $(BUILD_DIR)/list/rivtex-list --import $(BUILD_DIR)/import/rivtex-import \
		--rom $(BUILD_DIR)/sample/sample.z64 --work $(BUILD_DIR)/gallery-check \
		--screenshot $(BUILD_DIR)/gallery.png --editor-screenshot $(BUILD_DIR)/gallery-editor.png

# The Windows release, cross-built: dist/rivtex-<version>-windows-x86_64.zip.
# libpng (Debian's source package, fetched once), GoogleTest and zlib for
# Windows are built into WIN_DIR/deps and kept there.
WIN_DIR ?= build-windows
DIST_DIR ?= dist
WIN_ABS = $(abspath $(WIN_DIR))
# Wine keeps its prefix in the build tree, says nothing, and installs no
# Mono or Gecko (nothing here needs them).
WINE_ENV = WINEPREFIX=$(WIN_ABS)/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
windows-tools:
	@missing=$$(for p in $(WINDOWS_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ] && [ "$$(id -u)" = 0 ]; then \
		echo "Installing: $$missing"; \
		apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	elif [ -n "$$missing" ]; then \
		echo "The Windows build needs the Debian packages:" $$missing "- install them with apt-get install, or run 'make deps' as root" >&2; \
		exit 1; \
	fi
windows: windows-tools
	cmake/windows/build_deps.sh $(WIN_DIR)/deps $(JOBS)
	@[ -f $(WIN_ABS)/wine/system.reg ] || { echo "Making the Wine prefix $(WIN_DIR)/wine"; \
		$(WINE_ENV) /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1; }
	$(WINE_ENV) cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain.cmake \
		-DRIVTEX_WINDOWS_PREFIX=$(WIN_ABS)/deps/prefix -DCMAKE_BUILD_TYPE=Release \
		-DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
		-DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include $(CMAKE_FLAGS)
	$(WINE_ENV) cmake --build $(WIN_DIR) -j $(JOBS)
	cmake/windows/package.sh $(WIN_DIR) $(DIST_DIR)

# The suite of the Windows build under Wine, then the same commands on the
# same inputs from both builds, byte for byte. Under load Wine has been seen
# to fail a test once in a few thousand runs (never twice), so a test that
# fails runs once more; a real fault fails both times.
windows-check: windows build
	$(WINE_ENV) ctest --test-dir $(WIN_DIR) --output-on-failure -j $(JOBS) --repeat until-pass:2
	$(WINE_ENV) cmake/windows/compare.sh $(BUILD_DIR) $(WIN_DIR)

clean:
	rm -rf $(WIN_DIR) $(DIST_DIR) $(BUILD_DIR) $(SAN_DIR) $(TSAN_DIR) $(BENCH_DIR) $(FUZZ_DIR) $(TIDY_DIR) $(DEB_DIR) build-gcc-werror \
		build-clang-werror
