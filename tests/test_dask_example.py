"""examples/deid_dask.py on a local cluster of two worker processes writes exactly what the
single-process command line writes."""
import json
import logging
import os
import pathlib
import runpy
import subprocess
import sys
import types

import pytest
from dask.distributed import Client, LocalCluster

from morva_file_rs import cli

from treekit import DETERMINISTIC, PYDICOM_DATA, bundled_tree, package_env, run_inprocess, tree_files

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "deid_dask.py"


def load_example():
    """The example's functions, as a namespace (run under another name, so main does not start)."""
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLE), run_name="deid_dask"))


@pytest.fixture(scope="module")
def client():
    # Worker processes must import this build of the package whatever their working directory.
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = package_env()["PYTHONPATH"]
    try:
        try:
            cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                   silence_logs=logging.ERROR)
        except Exception as e:  # no processes or sockets for a cluster in this sandbox
            pytest.skip(f"dask cannot start a local cluster here: {type(e).__name__}: {e}")
        with cluster, Client(cluster) as c:
            c.wait_for_workers(2, timeout=60)
            yield c
    finally:
        if saved is None:
            os.environ.pop("PYTHONPATH", None)
        else:
            os.environ["PYTHONPATH"] = saved


def report_lines(path, out_dir):
    """The report's records with the output directory written as OUT, so that two runs compare."""
    text = pathlib.Path(path).read_text().replace(json.dumps(str(out_dir))[1:-1], "OUT")
    return [json.loads(line) for line in text.splitlines()]


def test_cluster_outputs_equal_the_command_line_byte_for_byte(tmp_path, client):
    src = bundled_tree(tmp_path / "in")
    prof = tmp_path / "profile.yaml"
    prof.write_text(DETERMINISTIC)
    res = run_inprocess("deid", "--profile", prof, src, tmp_path / "cli", "--report", tmp_path / "cli.jsonl")
    assert res.returncode == cli.EXIT_FAILED  # the bundled tree holds files the profile refuses

    pids = set(client.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids  # two worker processes, not this one
    summary = load_example().deidentify_tree(client, str(prof), str(src), str(tmp_path / "dask"),
                                             report_path=str(tmp_path / "dask.jsonl"))

    expected = tree_files(tmp_path / "cli")
    assert expected and tree_files(tmp_path / "dask") == expected
    assert report_lines(tmp_path / "dask.jsonl", tmp_path / "dask") == report_lines(tmp_path / "cli.jsonl",
                                                                                      tmp_path / "cli")
    assert f"{summary.written} written, {summary.failed} failed" in res.stderr
    assert summary.exit_status == cli.EXIT_FAILED
    # One profile per worker process, loaded once and used for all of that worker's files.
    caches = client.run(lambda: cli.context_for.cache_info()._asdict())
    assert all(c["misses"] == 1 and c["currsize"] == 1 for c in caches.values())
    assert sum(c["hits"] + c["misses"] for c in caches.values()) == summary.written + summary.failed


def test_example_refuses_like_the_command_line(tmp_path, client):
    src = tmp_path / "in"
    src.mkdir()
    prof = tmp_path / "profile.yaml"
    prof.write_text(DETERMINISTIC)
    with pytest.raises(cli.UsageError, match="must not be the input directory"):
        load_example().deidentify_tree(client, str(prof), str(src), str(src / "out"))
    assert os.listdir(src) == []


def test_example_script_runs_its_own_local_cluster(tmp_path, client):
    # `client` only makes sure that a cluster can start here; the script starts its own.
    src = tmp_path / "in"
    (src / "a").mkdir(parents=True)
    for name in ("CT_small.dcm", "MR_small.dcm"):
        (src / "a" / name).write_bytes((PYDICOM_DATA / "test_files" / name).read_bytes())
    prof = tmp_path / "profile.yaml"
    prof.write_text(DETERMINISTIC)
    assert run_inprocess("deid", "--profile", prof, src, tmp_path / "cli").returncode == 0
    res = subprocess.run([sys.executable, str(EXAMPLE), "--profile", str(prof), str(src), str(tmp_path / "dask"),
                          "--workers", "2"], capture_output=True, text=True, env=package_env(), timeout=120)
    assert res.returncode == 0, res.stderr
    assert "2 written, 0 failed" in res.stderr
    assert tree_files(tmp_path / "dask") == tree_files(tmp_path / "cli")
