# make run  - install what is missing, build the engine and its asset tools, and run the demo game in Resources/
#             (make run GAME=examples/NAME runs that game's folder instead)
# make test - install what is missing, build, and run every test headless
#             (the end-to-end tests also on the other script interpreter)
# LUA=luajit (the default) or LUA=lua5.1 picks the script interpreter; each
# has its own build folder.
LUA ?= luajit
OTHER_LUA := $(if $(filter luajit,$(LUA)),lua5.1,luajit)
BUILD ?= $(if $(filter luajit,$(LUA)),build,build-$(LUA))
OTHER_BUILD ?= $(if $(filter luajit,$(OTHER_LUA)),build,build-$(OTHER_LUA))
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
FUZZ_SECONDS ?= 15
APIFUZZ_MINUTES ?= 20
GAME ?=

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all setup configure build engine run test e2e-other unit-asan e2e-asan fuzz apifuzz bench clean install uninstall package

all: build

setup:
	@./tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEK_LUA=$(LUA) -DZORVEK_UNIT_TESTS=ON -DZORVEK_BENCH=ON -DZORVEK_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# What a run needs and no more: the engine and the asset tools. The unit
# tests and benchmarks are built by make build and make test.
engine: configure
	@cmake --build $(BUILD) -j$(JOBS) --target e2e_programs

# Opens a real window; only without a display does it use a virtual one
# (and then OpenAL's null output, since such a machine has no speakers).
run: engine
	@if [ -n "$$DISPLAY" ]; then ./$(BUILD)/zorvek $(GAME); \
	else ALSOFT_DRIVERS=$${ALSOFT_DRIVERS:-null} xvfb-run -a -s "-screen 0 1280x800x24" ./$(BUILD)/zorvek $(GAME); fi

test: build unit-asan e2e-asan fuzz e2e-other
	@cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j$(JOBS)

# The end-to-end tests once more on the other script interpreter.
e2e-other: setup
	@cmake -S . -B $(OTHER_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEK_LUA=$(OTHER_LUA) -DZORVEK_BENCH=OFF -DZORVEK_UNIT_TESTS=OFF -DZORVEK_WERROR=$(WERROR) >/dev/null
	@cmake --build $(OTHER_BUILD) -j$(JOBS) --target e2e_programs
	@cd $(OTHER_BUILD) && xvfb-run -a -s "-screen 0 1280x800x24" ctest -R '^e2e_' --output-on-failure -j$(JOBS)

# The unit tests once more with AddressSanitizer and UndefinedBehaviorSanitizer.
unit-asan: configure
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DZORVEK_LUA=$(LUA) -DZORVEK_SANITIZE=ON -DZORVEK_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS) --target unit_tests
	@cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ./tests/unit_tests --gtest_brief=1

# The end-to-end tests once more, against the sanitized engine (leaks of
# the libraries below it are suppressed in tests/lsan.supp).
e2e-asan: unit-asan
	@cmake --build $(BUILD)-asan -j$(JOBS)
	@cd $(BUILD)-asan && xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j$(JOBS) -R '^e2e_'

# Every libFuzzer target (clang), each for FUZZ_SECONDS on its seed corpus.
fuzz: configure
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEK_LUA=$(LUA) -DZORVEK_FUZZ=ON -DZORVEK_BENCH=OFF >/dev/null
	@cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzzers
	@./tests/fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

# Installs under $(DESTDIR)$(PREFIX); uninstall removes exactly the files
# the last install wrote, and the engine's own doc folders it leaves empty.
install: engine
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# make package GAME=path/to/game: the player's tarball and .deb under dist/.
package: engine
	@test -n "$(GAME)" || { echo "make package GAME=path/to/game (a game folder or zip)"; exit 1; }
	@./tools/package $(GAME) --zorvek $(BUILD)/zorvek --out dist

uninstall:
	@DESTDIR=$(DESTDIR) ./tools/uninstall.sh $(BUILD)/install_manifest.txt

# The script-API fuzzer for APIFUZZ_MINUTES against the sanitized engine,
# two runs at a time (its short pass is part of e2e-asan).
apifuzz: unit-asan
	@cmake --build $(BUILD)-asan -j$(JOBS)
	@./tests/fuzz/apifuzz.py --build $(BUILD)-asan --minutes $(APIFUZZ_MINUTES) --seconds 20 --seed $$(date +%s) -j2

bench: build
	@./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(OTHER_BUILD)
