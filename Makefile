# Thin wrapper around CMake. CI sets CI=true, which turns warnings into errors.
BUILD    ?= build
WERROR   ?= $(if $(CI),ON,OFF)
JOBS     ?= $(shell nproc)
CMAKEOPT ?=

.PHONY: all deps build run test demo bench clean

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

demo: build
	./$(BUILD)/app/evalkit-demo

bench: build
	./$(BUILD)/bench/evalkit-bench

clean:
	rm -rf $(BUILD)
