# The front door: `make run` and `make test` install what is missing first.
.PHONY: all deps build page native run install uninstall test test-native test-web test-browser test-e2e fixtures bench clean

ARGS ?=
# Where `make install` puts the program: system-wide as root, else for the user.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)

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

# The program, its desktop entry (PDF files, quenfel:// links) and its icons.
install: build
	scripts/desktop-install.sh install "$(PREFIX)"

# Removes exactly what `make install` put under PREFIX.
uninstall:
	scripts/desktop-install.sh uninstall "$(PREFIX)"

fixtures:
	node scripts/make-fixtures.mjs

test: deps build fixtures
	scripts/run-tests.sh

bench: deps build fixtures
	scripts/run-benchmarks.sh

clean:
	rm -rf build dist
