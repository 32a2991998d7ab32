"""The command line of morva_file_rs: check profiles, de-identify a tree of files, print headers.

    morva_file_rs validate [--strict] PROFILE.yaml...
    morva_file_rs deid --profile P.yaml IN_DIR OUT_DIR [--workers N] [--report FILE] [--overwrite]
    morva_file_rs headers [--full] [--tag TAG]... PATH...

Everything here uses only the public API of morva_file_rs.dcm. The steps of a de-identification run
(prepare, deidentify_one, Placer, execute) are also what examples/deid_dask.py runs on a cluster, so
both produce the same files under the same names.

JSON output (headers, the --report lines) is plain JSON: a `bytes` value becomes {"base64": "..."},
a float that is not finite becomes the text "NaN", "Infinity" or "-Infinity", and a path whose name
is not valid UTF-8 keeps its undecodable bytes as "\\udcXX" escapes (os.fsencode of the decoded
text gives the original name back).
"""
from __future__ import annotations

import argparse
import base64
import collections
import concurrent.futures
import dataclasses
import functools
import json
import math
import os
import re
import signal
import sys
import tempfile
import threading
import time
from typing import Any, Callable, Iterable, Mapping, Sequence, TextIO

from . import dcm
from .typing import ValidationReport

PROG = "morva_file_rs"

EXIT_OK = 0
EXIT_FAILED = 1  # some file failed, or a profile has errors (warnings too with --strict)
EXIT_USAGE = 2  # nothing was done: bad arguments, an unreadable profile, a refused directory
EXIT_INTERRUPTED = 130

# Outputs get the mode open() would give them; mkstemp's 0600 is only for the unfinished file.
# Read once here: os.umask can only be read by setting it, which is not safe once threads run.
_UMASK = os.umask(0o022)
os.umask(_UMASK)
FILE_MODE = 0o666 & ~_UMASK


class UsageError(Exception):
    """Stops a command before it does anything: bad arguments, an unreadable or broken profile."""


# ---------------------------------------------------------------------------------------------
# JSON


def json_safe(value: Any) -> Any:
    """`value` with bytes and non-finite floats replaced by JSON values (see the module docstring)."""
    if isinstance(value, dict):
        return {str(k): json_safe(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(v) for v in value]
    if isinstance(value, (bytes, bytearray, memoryview)):
        return {"base64": base64.b64encode(bytes(value)).decode("ascii")}
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("Infinity" if value > 0 else "-Infinity")
    return value


def json_line(obj: Any) -> str:
    return json.dumps(json_safe(obj), allow_nan=False)


# ---------------------------------------------------------------------------------------------
# Profiles


def read_profile_text(path: str) -> str:
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise UsageError(f"{path}: cannot read the profile: {e.strerror or e}") from None
    try:
        return raw.decode("utf-8-sig")
    except UnicodeDecodeError as e:
        raise UsageError(f"{path}: the profile is not UTF-8 text (bad byte at offset {e.start})") from None


_POSITION_IN_MESSAGE = re.compile(r"^YAML parse error: (\d+):(\d+): ")
_INDEXED_PLACE = re.compile(r"^(dicom\.(?:fields|filenames|file-filter)\[\d+\]): ")
# A broken pattern or name is reported against its entry; the position shown is the pattern's own.
_PLACE_OF_VALUE = (("invalid regex ", "regex"), ("unresolvable field name ", "name"),
                   ("invalid input-regex ", "input-regex"))


def yaml_places(text: str) -> dict[str, tuple[int, int]]:
    """The (line, column) of every place a validation message can name, keyed as the messages name
    them ("project", "dicom.jiter-unit", "dicom.fields[3]", "dicom.fields[3].regex"), plus the
    value of "version" under the key "version=". Empty when PyYAML cannot compose the text."""
    import yaml

    loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
    try:
        root = yaml.compose(text, Loader=loader)
    except yaml.YAMLError:
        return {}
    places: dict[str, tuple[int, int]] = {}

    def at(node: Any) -> tuple[int, int]:
        return node.start_mark.line + 1, node.start_mark.column + 1

    def scalar_pairs(node: Any) -> Iterable[tuple[str, Any, Any]]:
        if isinstance(node, yaml.MappingNode):
            for key, value in node.value:
                if isinstance(key, yaml.ScalarNode):
                    yield key.value, key, value

    for key, key_node, value in scalar_pairs(root):
        places.setdefault(key, at(key_node))
        if key == "version":
            places.setdefault("version=", at(value))
        if key != "dicom":
            continue
        for skey, skey_node, svalue in scalar_pairs(value):
            places.setdefault(f"dicom.{skey}", at(skey_node))
            if skey in ("fields", "filenames", "file-filter") and isinstance(svalue, yaml.SequenceNode):
                for i, item in enumerate(svalue.value):
                    where = f"dicom.{skey}[{i}]"
                    places.setdefault(where, at(item))
                    for ikey, _, ivalue in scalar_pairs(item):
                        places.setdefault(f"{where}.{ikey}", at(ivalue))
    return places


def locate(message: str, places: dict[str, tuple[int, int]]) -> tuple[int, int] | None:
    """Where in the profile text a validation message points, or None when it cannot be told."""
    m = _POSITION_IN_MESSAGE.match(message)
    if m:
        return int(m[1]), int(m[2])
    if message.startswith("Unsupported profile version: "):
        return places.get("version=")
    m = _INDEXED_PLACE.match(message)
    if m:
        where = m[1]
        rest = message[m.end():]
        for marker, key in _PLACE_OF_VALUE:
            if rest.startswith(marker) and f"{where}.{key}" in places:
                return places[f"{where}.{key}"]
        return places.get(where)
    # Keys may hold ": " themselves, so the longest key that the message starts with wins.
    best = None
    for key, pos in places.items():
        if message.startswith(key + ": ") and (best is None or len(key) > len(best[0])):
            best = (key, pos)
    return best[1] if best else None


def report_lines(path: str, text: str, report: ValidationReport) -> list[str]:
    """The report as compiler-style lines, "FILE:LINE:COLUMN: error: MESSAGE", errors first."""
    if not report["errors"] and not report["warnings"]:
        return []
    places = yaml_places(text)
    lines = []
    for kind, messages in (("error", report["errors"]), ("warning", report["warnings"])):
        for message in messages:
            pos = locate(message, places)
            where = f"{path}:{pos[0]}:{pos[1]}" if pos else path
            lines.append(f"{where}: {kind}: {message}")
    return lines


def _plural(n: int, word: str) -> str:
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def cmd_validate(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    unreadable = failed = False
    for path in args.profiles:
        try:
            text = read_profile_text(path)
        except UsageError as e:
            print(f"{PROG} validate: {e}", file=err)
            unreadable = True
            continue
        report = dcm.DeidProfile.validate_yaml(text)
        for line in report_lines(path, text, report):
            print(line, file=out)
        errors, warnings = len(report["errors"]), len(report["warnings"])
        verdict = "ok" if not errors and not warnings else \
            f"{_plural(errors, 'error')}, {_plural(warnings, 'warning')}"
        print(f"{path}: {verdict}", file=out)
        if errors or (args.strict and warnings):
            failed = True
    if unreadable:
        return EXIT_USAGE
    return EXIT_FAILED if failed else EXIT_OK


# ---------------------------------------------------------------------------------------------
# De-identification of a tree


@dataclasses.dataclass
class Outcome:
    """What became of one input file. An "ok" outcome's output waits under a temporary name
    (`temp`) in its target directory until the Placer puts it in place."""
    rel: str  # the input's path relative to IN_DIR
    status: str  # "ok", "failed" or "not-dicom"
    size: int = 0  # bytes read
    out_rel: str | None = None  # the output's path relative to OUT_DIR
    temp: str | None = None
    error: str | None = None
    entries: Sequence[Mapping[str, Any]] | None = None  # the change report, when asked for


@dataclasses.dataclass
class Plan:
    """A checked run: the directories, the loaded profile and the files its file filter admits."""
    in_dir: str
    out_dir: str
    in_real: str  # IN_DIR with symbolic links resolved: no output may land below it
    profile_text: str
    ctx: dcm.Context
    files: list[str]  # relative to IN_DIR, in walk order
    filtered: int  # files the file filter left out
    walk_errors: list[tuple[str, str]]  # directories that could not be listed, with the reason
    overwrite: bool = False
    report_path: str | None = None


@dataclasses.dataclass
class Summary:
    written: int = 0
    failed: int = 0
    not_dicom: int = 0
    filtered: int = 0
    bytes_read: int = 0
    seconds: float = 0.0

    @property
    def exit_status(self) -> int:
        return EXIT_FAILED if self.failed else EXIT_OK

    def line(self) -> str:
        rate = self.bytes_read / 1e6 / self.seconds if self.seconds > 0 else 0.0
        return (f"{self.written} written, {self.failed} failed, {self.not_dicom} not DICOM (skipped), "
                f"{self.filtered} outside the file filter; {self.bytes_read / 1e6:.1f} MB in "
                f"{self.seconds:.1f} s ({rate:.1f} MB/s)")


def is_within(path: str, root: str) -> bool:
    """Whether `path` is `root` or lies below it; both already resolved (os.path.realpath)."""
    return path == root or path.startswith(root.rstrip(os.sep) + os.sep)


def walk_files(root: str) -> tuple[list[str], list[tuple[str, str]]]:
    """The regular files below `root` as relative paths, each directory's files in name order before
    its subdirectories; and the directories that could not be listed, with the reason. Symbolic
    links to files are followed, links to directories are not (so a link loop cannot trap the walk);
    a dangling link is listed so that it fails with its reason; pipes, sockets and devices are left
    out (opening a pipe would wait for ever)."""
    files: list[str] = []
    errors: list[tuple[str, str]] = []
    stack = [""]
    while stack:
        rel = stack.pop()
        try:
            with os.scandir(os.path.join(root, rel) if rel else root) as it:
                entries = sorted(it, key=lambda e: e.name)
        except OSError as e:
            errors.append((rel or ".", e.strerror or str(e)))
            continue
        subdirs = []
        for entry in entries:
            sub = os.path.join(rel, entry.name) if rel else entry.name
            try:
                if entry.is_dir(follow_symlinks=False):
                    subdirs.append(sub)
                elif entry.is_file() or (entry.is_symlink() and not os.path.exists(entry.path)):
                    files.append(sub)
            except OSError as e:
                errors.append((sub, e.strerror or str(e)))
        stack.extend(reversed(subdirs))
    return files, errors


@functools.lru_cache(maxsize=8)
def context_for(profile_text: str) -> dcm.Context:
    """One Context per profile text and process, shared by the threads of that process (its
    operations only read it). Raises ValueError when the text does not load."""
    return dcm.Context().deid_profile(profile_text)


def prepare(profile_path: str, in_dir: str, out_dir: str, *, overwrite: bool = False,
            report_path: str | None = None, err: TextIO | None = None) -> Plan:
    """Checks everything a run needs before it writes anything; raises UsageError on a problem.
    Creates OUT_DIR. Profile warnings are printed to `err`."""
    if not os.path.isdir(in_dir):
        raise UsageError(f"{in_dir}: not a directory")
    in_real = os.path.realpath(in_dir)
    if is_within(os.path.realpath(out_dir), in_real):
        raise UsageError(f"{out_dir}: the output directory must not be the input directory or lie "
                         f"inside it (nothing is ever written into {in_dir})")
    if report_path is not None:
        if is_within(os.path.realpath(report_path), in_real):
            raise UsageError(f"{report_path}: the report must not be written inside the input directory")
        if os.path.lexists(report_path) and not overwrite:
            raise UsageError(f"{report_path}: the report file exists (--overwrite replaces it)")
    text = read_profile_text(profile_path)
    report = dcm.DeidProfile.validate_yaml(text)
    if report["errors"]:
        lines = "\n".join(report_lines(profile_path, text, report))
        raise UsageError(f"the profile has errors; nothing was done:\n{lines}")
    if err is not None:
        for line in report_lines(profile_path, text, report):
            print(line, file=err)
    try:
        ctx = context_for(text)
    except ValueError as e:  # validation found no error, so this is not expected; say it all the same
        raise UsageError(f"{profile_path}: {e}") from None
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        raise UsageError(f"{out_dir}: cannot create the output directory: {e.strerror or e}") from None
    if not os.path.isdir(out_dir):
        raise UsageError(f"{out_dir}: not a directory")
    files, walk_errors = walk_files(in_dir)
    selected = [rel for rel in files if passes_filter(ctx, rel)]
    return Plan(in_dir, out_dir, in_real, text, ctx, selected, len(files) - len(selected), walk_errors,
                overwrite, report_path)


def passes_filter(ctx: dcm.Context, rel: str) -> bool:
    """The profile's file filter (it looks at the base name). A name the filter cannot take is let
    through, so that the file is listed as failed with the reason instead of vanishing unseen."""
    try:
        return bool(ctx.matches_file_filter(os.path.basename(rel)))
    except (TypeError, ValueError):
        return True


def looks_like_dicom(data: bytes, name: str) -> bool:
    """Whether a file the reader refused should count as damaged DICOM (a failure) rather than as
    some other kind of file (skipped): it has the Part 10 marker, or a DICOM-like name."""
    if data[128:132] == b"DICM":
        return True
    try:
        return bool(dcm.Context.is_dcm_filename(name))
    except (TypeError, ValueError):
        return False


def output_path(ctx: dcm.Context, rel: str, output: bytes) -> str:
    """The output's path below OUT_DIR: the input's directories and the name the profile's filename
    rules give the de-identified file (so that values taken from the file are de-identified ones),
    or the input's own name when no rule renames it."""
    directory, name = os.path.split(rel)
    new = ctx.rename_file(name, output)
    if new is None:
        return rel
    seps = {"/", os.sep} | ({os.altsep} if os.altsep else set())
    if new in ("", ".", "..") or "\0" in new or any(s in new for s in seps):
        raise ValueError(f"the filename rules give {new!r}, which is not a plain file name")
    return os.path.join(directory, new)


def remove_quietly(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def write_temp(directory: str, data: bytes) -> str:
    """Writes `data` to a new hidden file in `directory` and returns its path; removes it again if
    writing fails or is interrupted."""
    fd, temp = tempfile.mkstemp(prefix=".morva-", suffix=".part", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            try:
                os.fchmod(f.fileno(), FILE_MODE)
            except OSError:  # file systems without modes keep their own
                pass
            f.write(data)
    except BaseException:
        remove_quietly(temp)
        raise
    return temp


def describe(e: BaseException) -> str:
    if isinstance(e, (ValueError, OSError)):
        return str(e)
    return f"{type(e).__name__}: {e}"


def deidentify_one(ctx: dcm.Context, in_dir: str, out_dir: str, rel: str, *, with_report: bool = False,
                   in_real: str | None = None) -> Outcome:
    """Reads IN_DIR/rel, de-identifies it with the context's profile, names it by the profile's
    filename rules and writes it under a temporary name into its target directory below OUT_DIR.
    A problem of the file itself comes back as a "failed" or "not-dicom" outcome, never raised."""
    in_real = in_real or os.path.realpath(in_dir)
    size = 0
    try:
        with open(os.path.join(in_dir, rel), "rb") as f:
            data = f.read()
        size = len(data)
        try:
            if with_report:
                output, entries = ctx.deid_header_with_report(data)
            else:
                output, entries = ctx.deid_header(data), None
        except ValueError as e:
            if not looks_like_dicom(data, os.path.basename(rel)):
                return Outcome(rel, "not-dicom", size, error=str(e))
            raise
        out_rel = output_path(ctx, rel, output)
        target = os.path.join(out_dir, os.path.dirname(out_rel))
        # A symbolic link inside OUT_DIR must not lead the output into the input tree.
        if is_within(os.path.realpath(target), in_real):
            raise ValueError(f"the output directory {target} lies inside the input directory")
        os.makedirs(target, exist_ok=True)
        return Outcome(rel, "ok", size, out_rel, temp=write_temp(target, output), entries=entries)
    except Exception as e:  # the file's own problem: it is listed and the run goes on
        return Outcome(rel, "failed", size, error=describe(e))


def deidentify_with_profile(profile_text: str, in_dir: str, out_dir: str, rel: str, with_report: bool,
                            in_real: str) -> Outcome:
    """deidentify_one with the context of `profile_text`, built once per process: what a worker
    process of a cluster runs."""
    try:
        ctx = context_for(profile_text)
    except ValueError as e:
        return Outcome(rel, "failed", error=str(e))
    return deidentify_one(ctx, in_dir, out_dir, rel, with_report=with_report, in_real=in_real)


def put_in_place(temp: str, final: str, overwrite: bool) -> None:
    """Renames the finished temporary file to its final name. Without `overwrite` an existing file
    (even one created a moment ago by another program) is never replaced: a hard link either
    creates the name or fails; where the file system has no hard links, the name is checked first."""
    if overwrite:
        os.replace(temp, final)
        return
    try:
        os.link(temp, final)
    except FileExistsError:
        raise FileExistsError(f"{final} exists (--overwrite replaces it)") from None
    except OSError:
        if os.path.lexists(final):
            raise FileExistsError(f"{final} exists (--overwrite replaces it)") from None
        os.replace(temp, final)
        return
    os.unlink(temp)


class Placer:
    """Puts finished outputs in place, one at a time and in input order, so that which of two
    inputs with the same output name fails does not depend on which worker finished first."""

    def __init__(self, out_dir: str, overwrite: bool):
        self.out_dir = out_dir
        self.overwrite = overwrite
        self.claimed: dict[str, str] = {}  # output path -> the input it came from in this run

    def place(self, outcome: Outcome) -> Outcome:
        """The outcome after placing its output: a failure when that was refused. Its temporary
        file is gone either way."""
        if outcome.status != "ok" or outcome.temp is None or outcome.out_rel is None:
            return outcome
        temp, outcome.temp = outcome.temp, None
        try:
            key = os.path.normpath(outcome.out_rel)
            final = os.path.join(self.out_dir, outcome.out_rel)
            first = self.claimed.get(key)
            if first is not None:
                raise FileExistsError(f"{final} is already the output of {first} in this run")
            put_in_place(temp, final, self.overwrite)
            self.claimed[key] = outcome.rel
            return outcome
        except Exception as e:
            return dataclasses.replace(outcome, status="failed", error=describe(e), entries=None)
        finally:
            if os.path.lexists(temp):
                remove_quietly(temp)


def discard(outcome: Outcome) -> None:
    if outcome.temp:
        remove_quietly(outcome.temp)
        outcome.temp = None


def run_in_order(items: Iterable[str], submit: Callable[[str], Any], handle: Callable[[Outcome], None],
                 window: int) -> None:
    """Calls submit(item) for every item (it returns a future: concurrent.futures or Dask), at
    most `window` ahead of the oldest unhandled one, and hands each outcome to handle() in the
    order of the items. If anything interrupts (Ctrl-C, an error in handle), the work not yet
    handled is cancelled and the temporary outputs of work that had finished are removed."""
    pending: collections.deque[tuple[str, Any]] = collections.deque()

    def next_outcome() -> Outcome:
        item, future = pending[0]
        try:
            outcome: Outcome = future.result()
        except Exception as e:  # a lost worker process, or a fault outside the file's own
            outcome = Outcome(item, "failed", error=describe(e))
        pending.popleft()
        return outcome

    try:
        for item in items:
            pending.append((item, submit(item)))
            while len(pending) >= window:
                handle(next_outcome())
        while pending:
            handle(next_outcome())
    finally:
        for _, future in pending:
            future.cancel()
        for _, future in pending:
            try:
                discard(future.result())
            except BaseException:
                pass


class Progress:
    """A tqdm bar (files, MB/s, failures) on a terminal; elsewhere only the failures, one line
    each. The summary line comes at the end either way."""

    def __init__(self, total: int, err: TextIO, bar: bool):
        self.err = err
        self.start = time.monotonic()
        self.bytes = 0
        self.failed = 0
        self.bar = None
        if bar:
            from tqdm import tqdm

            self.bar = tqdm(total=total, unit="file", file=err, dynamic_ncols=True, leave=True)

    def say(self, line: str) -> None:
        if self.bar is not None:
            self.bar.write(line, file=self.err)
        else:
            print(line, file=self.err, flush=True)

    def done(self, outcome: Outcome, where: str) -> None:
        self.bytes += outcome.size
        if outcome.status == "failed":
            self.failed += 1
            self.say(f"failed: {where}: {outcome.error}")
        if self.bar is not None:
            elapsed = max(time.monotonic() - self.start, 1e-9)
            self.bar.set_postfix_str(f"{self.bytes / 1e6 / elapsed:.1f} MB/s, {self.failed} failed",
                                     refresh=False)
            self.bar.update(1)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def report_record(plan: Plan, outcome: Outcome) -> dict[str, Any]:
    record: dict[str, Any] = {
        "input": os.path.join(plan.in_dir, outcome.rel),
        "output": os.path.join(plan.out_dir, outcome.out_rel) if outcome.status == "ok" and outcome.out_rel
        else None,
        "status": outcome.status,
    }
    if outcome.status == "ok":
        record["entries"] = outcome.entries
    else:
        record["error"] = outcome.error
    return record


def execute(plan: Plan, submit: Callable[[str], Any], *, window: int, err: TextIO,
            bar: bool | None = None) -> Summary:
    """Runs a prepared plan: submit(rel) starts deidentify_one (or deidentify_with_profile) for one
    file and returns its future; outputs are placed and the report written here, in input order."""
    summary = Summary(filtered=plan.filtered)
    show_bar = err.isatty() if bar is None else bar
    progress = Progress(len(plan.files), err, show_bar)
    placer = Placer(plan.out_dir, plan.overwrite)
    report = None
    start = time.monotonic()
    try:
        if plan.report_path is not None:
            try:
                report = open(plan.report_path, "w" if plan.overwrite else "x", encoding="utf-8")
            except OSError as e:
                raise UsageError(f"{plan.report_path}: cannot write the report: {e.strerror or e}") from None
        for rel, reason in plan.walk_errors:
            summary.failed += 1
            progress.say(f"failed: {os.path.join(plan.in_dir, rel)}: cannot list the directory: {reason}")

        def handle(outcome: Outcome) -> None:
            outcome = placer.place(outcome)
            summary.bytes_read += outcome.size
            if outcome.status == "ok":
                summary.written += 1
            elif outcome.status == "failed":
                summary.failed += 1
            else:
                summary.not_dicom += 1
            progress.done(outcome, os.path.join(plan.in_dir, outcome.rel))
            if report is not None:
                report.write(json_line(report_record(plan, outcome)) + "\n")
                report.flush()

        run_in_order(plan.files, submit, handle, window)
    finally:
        progress.close()
        if report is not None:
            report.close()
        summary.seconds = time.monotonic() - start
    return summary


def default_workers() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def cmd_deid(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    if args.workers is not None and args.workers < 1:
        raise UsageError("--workers must be at least 1")
    workers = args.workers or default_workers()
    plan = prepare(args.profile, args.in_dir, args.out_dir, overwrite=args.overwrite,
                   report_path=args.report, err=err)
    with_report = args.report is not None
    # Threads, not processes: the module's work runs without the interpreter lock.
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        def submit(rel: str) -> concurrent.futures.Future[Outcome]:
            return pool.submit(deidentify_one, plan.ctx, plan.in_dir, plan.out_dir, rel,
                               with_report=with_report, in_real=plan.in_real)

        summary = execute(plan, submit, window=4 * workers, err=err)
    print(summary.line(), file=err)
    return summary.exit_status


# ---------------------------------------------------------------------------------------------
# Headers


def header_record(path: str, full: bool, tags: list[str] | None) -> dict[str, Any]:
    try:
        with open(path, "rb") as f:
            data = f.read()
        if full:
            return {"path": path, "rows": dcm.parse_header_full(data)}
        return {"path": path, "header": dcm.parse_header(data, tags)}
    except (OSError, ValueError) as e:
        return {"path": path, "error": str(e)}


def cmd_headers(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    status = EXIT_OK
    for given in args.paths:
        if os.path.isdir(given):
            files, errors = walk_files(given)
            records = [header_record(os.path.join(given, rel), args.full, args.tag) for rel in files]
            records += [{"path": os.path.join(given, rel), "error": f"cannot list the directory: {reason}"}
                        for rel, reason in errors]
        else:
            records = [header_record(given, args.full, args.tag)]
        for record in records:
            if "error" in record:
                status = EXIT_FAILED
            out.write(json_line(record) + "\n")
    return status


# ---------------------------------------------------------------------------------------------
# Entry point


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, description="Check de-identification profiles, de-identify DICOM trees, print headers.",
        epilog="Exit status: 0 all well, 1 some file failed (or a profile has errors), 2 nothing done.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = commands.add_parser("validate", help="check profiles; errors give a non-zero exit status",
                            description="Print each profile's validation report as FILE:LINE:COLUMN: "
                            "error|warning: MESSAGE lines and a verdict line. Exit status 1 if a "
                            "profile has errors (or warnings, with --strict), 2 if one cannot be read.")
    p.add_argument("profiles", nargs="+", metavar="PROFILE.yaml")
    p.add_argument("--strict", action="store_true", help="warnings also fail")
    p.set_defaults(func=cmd_validate)

    p = commands.add_parser("deid", help="de-identify every file of a directory tree",
                            description="De-identify the files below IN_DIR that the profile's file "
                            "filter admits into the same directories below OUT_DIR, named by the "
                            "profile's filename rules. Files that are not DICOM (refused by the reader, "
                            "no DICM marker and no DICOM-like name) are skipped and counted; any other "
                            "file that fails is listed and the run goes on (exit status 1).")
    p.add_argument("--profile", required=True, metavar="P.yaml", help="the de-identification profile")
    p.add_argument("in_dir", metavar="IN_DIR")
    p.add_argument("out_dir", metavar="OUT_DIR", help="created if missing; must not lie inside IN_DIR")
    p.add_argument("--workers", type=int, metavar="N", help="threads (default: one per core)")
    p.add_argument("--report", metavar="FILE", help="write one JSON line per file with its change report")
    p.add_argument("--overwrite", action="store_true", help="replace existing outputs (and the report)")
    p.set_defaults(func=cmd_deid)

    p = commands.add_parser("headers", help="print headers as JSON lines",
                            description="One JSON line per file: {\"path\", \"header\"} with parse_header, "
                            "{\"path\", \"rows\"} with --full, {\"path\", \"error\"} for a file that cannot "
                            "be read. Directories are walked.")
    p.add_argument("paths", nargs="+", metavar="PATH")
    p.add_argument("--full", action="store_true", help="every element (parse_header_full rows)")
    p.add_argument("--tag", action="append", metavar="TAG", help="also extract this tag (repeatable; not with --full, which has every element)")
    p.set_defaults(func=cmd_headers)
    return parser


def _interrupt(signum: int, frame: Any) -> None:
    raise KeyboardInterrupt


def main(argv: list[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    # A path given in a name that is not valid UTF-8 is printed back as the bytes it was given in.
    reconfigure = getattr(sys.stdout, "reconfigure", None)
    if reconfigure is not None:
        reconfigure(errors="surrogateescape")
    # A termination request cleans up like Ctrl-C: no temporary file is left behind.
    previous = None
    if threading.current_thread() is threading.main_thread():
        previous = signal.signal(signal.SIGTERM, _interrupt)
    try:
        status: int = args.func(args, sys.stdout, sys.stderr)
        return status
    except UsageError as e:
        print(f"{PROG} {args.command}: {e}", file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print(f"{PROG} {args.command}: interrupted; the outputs in place are complete, nothing "
              "half-written is left", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader of our output went away (`| head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FAILED
    finally:
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)


if __name__ == "__main__":
    sys.exit(main())
