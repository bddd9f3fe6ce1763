BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Where `make install` puts the programs; compiled in, so the build is configured with it.
PREFIX ?= /usr/local

.PHONY: all bootstrap configure build run test bench fuzz install package clean format

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run $(BUILD)/Vantorel

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD)/vantorel_bench

install: build
	@scripts/install $(BUILD)

# The Debian package, built for /usr in a folder of its own: build-package/package/*.deb
package: bootstrap
	@$(MAKE) --no-print-directory build BUILD=$(BUILD)-package PREFIX=/usr \
		CMAKE_FLAGS="-DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_BUILD_BENCH=OFF $(CMAKE_FLAGS)"
	@cd $(BUILD)-package && cpack -G DEB

clean:
	@rm -rf $(BUILD)

# A developer's tool, not a build dependency: bootstrap and CI do without it.
format:
	@command -v clang-format >/dev/null || { echo "make format needs clang-format: sudo apt-get install clang-format" >&2; exit 1; }
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
