# The two commands a newcomer needs: `make run` and `make test`.
FUZZ_SECONDS ?= 20
PRESETS := default asan tsan

.PHONY: deps test build bench fuzz run package format clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j2

test: deps
	@set -e; for p in $(PRESETS); do \
	  echo "== preset $$p"; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j2; \
	  ctest --preset $$p -j2; \
	done

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j2
	bash scripts/run-bench.sh build/release

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j2
	bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

run: deps
	bash scripts/run.sh

# pushdesk_<version>_<arch>.deb in this folder, from a Release build in build/package.
package: deps
	bash scripts/build-package.sh

format:
	find src tests bench fuzz tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
