"""The committed dictionary tables are exactly what their generators write from the installed pydicom."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.mark.parametrize("script,table", [
    ("tools/gen_std_dict.py", "core/src/codec/dictionary_data.inc"),
    ("tools/gen_private_dict.py", "core/src/dcm/private_dict_data.inc"),
])
def test_table_matches_its_generator(script, table, tmp_path):
    out = tmp_path / "table.inc"
    subprocess.run([sys.executable, str(ROOT / script), str(out)], check=True, capture_output=True)
    assert out.read_bytes() == (ROOT / table).read_bytes(), f"{table} differs from what {script} writes"
