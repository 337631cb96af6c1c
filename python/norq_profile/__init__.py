"""Cycle profile analysis for many-tile bulk-synchronous processors.

A thin layer over the C++ library: profiles are the C++ records, every analysis runs in C++
without holding the GIL, and result tables convert to pandas or Arrow from C++-built buffers.
Result records, their attributes and their table columns follow the library's one description
of each result; ``fields(record)`` lists it.
"""

from __future__ import annotations

import enum as _enum
import inspect as _inspect
from collections import namedtuple as _namedtuple
from collections.abc import Iterable as _Iterable, Mapping as _Mapping
from numbers import Real as _Real
from typing import Optional, Union, overload

from . import _core
from ._core import (
    AmountChange,
    CalibrationChange,
    CalibrationChanges,
    CalibrationCounts,
    CalibrationDatabase,
    CalibrationDiff,
    CalibrationError,
    CalibrationKey,
    CalibrationMeasurement,
    CalibrationMeasurements,
    CalibrationPart,
    CalibrationPartKeys,
    CountChange,
    CycleCount,
    CycleCounts,
    CycleSample,
    CycleSampleList,
    ExchangeActivityKind,
    ExchangeActivitySummary,
    ExchangeBoundaries,
    ExchangeBoundary,
    ExchangeRoleCycles,
    Finding,
    Findings,
    GroupBy,
    GroupChange,
    GroupChanges,
    GroupSummaries,
    GroupSummary,
    KernelShare,
    KernelShares,
    KernelWork,
    KernelWorks,
    KindShare,
    KindShares,
    MetadataEntry,
    MetadataFilter,
    PhaseBalance,
    PhaseBalances,
    PhaseId,
    PhaseSample,
    PhaseWork,
    PhaseWorks,
    ProfileDiff,
    ProfileExchangeActivity,
    ProfileExchangeActivityList,
    ProfileFormatError,
    ProfileMetadata,
    ProfileMetadataList,
    ProfileReport,
    ProfileStep,
    ProfileSummary,
    Query,
    QueryReport,
    RankTest,
    SampleRecord,
    SampleRecords,
    ShareChange,
    ShareChanges,
    SortBy,
    StepKind,
    SummaryDiff,
    TileProfile,
    TileProfileList,
    TileWork,
    TileWorkReport,
    TileWorks,
    Window,
    add_profile,
    cycle_origin,
    cycles_to_ms,
    describe,
    duration,
    exchange_role_cycles,
    finish_calibration,
    generate,
    initial_sample_entry_span,
    is_calibration_database_file,
    is_exchange_boundary,
    is_part_file,
    kernels,
    kind_name,
    load,
    load_calibration_database,
    load_part,
    merge_parts,
    save,
    save_calibration_database,
    save_part,
)
from ._many import calibrate_files, query_files

__version__ = "0.1.0"

__all__ = [
    "AmountChange", "CalibrationChange", "CalibrationChanges", "CalibrationCounts", "CalibrationDatabase",
    "CalibrationDiff", "CalibrationError", "CalibrationKey", "CalibrationMeasurement",
    "CalibrationMeasurements", "CalibrationPart", "CalibrationPartKeys", "CountChange", "CycleCount",
    "CycleCounts", "CycleSample", "CycleSampleList", "ExchangeActivityKind", "ExchangeActivitySummary",
    "ExchangeBoundaries", "ExchangeBoundary", "ExchangeRoleCycles", "Field", "Finding", "Findings",
    "GroupBy", "GroupChange", "GroupChanges", "GroupSummaries", "GroupSummary", "KernelShare",
    "KernelShares", "KernelWork", "KernelWorks", "KindShare", "KindShares", "MetadataEntry",
    "MetadataFilter", "PhaseBalance", "PhaseBalances", "PhaseId", "PhaseSample", "PhaseWork", "PhaseWorks",
    "ProfileDiff", "ProfileExchangeActivity", "ProfileExchangeActivityList", "ProfileFormatError",
    "ProfileMetadata", "ProfileMetadataList", "ProfileReport", "ProfileStep", "ProfileSummary", "Query",
    "QueryReport", "RankTest", "SampleRecord", "SampleRecords", "ShareChange", "ShareChanges", "SortBy",
    "StepKind", "SummaryDiff", "TileProfile", "TileProfileList", "TileWork", "TileWorkReport", "TileWorks",
    "Window", "add_profile", "calibrate_files", "calibrate_profiles", "cycle_origin", "cycles_to_ms", "describe",
    "diff", "duration", "exchange_activity_summary", "exchange_boundaries", "exchange_role_cycles", "fields",
    "finish_calibration", "generate", "initial_sample_entry_span", "is_calibration_database_file",
    "is_exchange_boundary", "is_part_file", "kernels", "kind_name", "load", "load_calibration_database",
    "load_part", "merge_parts", "phase_work", "query", "query_files", "save", "save_calibration_database",
    "save_part", "summary", "tile_work",
]


# Profile records print as their keyword constructors.
def _record_repr(fields):
    def __repr__(self):
        shown = ", ".join(f"{field}={getattr(self, field)!r}" for field in fields)
        return f"{type(self).__name__}({shown})"

    return __repr__


for _cls, _fields in (
    (ProfileMetadata, ("name", "value")),
    (ProfileExchangeActivity, ("fanout", "paired", "kind", "start_cycle", "end_cycle")),
    (ProfileStep, ("local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata",
                   "exchange_activities", "exchange_event_cycles")),
    (CycleSample, ("step", "start_cycle", "end_cycle")),
    (TileProfile, ("physical_tile", "samples")),
    (MetadataFilter, ("name", "value")),
    (PhaseSample, ("tile", "start", "end", "sample")),
):
    _cls.__repr__ = _record_repr(_fields)


def _profile_repr(self):
    samples = sum(len(tile.samples) for tile in self.tiles)
    return f"ProfileReport(clock_hz={self.clock_hz}, tiles=<{len(self.tiles)} tiles, {samples} samples>)"


ProfileReport.__repr__ = _profile_repr


def _snake(name: str) -> str:
    return "".join("_" + c.lower() if c.isupper() and i else c.lower() for i, c in enumerate(name))


def _member(argument: str, value, enumeration: type[_enum.Enum]):
    """An enumeration member given as itself or by name: "PhaseCycles", "phase_cycles", "phase-cycles"."""
    if isinstance(value, enumeration):
        return value
    if isinstance(value, str):
        wanted = value.replace("-", "_").lower()
        for member in enumeration:
            if wanted in (member.name.lower(), _snake(member.name)):
                return member
        names = ", ".join(_snake(member.name) for member in enumeration)
        raise ValueError(f"{argument}: unknown {enumeration.__name__} {value!r} (expected {names})")
    raise TypeError(
        f"{argument}: expected a {enumeration.__name__} or its name as str, got {type(value).__name__}")


def _text(argument: str, value) -> Optional[str]:
    if value is None or isinstance(value, str):
        return value
    raise TypeError(f"{argument}: expected str or None, got {type(value).__name__}")


def _count(argument: str, value, optional: bool, bits: int = 64) -> Optional[int]:
    if value is None and optional:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        expected = "a non-negative int or None" if optional else "a non-negative int"
        raise TypeError(f"{argument}: expected {expected}, got {type(value).__name__}")
    if value < 0 or value >= 1 << bits:
        raise ValueError(f"{argument}: {value} is out of range (expected 0 to {(1 << bits) - 1})")
    return value


def _numbers(argument: str, value, expected: str = "an iterable of ints") -> set[int]:
    if value is None:
        return set()
    if isinstance(value, (str, bytes)) or not isinstance(value, _Iterable):
        raise TypeError(f"{argument}: expected {expected}, got {type(value).__name__}")
    return {_count(f"{argument}[{i}]", number, False, 32) for i, number in enumerate(value)}


def _phase_numbers(argument: str, value) -> set[int]:
    """Phase numbers as an iterable of ints, or the command line's range text "10-20,25"."""
    if isinstance(value, str):
        return _core._phase_numbers(argument, value)
    return _numbers(argument, value, 'an iterable of ints or a range text such as "10-20,25"')


def _offset(argument: str, value, clock_hz: int) -> Optional[int]:
    """An offset in cycles, or a time such as "12.5us" or "0.8ms" at the profile's clock."""
    if isinstance(value, str):
        return _core._offset(argument, value, clock_hz)
    if value is not None and (isinstance(value, bool) or not isinstance(value, int)):
        raise TypeError(f'{argument}: expected an int of cycles, a time such as "12.5us" or "0.8ms", or None, '
                        f"got {type(value).__name__}")
    return _count(argument, value, True)


def _window(profile: ProfileReport, shared_clock: bool, epoch, phases, from_offset, to_offset) -> Window:
    """The checked Window of an analysis' window keywords, its offsets on the call's time line."""
    start = _offset("from_offset", from_offset, profile.clock_hz)
    end = _offset("to_offset", to_offset, profile.clock_hz)
    if start is not None and end is not None and end <= start:
        raise ValueError(f"to_offset: {end} cycles is not after from_offset ({start} cycles): "
                         "the window would be empty")
    return Window(epoch=_count("epoch", epoch, True, 32), phases=_phase_numbers("phases", phases),
                  from_offset=start, to_offset=end, shared_clock=shared_clock)


def _covering(report, window: Window):
    """The report, saying which window it covers (its `window` attribute)."""
    report._window = window
    return report


def _filters(argument: str, value) -> list[MetadataFilter]:
    """Metadata filters from a mapping {name: value or None}, or a list of names, pairs or filters."""
    if value is None:
        return []
    if isinstance(value, _Mapping):
        value = list(value.items())
    if isinstance(value, (str, bytes)) or not isinstance(value, _Iterable):
        raise TypeError(f"{argument}: expected a mapping or an iterable of filters, got {type(value).__name__}")
    filters = []
    for i, item in enumerate(value):
        if isinstance(item, MetadataFilter):
            filters.append(item)
        elif isinstance(item, str):
            filters.append(MetadataFilter(item))
        elif isinstance(item, tuple) and len(item) == 2:
            filters.append(MetadataFilter(_text(f"{argument}[{i}] name", item[0]) or "",
                                          _text(f"{argument}[{i}] value", item[1])))
        else:
            raise TypeError(f"{argument}[{i}]: expected a name, a (name, value) pair or a MetadataFilter, "
                            f"got {type(item).__name__}")
    return filters


def _profile(argument: str, value) -> ProfileReport:
    if not isinstance(value, ProfileReport):
        raise TypeError(f"{argument}: expected a ProfileReport, got {type(value).__name__}")
    return value


def _flag(argument: str, value) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{argument}: expected bool, got {type(value).__name__}")
    return value


def _request(
    group_by: Union[GroupBy, str, None] = None,
    sort_by: Union[SortBy, str] = SortBy.PhaseCycles,
    kind: Union[StepKind, str, None] = None,
    kernel: Optional[str] = None,
    operation_contains: Optional[str] = None,
    tiles: Optional[_Iterable[int]] = None,
    phases: Union[_Iterable[int], str, None] = None,
    metadata=None,
    metadata_key: Optional[str] = None,
    at_offset: Optional[int] = None,
    shared_clock: bool = False,
    limit: Optional[int] = None,
    sample_limit: int = 0,
) -> Query:
    """The checked Query of query()'s keywords."""
    _flag("shared_clock", shared_clock)
    metadata_key = _text("metadata_key", metadata_key)
    if group_by is None:
        # A key alone asks for grouping by it.
        grouping = GroupBy.Kernel if metadata_key is None else GroupBy.Metadata
    else:
        grouping = _member("group_by", group_by, GroupBy)
        if metadata_key is not None and grouping is not GroupBy.Metadata:
            raise ValueError("metadata_key applies only to group_by='metadata'")
    if grouping is GroupBy.Metadata and metadata_key is None:
        raise ValueError("group_by='metadata' needs metadata_key")
    return Query(
        group_by=grouping,
        sort_by=_member("sort_by", sort_by, SortBy),
        kind=None if kind is None else _member("kind", kind, StepKind),
        kernel=_text("kernel", kernel),
        operation_contains=_text("operation_contains", operation_contains),
        tiles=_numbers("tiles", tiles),
        phases=_phase_numbers("phases", phases),
        metadata=_filters("metadata", metadata),
        metadata_key=metadata_key,
        at_offset=_count("at_offset", at_offset, True),
        shared_clock=shared_clock,
        limit=_count("limit", limit, True),
        sample_limit=_count("sample_limit", sample_limit, False),
    )


def query(
    profile: ProfileReport,
    group_by: Union[GroupBy, str, None] = None,
    sort_by: Union[SortBy, str] = SortBy.PhaseCycles,
    kind: Union[StepKind, str, None] = None,
    kernel: Optional[str] = None,
    operation_contains: Optional[str] = None,
    tiles: Optional[_Iterable[int]] = None,
    phases: Union[_Iterable[int], str, None] = None,
    metadata=None,
    metadata_key: Optional[str] = None,
    at_offset: Optional[int] = None,
    shared_clock: bool = False,
    limit: Optional[int] = None,
    sample_limit: int = 0,
    *,
    epoch: Optional[int] = None,
    from_offset: Union[int, str, None] = None,
    to_offset: Union[int, str, None] = None,
) -> QueryReport:
    """Filters, groups and summarises the samples of a profile; defaults are those of ``Query()``.

    ``metadata`` filters by annotation: a mapping ``{name: value}`` (``None`` for any value), or
    a list of names, ``(name, value)`` pairs or ``MetadataFilter``. Enumerations may be given by
    name, ignoring case, e.g. ``group_by="operation"``, ``sort_by="work_cycles"``, ``kind="compute"``.
    ``group_by`` is "kernel" unless ``metadata_key`` is given, which groups by that metadata
    name's value; ``group_by="metadata"`` needs ``metadata_key``, and ``metadata_key`` goes only
    with it. Grouped by kernel, steps without one form the group "(no kernel)".

    ``phases`` (ints, or a range text such as ``"10-20,25"``) filters the samples: the profile's
    totals (``sample_count``, the span) stay those of the whole window. ``epoch``, ``from_offset``
    and ``to_offset`` narrow the window itself (``Query.window``): samples outside it are not in
    the profile as the query sees it, samples across its edges are cut. Offsets are cycles on the
    query's time line (``shared_clock``), or times such as ``"12.5us"`` and ``"0.8ms"`` at the
    profile's clock. ``report.window`` is the window queried.
    """
    if isinstance(profile, Query):
        raise TypeError("profile: expected a ProfileReport; pass the query's fields as keywords")
    _profile("profile", profile)
    request = _request(
        group_by=group_by, sort_by=sort_by, kind=kind, kernel=kernel, operation_contains=operation_contains,
        tiles=tiles, phases=phases, metadata=metadata, metadata_key=metadata_key, at_offset=at_offset,
        shared_clock=shared_clock, limit=limit, sample_limit=sample_limit)
    window = _window(profile, request.shared_clock, epoch, None, from_offset, to_offset)
    request = _query_of({**{name: getattr(request, name) for name in _QUERY_FIELDS}, "window": window})
    return _covering(_core._query(profile, request), window)


# A Query and its filters pickle as their fields, so that query_files() can send one to Dask workers.
_QUERY_FIELDS = tuple(name for name, value in vars(Query).items() if isinstance(value, property))


def _query_of(fields: dict) -> Query:
    return Query(**fields)


def _reduce_query(self):
    return _query_of, ({name: getattr(self, name) for name in _QUERY_FIELDS},)


def _reduce_filter(self):
    return MetadataFilter, (self.name, self.value)


Query.__reduce__ = _reduce_query
MetadataFilter.__reduce__ = _reduce_filter


def calibrate_profiles(profiles: _Iterable[ProfileReport], target: str, build_id: str) -> CalibrationDatabase:
    """Cycles per kernel call over profiles of one build; raises CalibrationError for none or mixed clocks."""
    if isinstance(profiles, ProfileReport):
        raise TypeError("profiles: expected a list of ProfileReport; wrap a single profile in a list")
    profiles = list(profiles)
    for i, profile in enumerate(profiles):
        if not isinstance(profile, ProfileReport):
            raise TypeError(f"profiles[{i}]: expected a ProfileReport, got {type(profile).__name__}")
    _text("target", target)
    _text("build_id", build_id)
    if target is None or build_id is None:
        raise TypeError("target and build_id: expected str")
    return _core._calibrate_profiles(profiles, target, build_id)


_WINDOW_DOC = """
    ``epoch``, ``phases`` (ints, or a range text such as ``"10-20,25"``), ``from_offset`` and
    ``to_offset`` narrow it to a window: the analysis sees only the samples inside, those across
    its edges cut. Offsets are cycles on the time line of ``shared_clock``, or times such as
    ``"12.5us"`` and ``"0.8ms"`` at the profile's clock."""

_WindowOffset = Union[int, str, None]
_PhaseNumbers = Union[_Iterable[int], str, None]


def exchange_boundaries(profile: ProfileReport, shared_clock: bool = False, *, epoch: Optional[int] = None,
                        phases: _PhaseNumbers = None, from_offset: _WindowOffset = None,
                        to_offset: _WindowOffset = None) -> ExchangeBoundaries:
    """Every exchange of the profile as the whole processor sees it, ordered by (last_exit, epoch, phase).

    By default on the cropped time line, like phase_work() and query(): offsets have the entry period
    cut away, and the spread and the time after the last arrival are measured between the cropped
    offsets, so each boundary reads as the exchange fields of its phase in phase_work(profile).
    shared_clock=True gives the boundaries on the shared clock, as the analysis itself computes them.
    """
    _profile("profile", profile)
    _flag("shared_clock", shared_clock)
    window = _window(profile, shared_clock, epoch, phases, from_offset, to_offset)
    return _core._exchange_boundaries(profile, shared_clock, window)


def exchange_activity_summary(profile: ProfileReport, shared_clock: bool = False, *, epoch: Optional[int] = None,
                              phases: _PhaseNumbers = None, from_offset: _WindowOffset = None,
                              to_offset: _WindowOffset = None) -> ExchangeActivitySummary:
    """Exchange activity summed over a whole profile, or over a window of it.

    The summary holds no offsets: ``shared_clock`` only says which time line ``from_offset`` and
    ``to_offset`` are on (the cropped one by default).
    """
    _profile("profile", profile)
    _flag("shared_clock", shared_clock)
    return _core._exchange_activity_summary(profile, _window(profile, shared_clock, epoch, phases, from_offset,
                                                             to_offset))


def phase_work(profile: ProfileReport, shared_clock: bool = False, *, epoch: Optional[int] = None,
               phases: _PhaseNumbers = None, from_offset: _WindowOffset = None,
               to_offset: _WindowOffset = None) -> PhaseWorks:
    """Compute work leading up to each exchange boundary, on the cropped time line unless ``shared_clock``."""
    _profile("profile", profile)
    _flag("shared_clock", shared_clock)
    window = _window(profile, shared_clock, epoch, phases, from_offset, to_offset)
    return _core._phase_work(profile, shared_clock, window)


def tile_work(profile: ProfileReport, shared_clock: bool = False, *, epoch: Optional[int] = None,
              phases: _PhaseNumbers = None, from_offset: _WindowOffset = None,
              to_offset: _WindowOffset = None) -> TileWorkReport:
    """Per tile: its time by kind, how often the others waited for it at an exchange, and its share of
    each phase's work; per phase: how evenly the work was spread.

    On the cropped time line by default, like phase_work(), whose phases and boundaries it uses. Rows
    come in profile and phase order: report.to_pandas() gives the tiles, report.phases.to_pandas() the
    phases, and report.phase_tile_work the work of every tile in every phase, a phases x tiles numpy
    array. ``report.window`` is the window analysed.
    """
    _profile("profile", profile)
    _flag("shared_clock", shared_clock)
    window = _window(profile, shared_clock, epoch, phases, from_offset, to_offset)
    return _covering(_core._tile_work(profile, shared_clock, window), window)


def summary(profile: ProfileReport, shared_clock: bool = False, top: int = 8, *, epoch: Optional[int] = None,
            phases: _PhaseNumbers = None, from_offset: _WindowOffset = None,
            to_offset: _WindowOffset = None) -> ProfileSummary:
    """The first screen of a profile: where the tile time went, in one call.

    Kinds, kernels, findings, boundaries and phases on one time line: cropped by default (the
    entry period cut away, as in query() and phase_work()), or the shared clock. The ranked lists
    (kernels, widest_boundaries, busiest_phases, latest_tiles, imbalanced_phases) keep ``top`` rows
    each. ``summary.window`` is the window summarised.
    """
    _profile("profile", profile)
    _flag("shared_clock", shared_clock)
    top = _count("top", top, False)
    window = _window(profile, shared_clock, epoch, phases, from_offset, to_offset)
    return _covering(_core._summary(profile, shared_clock, top, window), window)


for _windowed in (exchange_boundaries, exchange_activity_summary, phase_work, tile_work, summary):
    _windowed.__doc__ += _WINDOW_DOC


def _alpha(value) -> float:
    if isinstance(value, bool) or not isinstance(value, _Real):
        raise TypeError(f"alpha: expected a float, got {type(value).__name__}")
    if not 0 < value < 1:
        raise ValueError(f"alpha: {value} is out of range (expected more than 0 and less than 1)")
    return float(value)


@overload
def diff(
    base: ProfileReport,
    new: ProfileReport,
    *,
    group_by: Union[GroupBy, str, None] = None,
    sort_by: Union[SortBy, str] = "work-cycles",
    kind: Union[StepKind, str, None] = None,
    kernel: Optional[str] = None,
    operation_contains: Optional[str] = None,
    tiles: Optional[_Iterable[int]] = None,
    phases: Optional[_Iterable[int]] = None,
    metadata=None,
    metadata_key: Optional[str] = None,
    shared_clock: bool = False,
    limit: Optional[int] = None,
    alpha: float = 0.05,
) -> ProfileDiff: ...


@overload
def diff(base: CalibrationDatabase, new: CalibrationDatabase) -> CalibrationDiff: ...


@overload
def diff(base: ProfileSummary, new: ProfileSummary) -> SummaryDiff: ...


def diff(
    base,
    new,
    *,
    group_by=None,
    sort_by="work-cycles",
    kind=None,
    kernel=None,
    operation_contains=None,
    tiles=None,
    phases=None,
    metadata=None,
    metadata_key=None,
    shared_clock=False,
    limit=None,
    alpha=0.05,
):
    """Compares a base run with a new one: two profiles, two calibration databases or two summaries.

    Two profiles give a ``ProfileDiff``: the groups of one query in both runs, matched by name,
    each with its counts and lengths before and after, and a two-sided Mann-Whitney U test on its
    sample lengths that is ``significant`` when its p-value is below ``alpha`` (0 to 1, exclusive).
    The query keywords are those of ``query()``, with its rules and errors, less the sample
    listing: they group, filter and place the samples of both runs alike, and ``limit`` keeps
    that many rows. The rows are ordered by the size of the change of ``sort_by``'s quantity,
    largest first (by name alone for ``"name"``).

    Two ``CalibrationDatabase`` give a ``CalibrationDiff`` (every key in either, largest change of
    the median first), two ``ProfileSummary`` a ``SummaryDiff`` (each step kind and finding in
    both). Those take no keywords: a summary is already on its time line. Raises ``TypeError``
    when ``base`` and ``new`` are not two of one of these types.
    """
    keywords = dict(locals())  # first, so that it holds exactly the arguments
    compared = next((cls for cls in (ProfileReport, CalibrationDatabase, ProfileSummary) if isinstance(base, cls)),
                    None)
    if compared is None:
        raise TypeError("base: expected a ProfileReport, CalibrationDatabase or ProfileSummary, "
                        f"got {type(base).__name__}")
    if not isinstance(new, compared):
        raise TypeError(f"new: expected a {compared.__name__} like base, got {type(new).__name__}")
    if compared is not ProfileReport:
        for name, default in _DIFF_KEYWORDS.items():
            value = keywords[name]
            if value is not default and not (type(value) is type(default) and value == default):
                raise TypeError(f"{name}: applies only to comparing two ProfileReport, "
                                f"not two {compared.__name__}")
        if compared is CalibrationDatabase:
            return _core._diff_calibrations(base, new)
        return _core._diff_summaries(base, new)
    request = _request(
        group_by=group_by, sort_by=sort_by, kind=kind, kernel=kernel, operation_contains=operation_contains,
        tiles=tiles, phases=phases, metadata=metadata, metadata_key=metadata_key,
        shared_clock=shared_clock, limit=limit)
    return _core._diff_profiles(base, new, request, request.sort_by, _alpha(alpha))


_DIFF_KEYWORDS = {name: parameter.default for name, parameter in _inspect.signature(diff).parameters.items()
                  if parameter.kind is parameter.KEYWORD_ONLY}


Field = _namedtuple("Field", ["name", "label", "unit", "doc"])
Field.__doc__ = """One field of a result record: machine name (attribute and column), label for people,
unit ("count", "cycles", "offset", "ratio", "probability", "text", "pairs", "record", "rows", ...) and doc."""


def _described() -> dict[str, type]:
    return {name: cls for name, cls in vars(_core).items()
            if isinstance(cls, type) and "_description" in vars(cls)}


def fields(record: Union[type, str]) -> list[Field]:
    """The description of a result record, given as its class or its name, in field order.

    The names are the record's attributes; in tables a nested record's fields are columns named
    ``parent_child`` (unit "record"), or the parent's own (unit "inline"), and lists of records
    (unit "rows") are tables of their own.
    """
    described = _described()
    if isinstance(record, str):
        cls = described.get(record)
    elif isinstance(record, type):
        cls = record if record in described.values() else None
    else:
        raise TypeError(f"record: expected a result record class or its name, got {type(record).__name__}")
    if cls is None:
        shown = record if isinstance(record, str) else record.__name__
        raise ValueError(f"record: {shown!r} is not a described result record "
                         f"(expected one of {', '.join(sorted(described))})")
    return [Field(*field) for field in cls._description]
