# Thin wrapper: the install script, the CMake presets and ctest do the work.
JOBS ?= $(shell nproc)

.PHONY: deps demo demo-build workflow-page test screenshots build release package clean bench fuzz

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Only what the demo runs: `lumbra_programs` is the programs, the component modules, the print
# server and card designs, and (in a build with the tests) the private CUPS scheduler.
demo: demo-build
	bash scripts/demo.sh

demo-build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target lumbra_programs

# The issuance workflow page in a browser, served until Ctrl-C (README, "The workflow page").
workflow-page: demo-build
	bash scripts/workflow-page.sh

package: deps
	bash scripts/package.sh

test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The browser test's screenshots into docs/ (the print question beside the card, the workflow
# page after a print, the example page's message box); `make test` leaves docs/ alone.
screenshots: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	LUMBRA_SCREENSHOTS=$(CURDIR)/docs ctest --preset asan -R '^BrowserPage$$' --output-on-failure

bench:
	LUMBRA_BENCH_DEPS=1 bash scripts/install-deps.sh
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	bash bench/run.sh

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh

clean:
	rm -rf build
