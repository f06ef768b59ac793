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

# Then kit's tests once more under ThreadSanitizer: a second, small build of kit alone.
test: build-test
	ctest --preset test
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

bench: build-release
	@scripts/bench

clean:
	rm -rf build
