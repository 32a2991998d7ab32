"""De-identifies a directory tree on a Dask cluster: the same files under the same names as
`python -m morva_file_rs deid`, for more files than one machine can do in time.

    python examples/deid_dask.py --profile P.yaml IN_DIR OUT_DIR [--scheduler ADDRESS | --workers N]
                                 [--report FILE] [--overwrite]

This process (the driver) checks the directories and the profile, walks IN_DIR and applies the
profile's file filter, exactly as the command line does. The profile travels to the workers as its
YAML text, sent once to each; every worker process loads it once into a Context
(morva_file_rs.cli.context_for) that its threads share. A worker reads an input, de-identifies it
and writes the output under a temporary name next to its final place; the driver renames the
outputs into place in input order, so names, same-name inputs and existing files are decided as
the command line decides them. On a real cluster IN_DIR and OUT_DIR must therefore be on a file
system that every worker machine mounts at the same path.

Without --scheduler a local cluster of --workers processes is started, which is only worth it when
something other than this module holds the interpreter lock; on one machine the command line's
threads are the better choice.
"""
import argparse
import logging
import os
import sys

from dask.distributed import Client, LocalCluster

from morva_file_rs import cli


def deidentify_tree(client, profile_path, in_dir, out_dir, *, overwrite=False, report_path=None, err=None):
    """De-identifies IN_DIR into OUT_DIR on the cluster behind `client` and returns the run's
    cli.Summary. Raises cli.UsageError, before anything is written, for what the command line
    refuses (a broken profile, OUT_DIR inside IN_DIR, an existing report)."""
    err = sys.stderr if err is None else err
    plan = cli.prepare(profile_path, in_dir, out_dir, overwrite=overwrite, report_path=report_path, err=err)
    # Workers may run elsewhere, in another working directory: they get absolute paths.
    in_abs, out_abs = os.path.abspath(plan.in_dir), os.path.abspath(plan.out_dir)
    [profile] = client.scatter([plan.profile_text], broadcast=True)
    with_report = report_path is not None

    def submit(rel):
        return client.submit(cli.deidentify_with_profile, profile, in_abs, out_abs, rel, with_report,
                             plan.in_real, pure=False)

    # A few tasks per worker thread in flight keep every worker busy while the driver places outputs.
    window = 4 * max(1, sum(client.nthreads().values()))
    return cli.execute(plan, submit, window=window, err=err)


def main(argv=None):
    parser = argparse.ArgumentParser(description="De-identify a directory tree on a Dask cluster.")
    parser.add_argument("--profile", required=True, metavar="P.yaml")
    parser.add_argument("in_dir", metavar="IN_DIR")
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster (default: start a local one)")
    parser.add_argument("--workers", type=int, default=2, metavar="N", help="worker processes of a local cluster")
    parser.add_argument("--report", metavar="FILE")
    parser.add_argument("--overwrite", action="store_true")
    args = parser.parse_args(argv)

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        summary = deidentify_tree(client, args.profile, args.in_dir, args.out_dir, overwrite=args.overwrite,
                                  report_path=args.report)
    except cli.UsageError as e:
        print(f"deid_dask: {e}", file=sys.stderr)
        return cli.EXIT_USAGE
    except KeyboardInterrupt:
        print("deid_dask: interrupted; the outputs in place are complete", file=sys.stderr)
        return cli.EXIT_INTERRUPTED
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(summary.line(), file=sys.stderr)
    return summary.exit_status


if __name__ == "__main__":  # new worker processes may import this file again: only the driver runs main
    sys.exit(main())
