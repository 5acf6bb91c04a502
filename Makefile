# The front door: `make run` and `make test` install what is missing first.
.PHONY: all deps build page native run install uninstall test test-native test-web test-browser test-e2e fixtures bench fuzz fuzz-build clean

ARGS ?=
# Where `make install` puts the program: system-wide as root, else for the user.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60
# Property runs per property under `make fuzz` (Vitest runs use their own, lower count).
FUZZ_PROPERTY_RUNS ?= 20000

all: build

deps:
	scripts/install-deps.sh

# Only builds: the page into dist/, then the program into build/.
build: page native

page:
	npm run build --silent

native:
	cmake -S . -B build -G Ninja
	cmake --build build

run: deps build
	./build/quenfel $(ARGS)

# The program, its desktop entry (PDF files, quenfel:// links) and its icons,
# as `make build` made them. A checkout with nothing built yet is built
# first, but only by its owner: a build by anyone else (`sudo make install`)
# would leave files in it that the owner cannot change.
install:
	@if [ ! -x build/quenfel ]; then \
	  if [ "$$(id -u)" != "$$(stat -c %u .)" ]; then \
	    echo "nothing is built yet: run \`make build\` first, as $$(stat -c %U .) (the owner of this checkout)" >&2; \
	    exit 1; \
	  fi; \
	  $(MAKE) build; \
	fi
	scripts/desktop-install.sh install "$(PREFIX)"

# Removes exactly what `make install` put under PREFIX.
uninstall:
	scripts/desktop-install.sh uninstall "$(PREFIX)"

fixtures:
	node scripts/make-fixtures.mjs

test: deps build fixtures fuzz-build
	scripts/run-tests.sh

# The libFuzzer targets, built by clang with the sanitizers in build-fuzz/
# (the stored page comes from dist/, so the page is built first).
fuzz-build: page
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DQUENFEL_FUZZ=ON -DQUENFEL_TESTS=OFF -DQUENFEL_BENCH=OFF
	cmake --build build-fuzz --target fuzz_targets

fuzz: deps fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz.sh
	FAST_CHECK_RUNS=$(FUZZ_PROPERTY_RUNS) npx vitest run --testTimeout=0 properties

bench: deps build fixtures
	scripts/run-benchmarks.sh

clean:
	rm -rf build build-fuzz dist
