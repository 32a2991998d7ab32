"""Runs every benchmark of this folder (bench_*.py) in one process, one after the other."""
import importlib
import pathlib
import sys

HERE = pathlib.Path(__file__).parent
sys.path.insert(0, str(HERE))


def main():
    for path in sorted(HERE.glob("bench_*.py")):
        print(f"\n### {path.stem}")
        importlib.import_module(path.stem).main()


if __name__ == "__main__":
    main()
