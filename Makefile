# The two commands of the README:
#   make demo   installs what is missing, builds the program and the simulated site (no test
#               suites), and runs Pelicote on the site
#   make test   installs what is missing, builds, and runs every test (also under ASan/UBSan,
#               and the Windows suite under wine)
# and for the parsers:
#   make fuzz   builds the libFuzzer harnesses with clang and runs each for FUZZ_SECONDS
# and, for the Windows program (cross-built with mingw-w64, tested under wine):
#   make windows        builds build-windows/pelicote.exe
#   make test-windows   builds it and its tests and runs them under wine (make test does too)
# and, for a release:
#   make dist           writes dist/: the Linux tarball, the RPM and the Windows zip (the Linux
#                       program built in a Debian 11 root kept under build/, made once)
#   make test-release   makes them and checks them as a database host meets them (make test does too)
#   make demo-windows   the demo's report and prune run by pelicote.exe under wine
# and, for trying the binary by hand:
#   make try       builds as make demo does, leaves the demo's simulated site running, prints
#                  how to run pelicote
#   make try-down  takes that site away
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 1
TRY_SITE = build/try-site
BULLSEYE_ROOT = build/bullseye-root
# g++ 12's leak checker guesses the size of a dlopen'd library's thread-local block from the
# word before it, and reads garbage when glibc's block lands 16 bytes into a page (libcurl's
# dependencies have such blocks): the checker then dies with "Tracer caught signal 11" and the
# program exits 1. Not tracking those blocks only loses roots of leaks in them.
ASAN_TEST_OPTIONS = detect_leaks=1:intercept_tls_get_addr=0

.PHONY: demo test deps configure build build-site build-asan build-fuzz fuzz bench clean try try-down \
	windows test-windows demo-windows bullseye dist test-release

deps:
	./tools/install-deps

configure: deps
	cmake -S . -B build -G Ninja -DPELICOTE_WERROR=ON

build: configure
	cmake --build build -j $(JOBS)

# The program, the simulated site's programs and the stand-in client library: what the demo
# and `make try` run.
build-site: configure
	cmake --build build -j $(JOBS) --target pelicote_site

build-asan: deps
	cmake -S . -B build-asan -G Ninja -DPELICOTE_WERROR=ON -DPELICOTE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)

test: build build-asan
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=$(ASAN_TEST_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	$(MAKE) test-windows
	$(MAKE) test-release

# The cross build runs the native build's case-folding generator, and its tests start the
# native fakes (wine runs Linux programs as children).
windows: build
	cmake -S . -B build-windows -G Ninja -DPELICOTE_WERROR=ON \
	    --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DPELICOTE_CASEFOLD_GENERATOR=$(CURDIR)/build/pelicote_casefold_table \
	    -DPELICOTE_LINUX_BUILD_DIR=$(CURDIR)/build
	cmake --build build-windows -j $(JOBS) --target pelicote

test-windows: windows
	cmake --build build-windows -j $(JOBS)
	ctest --test-dir build-windows --output-on-failure; status=$$?; \
	    WINEPREFIX=$(CURDIR)/build-windows/wineprefix wineserver -k 2>/dev/null; exit $$status

# The release's Linux program, built by Debian 11's g++ 10 against its glibc 2.31 in a root made
# once (tools/make-bullseye-root), so that it runs on hosts with glibc 2.17; beside it the
# stand-in Oracle client and the older libcurl, for the end-to-end tests under that glibc. The
# native build's case-folding generator makes the table.
bullseye: build
	./tools/make-bullseye-root $(BULLSEYE_ROOT)
	cmake -S . -B build-bullseye -G Ninja -DPELICOTE_WERROR=ON \
	    --toolchain cmake/bullseye-root.cmake -DPELICOTE_BULLSEYE_ROOT=$(CURDIR)/$(BULLSEYE_ROOT) \
	    -DPELICOTE_TESTS=OFF -DPELICOTE_BENCH=OFF -DPELICOTE_STAND_INS=ON \
	    -DPELICOTE_CASEFOLD_GENERATOR=$(CURDIR)/build/pelicote_casefold_table
	cmake --build build-bullseye -j $(JOBS)

dist: windows bullseye
	./tools/make-dist build-bullseye build-windows dist

test-release: dist
	./tools/check-release dist build build-bullseye $(BULLSEYE_ROOT)

demo-windows: windows
	cmake --build build-windows -j $(JOBS) --target windows_site
	WINEPREFIX=$(CURDIR)/build-windows/wineprefix WINEDEBUG=-all \
	    ./build/tests/pelicote_demo_windows build-windows build-windows/demo-site; status=$$?; \
	    WINEPREFIX=$(CURDIR)/build-windows/wineprefix wineserver -k 2>/dev/null; exit $$status

# Clang with libFuzzer, ASan and UBSan; warnings are not errors here, since clang warns of
# things that g++, the compiler of record, does not.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPELICOTE_FUZZ=ON -DPELICOTE_SANITIZE=ON \
	    -DPELICOTE_TESTS=OFF -DPELICOTE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)

fuzz: build-fuzz
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ./fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

demo: build-site
	./tests/site/demo.sh build

try: build-site
	./build/tests/pelicote_try up $(TRY_SITE)

try-down:
	./build/tests/pelicote_try down $(TRY_SITE)

bench: build
	./bench/run.sh build

clean:
	if [ -x build/tests/pelicote_try ]; then ./build/tests/pelicote_try down $(TRY_SITE); fi
	rm -rf build build-asan build-fuzz build-windows build-bullseye dist
