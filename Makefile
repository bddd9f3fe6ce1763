BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Where `make install` puts the programs; compiled in, so the build is configured with it.
PREFIX ?= /usr/local

.PHONY: all bootstrap configure build run test bench fuzz install uninstall package clean format sanitize sanitize-thread sanitized

all: build

bootstrap:
	@scripts/bootstrap

# Debian's hardening flags (dpkg-buildflags with hardening=+all: fortify, stack protector,
# PIE, full RELRO and bind-now) on every build made here: three of the programs run as root.
# The optimisation stays CMake's. Expanded only when used, after bootstrap has installed
# dpkg-buildflags.
HARDENING = DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CPPFLAGS_MAINT_STRIP=-Wdate-time \
	DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
HARDENED_CXXFLAGS = $(shell $(HARDENING) dpkg-buildflags --get CPPFLAGS) $(shell $(HARDENING) dpkg-buildflags --get CXXFLAGS)
HARDENED_LDFLAGS = $(shell $(HARDENING) dpkg-buildflags --get LDFLAGS)

configure: bootstrap
	@cmake -S . -B "$(BUILD)" -G Ninja -DCMAKE_INSTALL_PREFIX="$(PREFIX)" \
		-DCMAKE_CXX_FLAGS="$(HARDENED_CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(HARDENED_LDFLAGS)" $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build "$(BUILD)" -j $(JOBS)

run: build
	@scripts/run "$(BUILD)/Vantorel"

test: build
	@cd "$(BUILD)" && ctest --output-on-failure -j $(JOBS)

bench: build
	@"$(BUILD)/vantorel_bench"

# Builds only the programs it installs (the build folder's tests and benchmarks wait for make
# test and make bench), then installs them.
install: configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target vantorel_installed
	@scripts/install "$(BUILD)"

# Takes away what `make install` put under PREFIX, by the list it keeps there; builds nothing.
uninstall:
	@scripts/uninstall "$(PREFIX)"

# The Debian package, built for /usr in a folder of its own: build-package/*.deb, the one just
# built and no older one. lintian checks it; a tag it reports fails the target (the package
# stays for a look). CPack packs its folders with the modes it made them with, so it makes
# them under umask 022, whatever the caller's.
package: bootstrap
	@$(MAKE) --no-print-directory build BUILD="$(BUILD)-package" PREFIX=/usr \
		CMAKE_FLAGS="-DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_BUILD_BENCH=OFF $(CMAKE_FLAGS)"
	@rm -f "$(BUILD)-package"/*.deb
	@cd "$(BUILD)-package" && umask 022 && cpack -G DEB
	@lintian --fail-on error,warning "$(BUILD)-package"/*.deb

clean:
	@rm -rf "$(BUILD)"

# The test suites under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer, each in a build folder of its own. Not part of `make test`: on the two
# cores of CI the two extra builds would not fit its time. Any report fails the run, a leak
# too (LeakSanitizer, in the test programs and the programs they start); only leaks inside
# libraries we do not build are suppressed, each named in tests/sanitizers/lsan.supp.
SANITIZE_TESTS = -E '^(include_boundary|fuzz_)'
sanitize: bootstrap
	@$(MAKE) --no-print-directory sanitized BUILD=$(BUILD)-sanitize \
		SANITIZER="-fsanitize=address,undefined -fno-sanitize-recover=undefined" \
		SANITIZER_ENV="ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS='suppressions=\"$(CURDIR)/tests/sanitizers/lsan.supp\"'"

sanitize-thread: bootstrap
	@$(MAKE) --no-print-directory sanitized BUILD="$(BUILD)-tsan" SANITIZER="-fsanitize=thread" \
		SANITIZER_ENV="TSAN_OPTIONS=\"halt_on_error=1:second_deadlock_stack=1:suppressions='$(CURDIR)/tests/sanitizers/tsan.supp'\""

# GCC's flow warnings see the sanitizers' added code too and misfire there; these builds look
# for faults at run time, so a warning does not stop them.
sanitized:
	@cmake -S . -B "$(BUILD)" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_BUILD_BENCH=OFF \
		-DVANTOREL_WARNINGS_AS_ERRORS=OFF \
		-DCMAKE_CXX_FLAGS="$(SANITIZER) -fno-omit-frame-pointer" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZER)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZER)" >/dev/null
	@cmake --build "$(BUILD)" -j $(JOBS)
	@cd "$(BUILD)" && env $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) $(SANITIZE_TESTS)

# The libFuzzer targets of tests/fuzz, built with clang in a folder of their own and run for
# FUZZ_SECONDS each; a crash, a hang or a leak fails it and leaves its input in that folder
# (crash-<target>-*). `make test` runs them for a few seconds each.
FUZZ_SECONDS ?= 120
fuzz: bootstrap
	@tests/fuzz/run-fuzzers "$(CURDIR)" "$(BUILD)-fuzz" $(FUZZ_SECONDS) $(JOBS) $(CMAKE_FLAGS)

# A developer's tool, not a build dependency: bootstrap and CI do without it.
format:
	@command -v clang-format >/dev/null || { echo "make format needs clang-format: sudo apt-get install clang-format" >&2; exit 1; }
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
