# The two commands of the README: `make demo` and `make test`. Both install what is missing first.
PY      := .venv/bin/python
CMAKE   := .venv/bin/cmake
JOBS    ?= 2
BUILD   := build
ASAN    := build-asan
CMFLAGS := -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/.venv/bin/ninja -DPython3_EXECUTABLE=$(CURDIR)/$(PY)

.PHONY: all setup configure build build-native build-asan demo test test-cpp test-asan test-py test-types \
	wheel wheel-check bench fuzz format format-check clean

all: build

setup:
	@bash tools/setup.sh

configure: setup
	@$(CMAKE) -S . -B $(BUILD) $(CMFLAGS) -DCMAKE_BUILD_TYPE=Release >/dev/null

# Everything: the extension, the C++ tests, the fuzz replays and the tools the tests use.
build: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

# The extension alone (build/python/morva_file_rs), all the demo and the stub check need.
build-native: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target morva_native

build-asan: setup
	@$(CMAKE) -S . -B $(ASAN) $(CMFLAGS) -DCMAKE_BUILD_TYPE=Debug -DMORVA_SANITIZE=ON -DMORVA_PYTHON=OFF >/dev/null
	@$(CMAKE) --build $(ASAN) -j $(JOBS)

demo: build-native
	@PYTHONPATH=$(BUILD)/python $(PY) examples/demo.py

# One line per stage (format check, build, C++ tests, ASan C++ tests, pytest, types, wheel); the full
# output of each is in build/logs/<stage>.log and its end is shown when the stage fails.
test: setup
	@BUILD=$(BUILD) bash tools/test.sh

test-cpp: build
	@cd $(BUILD) && ../.venv/bin/ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ../.venv/bin/ctest --output-on-failure -j $(JOBS)

test-py: build
	@PYTHONPATH=$(BUILD)/python MORVA_BUILD_DIR=$(CURDIR)/$(BUILD) $(PY) -m pytest -q tests

# The stubs: mypy --strict over the package and the typed usage files, then stubtest against the built module.
test-types: build-native
	@MYPYPATH=python $(PY) -m mypy --strict --cache-dir $(BUILD)/mypy-cache python/morva_file_rs tests/typing
	@PYTHONPATH=$(BUILD)/python MYPYPATH=$(BUILD)/python $(PY) -m mypy.stubtest morva_file_rs \
		--allowlist tools/stubtest-allowlist.txt

# dist/morva_file_rs-*-manylinux*.whl, checked in a fresh virtual environment.
wheel: setup
	@bash tools/wheel.sh

wheel-check: setup
	@bash tools/check_wheel.sh $(firstword $(wildcard dist/morva_file_rs-*manylinux*.whl) dist/no-wheel-run-make-wheel)

bench: build
	@PYTHONPATH=$(BUILD)/python $(PY) bench/run.py

fuzz:
	@bash fuzz/run.sh

# Formats the C++ sources with the committed .clang-format; format-check only reports.
format: setup
	@bash tools/format.sh

format-check: setup
	@bash tools/format.sh --check

clean:
	rm -rf $(BUILD) $(ASAN) build-fuzz build-wheel dist
