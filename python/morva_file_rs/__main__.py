"""`python -m morva_file_rs`: the command line of morva_file_rs.cli."""
import sys

from .cli import main

# Guarded, so that tools importing every submodule (stubtest) do not run the command line.
if __name__ == "__main__":
    sys.exit(main())
