"""Calibration and queries over many profile files, on local threads or on a Dask cluster.

Each file is loaded, analysed and dropped by whoever reads it, so memory holds about one profile
per worker, and only calibration parts and result tables move: to the caller, or between Dask
workers. Dask is imported only when a client is given, fsspec only for a path with a protocol.
"""

from __future__ import annotations

import contextlib
import inspect
import os
import re
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Optional, Sequence, Union

from . import _core
from ._core import CalibrationDatabase, CalibrationError, CalibrationPart, ProfileReport, Query

_PathLike = Union[str, "os.PathLike[str]"]

# "s3://bucket/run.json", "file:///data/run.json.zst": read through fsspec. Anything else is a
# local path, which the library reads itself (a Windows "C:\..." has no "//" after its colon).
_PROTOCOL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://")

_DASK_EXTRA = "pip install './python[dask]' (the dask extra, with dask.distributed and fsspec)"


def _needs(module: str, purpose: str):
    try:
        return __import__(module)
    except ImportError as error:
        raise ImportError(f"{purpose} needs {module}: {_DASK_EXTRA}") from error


# A part file starts {"format": "norq-calibration-part"; a profile with its own format, or zstd.
_PART_START = re.compile(rb'^\s*\{\s*"format"\s*:\s*"norq-calibration-part"')


def _bytes_of(path: str) -> bytes:
    fsspec = _needs("fsspec", f"reading {path}")
    with fsspec.open(path, "rb") as file:
        return file.read()


def _load(path: str) -> ProfileReport:
    if _PROTOCOL.match(path):
        return _core._parse_profile_bytes(_bytes_of(path), path)
    return _core.load(path)


# What a worker runs. Module functions, so that Dask sends them by name.

def _part_of(path: str) -> CalibrationPart:
    """A profile added to an empty part, or a part file (from ``calibrate --emit-part``) as it is."""
    if _PROTOCOL.match(path):
        data = _bytes_of(path)
        if _PART_START.match(data):
            return _core._parse_part_bytes(data, path)
        return _core.add_profile(CalibrationPart(), _core._parse_profile_bytes(data, path))
    if _core.is_part_file(path):
        return _core.load_part(path)
    return _core.add_profile(CalibrationPart(), _core.load(path))


def _clock_of(part: CalibrationPart) -> Optional[int]:
    """An empty part (from a part file of no profile) has no clock to disagree with."""
    return part.clock_hz if part.profile_count else None


def _merged(part: CalibrationPart, other: CalibrationPart) -> CalibrationPart:
    return _core.merge_parts(part, other)


# query() keywords that make its window rather than its Query.
_WINDOW_KEYWORDS = ("epoch", "from_offset", "to_offset")


def _probe():
    report = ProfileReport()
    report.clock_hz = 1_000_000_000
    return report


_probe_clock = _probe()


def _table_of(path: str, request: Query, window: Optional[dict] = None) -> Any:
    profile = _load(path)
    if window:
        # Times mean cycles at each file's own clock, so the window is made once the file is read.
        from . import _QUERY_FIELDS, _query_of, _window
        try:
            made = _window(profile, request.shared_clock, window.get("epoch"), None, window.get("from_offset"),
                           window.get("to_offset"))
        except ValueError as error:
            raise ValueError(f"{path}: {error}") from None
        request = _query_of({**{name: getattr(request, name) for name in _QUERY_FIELDS}, "window": made})
    return _core._query(profile, request).to_pandas()


# Arguments.

def _paths(paths) -> list[str]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths: expected a list of paths; wrap a single path in a list")
    checked = []
    for i, path in enumerate(paths):
        path = os.fspath(path) if isinstance(path, os.PathLike) else path
        if not isinstance(path, str):
            raise TypeError(f"paths[{i}]: expected str or os.PathLike, got {type(path).__name__}")
        checked.append(path)
    return checked


def _each_once(paths: list[str]) -> None:
    """A profile given twice would count twice; local names are compared as the files they name."""
    seen: dict[str, int] = {}
    for i, path in enumerate(paths):
        same = path if _PROTOCOL.match(path) else os.path.realpath(path)
        if same in seen:
            raise ValueError(f"paths[{i}]: {path!r} is the file of paths[{seen[same]}] again "
                             "(expected each profile once)")
        seen[same] = i


def _workers(jobs, client) -> int:
    if jobs is None:
        return os.cpu_count() or 1
    if client is not None:
        raise ValueError("jobs: a Dask client runs on its cluster's workers; give jobs only without a client")
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs: expected a positive int or None, got {type(jobs).__name__}")
    if jobs < 1:
        raise ValueError(f"jobs: {jobs} is out of range (expected 1 or more)")
    return jobs


def _distributed(client):
    distributed = _needs("distributed", "a Dask client")
    if not isinstance(client, distributed.Client):
        raise TypeError(f"client: expected a dask.distributed Client or None, got {type(client).__name__}")
    return distributed


def _clocks_differ(first: str, first_clock: int, other: str, other_clock: int) -> CalibrationError:
    return CalibrationError(
        f"profile clock frequencies differ ({first}: {first_clock} Hz, {other}: {other_clock} Hz)")


# Local threads.

@contextlib.contextmanager
def _threads(jobs: int):
    pool = ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="norq-profile")
    try:
        yield pool
    finally:
        # After a failure, files not yet started are not read at all.
        pool.shutdown(wait=True, cancel_futures=True)


def _calibrate_on_threads(paths: list[str], jobs: int) -> CalibrationPart:
    part = CalibrationPart()
    first = None
    with _threads(jobs) as pool:
        # Results come back in file order, so the first failure raised is that of the earliest file.
        for path, added in zip(paths, pool.map(_part_of, paths)):
            if not added.profile_count:
                continue
            if first is None:
                first = path
            elif added.clock_hz != part.clock_hz:
                raise _clocks_differ(first, part.clock_hz, path, added.clock_hz)
            part = _core.merge_parts(part, added)
    return part


# Dask.

def _settle(distributed, client, futures: list) -> None:
    """Waits for every future. At the first failure the rest are cancelled, and the failure of the
    earliest file among those that failed is raised: the worker's own exception."""
    for future in distributed.as_completed(futures):
        if future.status == "error":
            client.cancel([f for f in futures if not f.done()])
            break
    for future in futures:
        if future.status == "error":
            future.result()


def _calibrate_on_cluster(distributed, client, paths: list[str]) -> CalibrationPart:
    parts = client.map(_part_of, paths, pure=False)
    _settle(distributed, client, parts)
    clocks = client.gather(client.map(_clock_of, parts, pure=False))
    known = [(path, clock) for path, clock in zip(paths, clocks) if clock is not None]
    for path, clock in known[1:]:
        if clock != known[0][1]:
            raise _clocks_differ(known[0][0], known[0][1], path, clock)
    # Neighbours merge pairwise, a level at a time: each part moves at most once a level, and a
    # level's merges run side by side.
    while len(parts) > 1:
        merged = [client.submit(_merged, a, b, pure=False) for a, b in zip(parts[0::2], parts[1::2])]
        parts = merged + parts[2 * len(merged):]
    return parts[0].result()


def calibrate_files(paths: Sequence[_PathLike], target: str, build_id: str, client=None,
                    jobs: Optional[int] = None) -> CalibrationDatabase:
    """The calibration database of many profile files: what ``calibrate_profiles`` gives for them
    all, without ever holding more than one profile per worker.

    ``paths`` are local paths or fsspec URLs (``s3://...``, ``gcs://...``, ``file://...``) that
    whoever reads them can open: profiles, or part files (``norq-profile calibrate --emit-part``,
    ``save_part``) made elsewhere, in any mix. With no ``client``, ``jobs`` threads (default: every core) each
    load a file, add it to a ``CalibrationPart`` and drop it. With a ``dask.distributed`` Client
    every file is read on a worker, the parts merge pairwise on the workers, and only the last
    part comes back. Raises the loader's ``ProfileFormatError`` (naming the file) for a file that
    cannot be read, ``CalibrationError`` naming two files and their clocks when the clocks differ,
    ``ValueError`` for a file given twice.
    """
    checked = _paths(paths)
    _each_once(checked)
    for name, value in (("target", target), ("build_id", build_id)):
        if not isinstance(value, str):
            raise TypeError(f"{name}: expected str, got {type(value).__name__}")
    workers = _workers(jobs, client)
    distributed = None if client is None else _distributed(client)
    if not checked:
        part = CalibrationPart()
    elif client is None:
        part = _calibrate_on_threads(checked, workers)
    else:
        part = _calibrate_on_cluster(distributed, client, checked)
    return _core.finish_calibration(part, target, build_id)


def _stacked(paths: list[str], frames: list) -> Any:
    """One frame: a categorical ``profile`` column, then the rows of each file's frame in turn.
    Texts stay categorical, over every file's categories. With no file, the columns of no rows."""
    import numpy as np

    from ._tables import _pandas

    pd = _pandas()
    tables = frames or [_core._query(ProfileReport(), Query()).to_pandas()]
    columns = {}
    for name in tables[0].columns:
        pieces = [table[name] for table in tables]
        if all(isinstance(piece.dtype, pd.CategoricalDtype) for piece in pieces):
            columns[name] = pd.api.types.union_categoricals(pieces)
        else:
            columns[name] = pd.concat(pieces, ignore_index=True)
    code_of = {path: code for code, path in enumerate(dict.fromkeys(paths))}
    codes = np.repeat(np.array([code_of[path] for path in paths], dtype=np.int32),
                      [len(frame) for frame in frames])
    profile = pd.Categorical.from_codes(codes, categories=pd.Index(list(code_of), dtype=object))
    return pd.DataFrame({"profile": profile, **columns})


def query_files(paths: Sequence[_PathLike], query: Optional[Query] = None, client=None, jobs: Optional[int] = None,
                **query_keywords) -> Any:
    """One query over many profile files, as one pandas DataFrame: a ``profile`` column (the path
    as given) in front of the group columns of ``QueryReport.to_pandas()``, the rows of each file
    in the order of ``paths``.

    The query is a ``Query`` or the keywords of ``query()`` (``group_by="operation"``, ...),
    window keywords included: ``epoch``, and ``from_offset``/``to_offset`` in cycles or as times
    (``"0.8ms"``), which are read at each file's own clock.
    Files are read as ``calibrate_files`` reads them: on ``jobs`` local threads, or on the
    workers of a ``dask.distributed`` Client, from which only each file's group table comes back.
    """
    from . import _request

    checked = _paths(paths)
    if query is not None and query_keywords:
        raise TypeError("query_files: give a Query or the keywords of query(), not both")
    if query is not None and not isinstance(query, Query):
        raise TypeError(f"query: expected a Query or None, got {type(query).__name__}")
    window = {name: query_keywords.pop(name) for name in _WINDOW_KEYWORDS if name in query_keywords}
    unknown = [name for name in query_keywords if name not in inspect.signature(_request).parameters]
    if unknown:
        raise TypeError(f"query_files: unknown query keyword {unknown[0]!r} (expected those of query())")
    request = query if query is not None else _request(**query_keywords)
    if window:
        # The texts are checked before any file is read; a clock of 1 GHz takes any unit.
        from . import _window
        _window(_probe_clock, request.shared_clock, window.get("epoch"), None, window.get("from_offset"),
                window.get("to_offset"))
    workers = _workers(jobs, client)
    distributed = None if client is None else _distributed(client)
    if not checked:
        frames = []
    elif client is None:
        with _threads(workers) as pool:
            frames = list(pool.map(_table_of, checked, [request] * len(checked), [window] * len(checked)))
    else:
        tables = client.map(_table_of, checked, request=request, window=window, pure=False)
        _settle(distributed, client, tables)
        frames = client.gather(tables)
    return _stacked(checked, frames)
