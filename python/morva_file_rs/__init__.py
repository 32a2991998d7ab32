""
# The package is a thin shell around the compiled core: importing _native registers the submodule
# morva_file_rs.dcm in sys.modules, so `import morva_file_rs.dcm` and `from morva_file_rs import dcm` both work.
from . import _native
from ._native import dcm

# The one place the version is written: pyproject.toml reads it from here when building.
__version__ = "0.1.0"

__all__ = ["dcm"]
