# Types of the package: the compiled submodule (typed in dcm.pyi) and the version.
from morva_file_rs import dcm as dcm

__version__: str

__all__ = ["dcm"]
