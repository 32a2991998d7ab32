"""`python -m morva_file_rs`: the command line of morva_file_rs.cli."""
import sys

from .cli import main

sys.exit(main())
