# The two commands of the README: `make demo` and `make test`. Both install what is missing first.
PY      := .venv/bin/python
CMAKE   := .venv/bin/cmake
JOBS    ?= 2
BUILD   := build
ASAN    := build-asan
CMFLAGS := -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/.venv/bin/ninja -DPython3_EXECUTABLE=$(CURDIR)/$(PY)

.PHONY: all setup build build-asan demo test test-cpp test-asan test-py bench fuzz format format-check clean

all: build

setup:
	@bash tools/setup.sh

build: setup
	@$(CMAKE) -S . -B $(BUILD) $(CMFLAGS) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

build-asan: setup
	@$(CMAKE) -S . -B $(ASAN) $(CMFLAGS) -DCMAKE_BUILD_TYPE=Debug -DMORVA_SANITIZE=ON -DMORVA_PYTHON=OFF >/dev/null
	@$(CMAKE) --build $(ASAN) -j $(JOBS)

demo: build
	@PYTHONPATH=$(BUILD)/python $(PY) examples/demo.py

test-cpp: build
	@cd $(BUILD) && ../.venv/bin/ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ../.venv/bin/ctest --output-on-failure -j $(JOBS)

test-py: build
	@PYTHONPATH=$(BUILD)/python $(PY) -m pytest -q tests

test: format-check test-cpp test-asan test-py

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
	rm -rf $(BUILD) $(ASAN) build-fuzz
