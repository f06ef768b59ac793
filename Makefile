# The two commands of the README: `make run` and `make test`. Both set up first.
.PHONY: run test setup build-release build-test bench clean

setup:
	@scripts/setup

build-release: setup
	cmake --preset release
	cmake --build --preset release

build-test: setup
	cmake --preset test
	cmake --build --preset test

run: build-release
	@scripts/run

test: build-test
	ctest --preset test

bench: build-release
	@scripts/bench

clean:
	rm -rf build
