# The front door: `make run` and `make test` install what is missing first.
.PHONY: all deps build page native run test test-native test-web test-browser test-e2e fixtures bench clean

ARGS ?=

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

fixtures:
	node scripts/make-fixtures.mjs

test: deps build fixtures
	scripts/run-tests.sh

bench: deps build fixtures
	scripts/run-benchmarks.sh

clean:
	rm -rf build dist
