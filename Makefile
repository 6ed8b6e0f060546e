# Thin wrapper around CMake. CI sets CI=true, which turns warnings into errors.
BUILD    ?= build
WERROR   ?= $(if $(CI),ON,OFF)
JOBS     ?= $(shell nproc)
CMAKEOPT ?=

.PHONY: all deps build run test fuzz test-tsan test-asan test-sanitizers demo bench package package-check icon plot-picture clean

all: build

deps:
	sh scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVALKIT_WERROR=$(WERROR) $(CMAKEOPT)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/app/evalkit-panel

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The link tests under ThreadSanitizer, and the whole suite under
# AddressSanitizer with UBSan, each in its own build folder.
TSAN_OPTIONS_ALL = halt_on_error=1 die_after_fork=0 suppressions=$(CURDIR)/tests/tsan.supp

# Only what the link, sim and service suites run is built for ThreadSanitizer.
TSAN_TARGETS = tst_simkit evalkit-sim tst_lineport tst_kitsession tst_connection holdport tst_link tst_commands \
	tst_kitservice

test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVALKIT_TSAN=ON -DEVALKIT_WERROR=$(WERROR)
	cmake --build $(BUILD)-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD)-tsan && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="$(TSAN_OPTIONS_ALL)" ctest --output-on-failure -L 'link|sim|service'

test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVALKIT_ASAN=ON -DEVALKIT_WERROR=$(WERROR)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-sanitizers: test-tsan test-asan

# Each fuzzer runs FUZZ_SECONDS from its seed corpus in tests/fuzz/corpus;
# new inputs go to the build folder, never into the repository.
FUZZ_SECONDS ?= 60
FUZZERS = statusline tecline version firstword number entry

fuzz:
	sh scripts/setup.sh fuzz
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DEVALKIT_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	set -e; for f in $(FUZZERS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$f; \
	  log=$(BUILD)-fuzz/fuzz_$$f.log; \
	  if ! $(BUILD)-fuzz/tests/fuzz/fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -timeout=5 -rss_limit_mb=2048 \
	       -print_final_stats=1 -artifact_prefix=$(BUILD)-fuzz/ $(BUILD)-fuzz/corpus/$$f tests/fuzz/corpus/$$f \
	       > $$log 2>&1; then tail -n 60 $$log; echo "fuzz_$$f FAILED"; exit 1; fi; \
	  echo "fuzz_$$f clean: $$(grep -o 'number_of_executed_units: [0-9]*' $$log) in $(FUZZ_SECONDS) s"; \
	done

demo: build
	./$(BUILD)/app/evalkit-demo

bench: build
	./$(BUILD)/bench/evalkit-cli-bench
	./$(BUILD)/bench/evalkit-bench
	./$(BUILD)/bench/evalkit-service-bench
	./$(BUILD)/bench/evalkit-plot-bench
	./$(BUILD)/bench/evalkit-ivcurve-bench
	if [ -x ./$(BUILD)/tango/evalkit-tango ]; then /usr/bin/python3 bench/tango_bench.py $(BUILD); \
	else echo "evalkit-tango is not built (no Tango here): its figures are left out"; fi

# The Debian package, built in $(BUILD)-deb from a copy of the tree:
# $(BUILD)-deb/evalkit_<version>_<arch>.deb.
package:
	sh scripts/setup.sh package
	JOBS=$(JOBS) sh scripts/build-package.sh $(BUILD)-deb

# Checks the package, installs it on this machine (as root), tries the
# installed programs and the udev rule, and removes it again.
package-check: package
	sh scripts/setup.sh package-check
	sh scripts/check-package.sh $(BUILD)-deb

# Draws the 64 px icon from the SVG; the PNG is committed.
icon:
	sh scripts/setup.sh icon
	rsvg-convert -w 64 -h 64 packaging/evalkit-panel.svg -o packaging/evalkit-panel.png

# The README's picture: 45 s of the simulated kit cooling down, logged by
# evalkit and drawn by evalkit-plot; the CSV and both pictures are committed.
plot-picture: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target evalkit evalkit-plot
	rm -f docs/plot-sim.csv
	./$(BUILD)/cli/evalkit log docs/plot-sim.csv --sim --quiet --interval 0.5 --duration 45
	./$(BUILD)/plot/evalkit-plot docs/plot-sim.csv --output docs/evalkit-plot.png --size 1200x700
	./$(BUILD)/plot/evalkit-plot docs/plot-sim.csv --output docs/evalkit-plot.svg --size 1200x700

clean:
	rm -rf $(BUILD) $(BUILD)-deb
