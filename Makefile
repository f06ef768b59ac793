# The two commands of the README: `make run` and `make test`. Both set up first.
.PHONY: run test setup build-release build-test bench clean install uninstall

# Where `make install` puts the programs; a user's own prefix needs no root.
PREFIX ?= $(HOME)/.local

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

# The programs, the link helper, the launcher entry with its icon, and the ulvane:// scheme.
install: build-release
	cmake --install build/release --prefix "$(PREFIX)"
	@scripts/desktop-integration register "$(PREFIX)"

uninstall:
	rm -f "$(PREFIX)/bin/ulvane" "$(PREFIX)/bin/ulv-server" "$(PREFIX)/bin/ulvane-open" \
	  "$(PREFIX)/share/applications/ulvane.desktop" \
	  "$(PREFIX)/share/applications/ulvane-open.desktop" \
	  "$(PREFIX)/share/icons/hicolor/scalable/apps/ulvane.svg"
	@scripts/desktop-integration unregister "$(PREFIX)"

bench: build-release
	@scripts/bench

clean:
	rm -rf build
