"""
Cycle profile analysis for many-tile bulk-synchronous processors (C++ core).
"""

from collections.abc import Iterable, Iterator, Sequence, Set
import enum
import os
from typing import overload

import numpy
import numpy.typing
import pandas
import pyarrow


class StepKind(enum.Enum):
    """Kind of a sampled step."""

    def __repr__(self) -> str: ...

    Exchange = 0

    Compute = 1

    Synchronization = 2

    Idle = 3

class ExchangeActivityKind(enum.Enum):
    """Role of a transfer interval inside an exchange's event window."""

    def __repr__(self) -> str: ...

    Send = 0

    Receive = 1

    PartnerBusy = 2

class ProfileMetadata:
    """One name/value annotation of a step."""

    def __init__(self, name: str = '', value: str = '') -> None: ...

    @property
    def name(self) -> str: ...

    @name.setter
    def name(self, arg: str, /) -> None: ...

    @property
    def value(self) -> str: ...

    @value.setter
    def value(self, arg: str, /) -> None: ...

    def __eq__(self, other: ProfileMetadata) -> bool: ...

    def __copy__(self) -> ProfileMetadata: ...

    def __deepcopy__(self, memo: object) -> ProfileMetadata: ...

    __hash__: None = None

    def __repr__(self) -> str: ...

class ProfileMetadataList:
    @overload
    def __init__(self) -> None:
        """Default constructor"""

    @overload
    def __init__(self, arg: ProfileMetadataList, /) -> None:
        """Copy constructor"""

    @overload
    def __init__(self, arg: Iterable[ProfileMetadata], /) -> None:
        """Construct from an iterable object"""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool:
        """Check whether the vector is nonempty"""

    def __repr__(self) -> str: ...

    def __iter__(self) -> Iterator[ProfileMetadata]: ...

    @overload
    def __getitem__(self, arg: int, /) -> ProfileMetadata: ...

    @overload
    def __getitem__(self, arg: slice, /) -> ProfileMetadataList: ...

    def clear(self) -> None:
        """Remove all items from list."""

    def append(self, arg: ProfileMetadata, /) -> None:
        """Append ``arg`` to the end of the list."""

    def insert(self, arg0: int, arg1: ProfileMetadata, /) -> None:
        """Insert object ``arg1`` before index ``arg0``."""

    def pop(self, index: int = -1) -> ProfileMetadata:
        """Remove and return item at ``index`` (default last)."""

    def extend(self, arg: ProfileMetadataList, /) -> None:
        """Extend ``self`` by appending elements from ``arg``."""

    @overload
    def __setitem__(self, arg0: int, arg1: ProfileMetadata, /) -> None: ...

    @overload
    def __setitem__(self, arg0: slice, arg1: ProfileMetadataList, /) -> None: ...

    @overload
    def __delitem__(self, arg: int, /) -> None: ...

    @overload
    def __delitem__(self, arg: slice, /) -> None: ...

    def __eq__(self, arg: object, /) -> bool: ...

    def __ne__(self, arg: object, /) -> bool: ...

    @overload
    def __contains__(self, arg: ProfileMetadata, /) -> bool: ...

    @overload
    def __contains__(self, arg: object, /) -> bool: ...

    def count(self, arg: ProfileMetadata, /) -> int:
        """Return number of occurrences of ``arg``."""

    def remove(self, arg: ProfileMetadata, /) -> None:
        """Remove first occurrence of ``arg``."""

class ProfileExchangeActivity:
    """One transfer interval, in cycles from the event window's start."""

    def __init__(self, fanout: int = 0, paired: bool = False, kind: ExchangeActivityKind = ExchangeActivityKind.Send, start_cycle: int = 0, end_cycle: int = 0) -> None: ...

    @property
    def fanout(self) -> int: ...

    @fanout.setter
    def fanout(self, arg: int, /) -> None: ...

    @property
    def paired(self) -> bool: ...

    @paired.setter
    def paired(self, arg: bool, /) -> None: ...

    @property
    def kind(self) -> ExchangeActivityKind: ...

    @kind.setter
    def kind(self, arg: ExchangeActivityKind, /) -> None: ...

    @property
    def start_cycle(self) -> int: ...

    @start_cycle.setter
    def start_cycle(self, arg: int, /) -> None: ...

    @property
    def end_cycle(self) -> int: ...

    @end_cycle.setter
    def end_cycle(self, arg: int, /) -> None: ...

    def __eq__(self, other: ProfileExchangeActivity) -> bool: ...

    def __copy__(self) -> ProfileExchangeActivity: ...

    def __deepcopy__(self, memo: object) -> ProfileExchangeActivity: ...

    __hash__: None = None

    def __repr__(self) -> str: ...

class ProfileExchangeActivityList:
    @overload
    def __init__(self) -> None:
        """Default constructor"""

    @overload
    def __init__(self, arg: ProfileExchangeActivityList, /) -> None:
        """Copy constructor"""

    @overload
    def __init__(self, arg: Iterable[ProfileExchangeActivity], /) -> None:
        """Construct from an iterable object"""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool:
        """Check whether the vector is nonempty"""

    def __repr__(self) -> str: ...

    def __iter__(self) -> Iterator[ProfileExchangeActivity]: ...

    @overload
    def __getitem__(self, arg: int, /) -> ProfileExchangeActivity: ...

    @overload
    def __getitem__(self, arg: slice, /) -> ProfileExchangeActivityList: ...

    def clear(self) -> None:
        """Remove all items from list."""

    def append(self, arg: ProfileExchangeActivity, /) -> None:
        """Append ``arg`` to the end of the list."""

    def insert(self, arg0: int, arg1: ProfileExchangeActivity, /) -> None:
        """Insert object ``arg1`` before index ``arg0``."""

    def pop(self, index: int = -1) -> ProfileExchangeActivity:
        """Remove and return item at ``index`` (default last)."""

    def extend(self, arg: ProfileExchangeActivityList, /) -> None:
        """Extend ``self`` by appending elements from ``arg``."""

    @overload
    def __setitem__(self, arg0: int, arg1: ProfileExchangeActivity, /) -> None: ...

    @overload
    def __setitem__(self, arg0: slice, arg1: ProfileExchangeActivityList, /) -> None: ...

    @overload
    def __delitem__(self, arg: int, /) -> None: ...

    @overload
    def __delitem__(self, arg: slice, /) -> None: ...

    def __eq__(self, arg: object, /) -> bool: ...

    def __ne__(self, arg: object, /) -> bool: ...

    @overload
    def __contains__(self, arg: ProfileExchangeActivity, /) -> bool: ...

    @overload
    def __contains__(self, arg: object, /) -> bool: ...

    def count(self, arg: ProfileExchangeActivity, /) -> int:
        """Return number of occurrences of ``arg``."""

    def remove(self, arg: ProfileExchangeActivity, /) -> None:
        """Remove first occurrence of ``arg``."""

class ProfileStep:
    """What a tile did in one sampled step."""

    def __init__(self, local_index: int = 0, phase: int = 0, epoch: int = 0, operation: str = '', kind: StepKind = StepKind.Exchange, kernel: str = '', metadata: ProfileMetadataList | Iterable[ProfileMetadata] | None = None, exchange_activities: ProfileExchangeActivityList | Iterable[ProfileExchangeActivity] | None = None, exchange_event_cycles: int = 0) -> None: ...

    @property
    def local_index(self) -> int: ...

    @local_index.setter
    def local_index(self, arg: int, /) -> None: ...

    @property
    def phase(self) -> int: ...

    @phase.setter
    def phase(self, arg: int, /) -> None: ...

    @property
    def epoch(self) -> int: ...

    @epoch.setter
    def epoch(self, arg: int, /) -> None: ...

    @property
    def operation(self) -> str: ...

    @operation.setter
    def operation(self, arg: str, /) -> None: ...

    @property
    def kind(self) -> StepKind: ...

    @kind.setter
    def kind(self, arg: StepKind, /) -> None: ...

    @property
    def kernel(self) -> str: ...

    @kernel.setter
    def kernel(self, arg: str, /) -> None: ...

    @property
    def metadata(self) -> ProfileMetadataList: ...

    @metadata.setter
    def metadata(self, arg: ProfileMetadataList, /) -> None: ...

    @property
    def exchange_activities(self) -> ProfileExchangeActivityList: ...

    @exchange_activities.setter
    def exchange_activities(self, arg: ProfileExchangeActivityList, /) -> None: ...

    @property
    def exchange_event_cycles(self) -> int: ...

    @exchange_event_cycles.setter
    def exchange_event_cycles(self, arg: int, /) -> None: ...

    def __eq__(self, other: ProfileStep) -> bool: ...

    def __copy__(self) -> ProfileStep: ...

    def __deepcopy__(self, memo: object) -> ProfileStep: ...

    __hash__: None = None

    def __repr__(self) -> str: ...

class CycleSample:
    """
    A step stamped with the tile's wrapping 32-bit counter at start and end.
    """

    def __init__(self, step: ProfileStep | None = None, start_cycle: int = 0, end_cycle: int = 0) -> None: ...

    @property
    def step(self) -> ProfileStep: ...

    @step.setter
    def step(self, arg: ProfileStep, /) -> None: ...

    @property
    def start_cycle(self) -> int: ...

    @start_cycle.setter
    def start_cycle(self, arg: int, /) -> None: ...

    @property
    def end_cycle(self) -> int: ...

    @end_cycle.setter
    def end_cycle(self, arg: int, /) -> None: ...

    def __eq__(self, other: CycleSample) -> bool: ...

    def __copy__(self) -> CycleSample: ...

    def __deepcopy__(self, memo: object) -> CycleSample: ...

    __hash__: None = None

    def __repr__(self) -> str: ...

class CycleSampleList:
    @overload
    def __init__(self) -> None:
        """Default constructor"""

    @overload
    def __init__(self, arg: CycleSampleList, /) -> None:
        """Copy constructor"""

    @overload
    def __init__(self, arg: Iterable[CycleSample], /) -> None:
        """Construct from an iterable object"""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool:
        """Check whether the vector is nonempty"""

    def __repr__(self) -> str: ...

    def __iter__(self) -> Iterator[CycleSample]: ...

    @overload
    def __getitem__(self, arg: int, /) -> CycleSample: ...

    @overload
    def __getitem__(self, arg: slice, /) -> CycleSampleList: ...

    def clear(self) -> None:
        """Remove all items from list."""

    def append(self, arg: CycleSample, /) -> None:
        """Append ``arg`` to the end of the list."""

    def insert(self, arg0: int, arg1: CycleSample, /) -> None:
        """Insert object ``arg1`` before index ``arg0``."""

    def pop(self, index: int = -1) -> CycleSample:
        """Remove and return item at ``index`` (default last)."""

    def extend(self, arg: CycleSampleList, /) -> None:
        """Extend ``self`` by appending elements from ``arg``."""

    @overload
    def __setitem__(self, arg0: int, arg1: CycleSample, /) -> None: ...

    @overload
    def __setitem__(self, arg0: slice, arg1: CycleSampleList, /) -> None: ...

    @overload
    def __delitem__(self, arg: int, /) -> None: ...

    @overload
    def __delitem__(self, arg: slice, /) -> None: ...

    def __eq__(self, arg: object, /) -> bool: ...

    def __ne__(self, arg: object, /) -> bool: ...

    @overload
    def __contains__(self, arg: CycleSample, /) -> bool: ...

    @overload
    def __contains__(self, arg: object, /) -> bool: ...

    def count(self, arg: CycleSample, /) -> int:
        """Return number of occurrences of ``arg``."""

    def remove(self, arg: CycleSample, /) -> None:
        """Remove first occurrence of ``arg``."""

class TileProfile:
    """The samples of one tile, in execution order."""

    def __init__(self, physical_tile: int = 0, samples: CycleSampleList | Iterable[CycleSample] | None = None) -> None: ...

    @property
    def physical_tile(self) -> int: ...

    @physical_tile.setter
    def physical_tile(self, arg: int, /) -> None: ...

    @property
    def samples(self) -> CycleSampleList: ...

    @samples.setter
    def samples(self, arg: CycleSampleList, /) -> None: ...

    def __eq__(self, other: TileProfile) -> bool: ...

    def __copy__(self) -> TileProfile: ...

    def __deepcopy__(self, memo: object) -> TileProfile: ...

    __hash__: None = None

    def __repr__(self) -> str: ...

class TileProfileList:
    @overload
    def __init__(self) -> None:
        """Default constructor"""

    @overload
    def __init__(self, arg: TileProfileList, /) -> None:
        """Copy constructor"""

    @overload
    def __init__(self, arg: Iterable[TileProfile], /) -> None:
        """Construct from an iterable object"""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool:
        """Check whether the vector is nonempty"""

    def __repr__(self) -> str: ...

    def __iter__(self) -> Iterator[TileProfile]: ...

    @overload
    def __getitem__(self, arg: int, /) -> TileProfile: ...

    @overload
    def __getitem__(self, arg: slice, /) -> TileProfileList: ...

    def clear(self) -> None:
        """Remove all items from list."""

    def append(self, arg: TileProfile, /) -> None:
        """Append ``arg`` to the end of the list."""

    def insert(self, arg0: int, arg1: TileProfile, /) -> None:
        """Insert object ``arg1`` before index ``arg0``."""

    def pop(self, index: int = -1) -> TileProfile:
        """Remove and return item at ``index`` (default last)."""

    def extend(self, arg: TileProfileList, /) -> None:
        """Extend ``self`` by appending elements from ``arg``."""

    @overload
    def __setitem__(self, arg0: int, arg1: TileProfile, /) -> None: ...

    @overload
    def __setitem__(self, arg0: slice, arg1: TileProfileList, /) -> None: ...

    @overload
    def __delitem__(self, arg: int, /) -> None: ...

    @overload
    def __delitem__(self, arg: slice, /) -> None: ...

    def __eq__(self, arg: object, /) -> bool: ...

    def __ne__(self, arg: object, /) -> bool: ...

    @overload
    def __contains__(self, arg: TileProfile, /) -> bool: ...

    @overload
    def __contains__(self, arg: object, /) -> bool: ...

    def count(self, arg: TileProfile, /) -> int:
        """Return number of occurrences of ``arg``."""

    def remove(self, arg: TileProfile, /) -> None:
        """Remove first occurrence of ``arg``."""

class ProfileReport:
    """One captured profile: the clock rate and every tile's samples."""

    def __init__(self, clock_hz: int = 0, tiles: TileProfileList | Iterable[TileProfile] | None = None) -> None: ...

    @property
    def clock_hz(self) -> int: ...

    @clock_hz.setter
    def clock_hz(self, arg: int, /) -> None: ...

    @property
    def tiles(self) -> TileProfileList: ...

    @tiles.setter
    def tiles(self, arg: TileProfileList, /) -> None: ...

    def to_pandas(self, shared_clock: bool = False) -> pandas.DataFrame:
        """
        Every sample of the profile as a pandas DataFrame, one row each, in the columns of a SampleRecord:
        physical_tile, offset, duration, phase, epoch, kind, operation, kernel, metadata.

        The samples are placed on the time line queries use. By default it is cropped: the entry period
        (while tiles are still arriving) is cut away, so offset 0 is the last tile's entry, a sample that
        straddles it keeps only its later part, and a sample wholly inside it (length 0 there) is left
        out, as a query leaves it out. shared_clock=True keeps the entry period: offsets count from the
        earliest tile entry and only samples of length 0 are left out. offset and duration are int64, so
        differences never wrap. kernel is the step's own text, '' for a step without one (query groups
        call it "(no kernel)").
        """

    def to_arrow(self, shared_clock: bool = False) -> pyarrow.Table:
        """
        Every sample of the profile as a pyarrow Table, one row each, in the columns of a SampleRecord:
        physical_tile, offset, duration, phase, epoch, kind, operation, kernel, metadata.

        The samples are placed on the time line queries use. By default it is cropped: the entry period
        (while tiles are still arriving) is cut away, so offset 0 is the last tile's entry, a sample that
        straddles it keeps only its later part, and a sample wholly inside it (length 0 there) is left
        out, as a query leaves it out. shared_clock=True keeps the entry period: offsets count from the
        earliest tile entry and only samples of length 0 are left out. offset and duration are int64, so
        differences never wrap. kernel is the step's own text, '' for a step without one (query groups
        call it "(no kernel)").
        """

    def __eq__(self, other: ProfileReport) -> bool: ...

    def __copy__(self) -> ProfileReport: ...

    def __deepcopy__(self, memo: object) -> ProfileReport: ...

    __hash__: None = None

    def __repr__(self) -> str: ...

class MetadataEntry:
    """One metadata annotation of a listed sample."""

    @property
    def name(self) -> str:
        """metadata name"""

    @property
    def value(self) -> str:
        """metadata value"""

    def __eq__(self, other: MetadataEntry) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class SampleRecord:
    """A sample placed on a time line."""

    @property
    def physical_tile(self) -> int:
        """tile the sample ran on"""

    @property
    def offset(self) -> int:
        """start on the query's time line"""

    @property
    def duration(self) -> int:
        """length on the query's time line (the part after the crop)"""

    @property
    def phase(self) -> int:
        """phase number of the step"""

    @property
    def epoch(self) -> int:
        """epoch number of the step"""

    @property
    def kind(self) -> str:
        """step kind"""

    @property
    def operation(self) -> str:
        """operation name"""

    @property
    def kernel(self) -> str:
        """kernel text, empty when the step has none"""

    @property
    def metadata(self) -> list[MetadataEntry]:
        """the step's metadata in file order"""

    def __eq__(self, other: SampleRecord) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class SampleRecords:
    """Samples on a time line."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> SampleRecord: ...

    @overload
    def __getitem__(self, index: slice) -> SampleRecords: ...

    def __iter__(self) -> Iterator[SampleRecord]: ...

    def __eq__(self, other: SampleRecords) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class GroupSummary:
    """Statistics of one group of matched samples."""

    @property
    def name(self) -> str:
        """the group's name"""

    @property
    def dimensions(self) -> dict[str, str]:
        """metadata values that define the group"""

    @property
    def sample_count(self) -> int:
        """matched samples"""

    @property
    def tile_count(self) -> int:
        """distinct tiles"""

    @property
    def phase_count(self) -> int:
        """distinct phase numbers"""

    @property
    def phase_cycles(self) -> int:
        """time line cycles covered by at least one of its samples"""

    @property
    def phase_ms(self) -> float:
        """phase_cycles in ms"""

    @property
    def work_cycles(self) -> int:
        """summed sample lengths over all tiles"""

    @property
    def average_active_tiles(self) -> float:
        """work_cycles / phase_cycles"""

    @property
    def useful_cycles(self) -> float:
        """useful work declared by usefulCycles"""

    @property
    def estimated_work_cycles(self) -> int:
        """work of the samples that declare useful work"""

    @property
    def useful_utilization(self) -> float | None:
        """useful_cycles / estimated_work_cycles"""

    @property
    def work_lane_occupancy(self) -> float | None:
        """physicalWorkCycles over the work cycles that declare it"""

    @property
    def device_useful_utilization(self) -> float | None:
        """useful cycles over the profile's tile cycles"""

    @property
    def mean_cycles(self) -> float:
        """mean sample length"""

    @property
    def p50_cycles(self) -> int:
        """median sample length"""

    @property
    def p95_cycles(self) -> int:
        """95th-percentile sample length"""

    @property
    def maximum_cycles(self) -> int:
        """longest sample"""

    @property
    def first_offset(self) -> int:
        """earliest start"""

    @property
    def last_offset(self) -> int:
        """latest end"""

    def __eq__(self, other: GroupSummary) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class GroupSummaries:
    """Groups of a query, in the query's order."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> GroupSummary: ...

    @overload
    def __getitem__(self, index: slice) -> GroupSummaries: ...

    def __iter__(self) -> Iterator[GroupSummary]: ...

    def __eq__(self, other: GroupSummaries) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class QueryReport:
    """Result of a query: profile totals, groups and listed samples."""

    @property
    def clock_hz(self) -> int:
        """counter frequency"""

    @property
    def tile_count(self) -> int:
        """tiles in the profile"""

    @property
    def sample_count(self) -> int:
        """samples in the profile"""

    @property
    def matched_sample_count(self) -> int:
        """samples that passed the filters"""

    @property
    def profile_span_cycles(self) -> int:
        """largest end offset on the time line"""

    @property
    def profile_span_ms(self) -> float:
        """profile_span_cycles in ms"""

    @property
    def at_offset(self) -> int | None:
        """the query's --at offset"""

    @property
    def groups(self) -> GroupSummaries:
        """one row per group, in the query's order"""

    @property
    def samples(self) -> SampleRecords:
        """the longest matched samples"""

    def __eq__(self, other: QueryReport) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    @property
    def window(self) -> Window | None:
        """
        the Window the call covered (describe(report.window) says it in words); None for a report not made by query(), summary() or tile_work()
        """

    def to_pandas(self) -> pandas.DataFrame:
        """The groups as a pandas DataFrame."""

    def to_arrow(self) -> pyarrow.Table:
        """The groups as a pyarrow Table."""

class ExchangeBoundary:
    """One exchange as the whole processor sees it."""

    @property
    def epoch(self) -> int:
        """epoch of the exchange"""

    @property
    def phase(self) -> int:
        """phase of the exchange"""

    @property
    def first_entry(self) -> int:
        """when the first tile arrived"""

    @property
    def last_entry(self) -> int:
        """when the last tile arrived"""

    @property
    def last_exit(self) -> int:
        """when the last tile left"""

    @property
    def last_arriving_tile(self) -> int:
        """the tile that arrived last"""

    @property
    def arrival_spread_cycles(self) -> int:
        """last_entry - first_entry"""

    @property
    def after_last_arrival_cycles(self) -> int:
        """last_exit - last_entry"""

    @property
    def scheduled_event_cycles(self) -> int | None:
        """the exchange's scheduled event window, where declared"""

    def __eq__(self, other: ExchangeBoundary) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class ExchangeBoundaries:
    """Exchange boundaries ordered by (last_exit, epoch, phase)."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> ExchangeBoundary: ...

    @overload
    def __getitem__(self, index: slice) -> ExchangeBoundaries: ...

    def __iter__(self) -> Iterator[ExchangeBoundary]: ...

    def __eq__(self, other: ExchangeBoundaries) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class ExchangeRoleCycles:
    """Cycles of an event window by role."""

    @property
    def send(self) -> int:
        """cycles sending"""

    @property
    def receive(self) -> int:
        """cycles receiving"""

    @property
    def simultaneous(self) -> int:
        """cycles sending and receiving at once"""

    @property
    def partner_busy(self) -> int:
        """cycles waiting on a busy partner"""

    @property
    def idle(self) -> int:
        """cycles of the window in no role"""

    def __eq__(self, other: ExchangeRoleCycles) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class ExchangeActivitySummary:
    """Exchange activity of a whole profile."""

    @property
    def exchange_samples(self) -> int:
        """exchange steps"""

    @property
    def described_samples(self) -> int:
        """exchange steps with activities and an event window"""

    @property
    def send_intervals(self) -> int:
        """send activities"""

    @property
    def receive_intervals(self) -> int:
        """receive activities"""

    @property
    def partner_busy_intervals(self) -> int:
        """partner-busy activities"""

    @property
    def estimated_send_work_cycles(self) -> int:
        """window cycles sending, summed over steps"""

    @property
    def estimated_receive_work_cycles(self) -> int:
        """window cycles receiving, summed over steps"""

    @property
    def estimated_simultaneous_work_cycles(self) -> int:
        """window cycles doing both, summed over steps"""

    @property
    def estimated_partner_busy_work_cycles(self) -> int:
        """window cycles on a busy partner, summed over steps"""

    @property
    def estimated_idle_work_cycles(self) -> int:
        """window cycles in no role, summed over steps"""

    @property
    def measured_phase_cycles(self) -> int:
        """after_last_arrival_cycles summed over scheduled boundaries"""

    @property
    def scheduled_event_cycles(self) -> int:
        """scheduled event windows summed over those boundaries"""

    @property
    def arrival_wait_cycles(self) -> int:
        """arrival spreads summed over those boundaries"""

    @property
    def phase_boundary_cycles(self) -> int:
        """time after the last arrival beyond the schedule, summed"""

    def __eq__(self, other: ExchangeActivitySummary) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class KernelWork:
    """Work of one (operation, kernel) pair."""

    @property
    def operation(self) -> str:
        """operation name"""

    @property
    def kernel(self) -> str:
        """kernel text"""

    @property
    def samples(self) -> int:
        """samples folded into the row"""

    @property
    def tiles(self) -> int:
        """distinct tiles"""

    @property
    def work_cycles(self) -> int:
        """summed sample lengths"""

    @property
    def maximum_cycles(self) -> int:
        """longest sample"""

    @property
    def start(self) -> int:
        """earliest start"""

    @property
    def end(self) -> int:
        """latest end"""

    def __eq__(self, other: KernelWork) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class KernelWorks:
    """Kernel rows, heaviest first."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> KernelWork: ...

    @overload
    def __getitem__(self, index: slice) -> KernelWorks: ...

    def __iter__(self) -> Iterator[KernelWork]: ...

    def __eq__(self, other: KernelWorks) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class PhaseWork:
    """Compute work leading up to one exchange boundary."""

    @property
    def epoch(self) -> int:
        """epoch of the phase"""

    @property
    def next_exchange_phase(self) -> int | None:
        """
        phase number of the exchange that ends it; absent after the epoch's last exchange
        """

    @property
    def start(self) -> int:
        """earliest start of its work"""

    @property
    def end(self) -> int:
        """latest end of its work"""

    @property
    def span_cycles(self) -> int:
        """end - start"""

    @property
    def work_cycles(self) -> int:
        """compute cycles summed over tiles"""

    @property
    def active_tiles(self) -> int:
        """tiles with work in it"""

    @property
    def occupancy(self) -> float:
        """work / (span x tiles)"""

    @property
    def exposed_preparation_cycles(self) -> int | None:
        """time from the previous exchange's last exit to this phase's end"""

    @property
    def kernels(self) -> KernelWorks:
        """its work by operation and kernel"""

    @property
    def exchange(self) -> ExchangeBoundary | None:
        """the exchange that ends it, on its time line"""

    @property
    def exchange_occupancy(self) -> float | None:
        """busy exchange cycles over the exchange's tile cycles"""

    @property
    def late_tile_kernels(self) -> KernelWorks:
        """what the last arriving tile did in this phase"""

    @property
    def unattributed_before_barrier_cycles(self) -> int:
        """late tile cycles before its arrival that no kernel covers"""

    def __eq__(self, other: PhaseWork) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class PhaseWorks:
    """Phases of a profile."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> PhaseWork: ...

    @overload
    def __getitem__(self, index: slice) -> PhaseWorks: ...

    def __iter__(self) -> Iterator[PhaseWork]: ...

    def __eq__(self, other: PhaseWorks) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class CalibrationKey:
    """A kernel and the metadata combination it ran with."""

    @property
    def kernel(self) -> str:
        """kernel text"""

    @property
    def dimensions(self) -> dict[str, str]:
        """metadata that sets the cost, by name"""

    def __eq__(self, other: CalibrationKey) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class CalibrationMeasurement:
    """Cycles per call of one calibration key."""

    @property
    def key(self) -> CalibrationKey:
        """kernel and dimensions"""

    @property
    def samples(self) -> int:
        """calls measured"""

    @property
    def minimum_cycles(self) -> int:
        """cheapest call"""

    @property
    def median_cycles(self) -> int:
        """median call"""

    @property
    def p95_cycles(self) -> int:
        """95th-percentile call"""

    @property
    def maximum_cycles(self) -> int:
        """most expensive call"""

    def __eq__(self, other: CalibrationMeasurement) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class CalibrationMeasurements:
    """Calibration measurements in ascending key order."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> CalibrationMeasurement: ...

    @overload
    def __getitem__(self, index: slice) -> CalibrationMeasurements: ...

    def __iter__(self) -> Iterator[CalibrationMeasurement]: ...

    def __eq__(self, other: CalibrationMeasurements) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class CalibrationDatabase:
    """Cycles per kernel call over profiles of one build."""

    @property
    def schema_version(self) -> int:
        """version of this layout"""

    @property
    def target(self) -> str:
        """the target the profiles ran on"""

    @property
    def build_id(self) -> str:
        """the build they came from"""

    @property
    def clock_hz(self) -> int:
        """their counter frequency"""

    @property
    def measurements(self) -> CalibrationMeasurements:
        """one row per key, in key order"""

    def __eq__(self, other: CalibrationDatabase) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    def to_pandas(self) -> pandas.DataFrame:
        """The measurements as a pandas DataFrame."""

    def to_arrow(self) -> pyarrow.Table:
        """The measurements as a pyarrow Table."""

class CycleCount:
    """
    One distinct cycles-per-call value of a calibration key and how many calls took it.
    """

    @property
    def cycles(self) -> int:
        """cycles per call"""

    @property
    def count(self) -> int:
        """calls that took them"""

    def __eq__(self, other: CycleCount) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    def __getstate__(self) -> tuple[int, int]: ...

    def __setstate__(self, state: tuple[int, int]) -> None: ...

class CycleCounts:
    """Distinct cycles-per-call values, ascending."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> CycleCount: ...

    @overload
    def __getitem__(self, index: slice) -> CycleCounts: ...

    def __iter__(self) -> Iterator[CycleCount]: ...

    def __eq__(self, other: CycleCounts) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class CalibrationCounts:
    """The cycles-per-call values of one calibration key, with their counts."""

    @property
    def key(self) -> CalibrationKey:
        """kernel and dimensions"""

    @property
    def counts(self) -> CycleCounts:
        """distinct values, ascending"""

    def __eq__(self, other: CalibrationCounts) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    def __getstate__(self) -> bytes: ...

    def __setstate__(self, state: bytes) -> None: ...

class CalibrationPartKeys:
    """The keys of a calibration part, in ascending key order."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> CalibrationCounts: ...

    @overload
    def __getitem__(self, index: slice) -> CalibrationPartKeys: ...

    def __iter__(self) -> Iterator[CalibrationCounts]: ...

    def __eq__(self, other: CalibrationPartKeys) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class CalibrationPart:
    """
    A calibration of some profiles, in a form that merges: add_profile() adds one profile, merge_parts() joins two parts, finish_calibration() gives the database. Any split of the profiles into parts, added and merged in any order, finishes into the database calibrate_profiles() gives for all of them. Picklable, so that Dask can move it.
    """

    def __init__(self) -> None:
        """An empty part, holding no profile yet."""

    @property
    def profile_count(self) -> int:
        """profiles added"""

    @property
    def clock_hz(self) -> int:
        """their counter frequency"""

    @property
    def keys(self) -> CalibrationPartKeys:
        """one entry per key, in key order"""

    def __eq__(self, other: CalibrationPart) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    def __getstate__(self) -> bytes: ...

    def __setstate__(self, state: bytes) -> None: ...

class KindShare:
    """One step kind's part of the sampled tile cycles."""

    @property
    def kind(self) -> str:
        """step kind"""

    @property
    def sample_count(self) -> int:
        """its samples"""

    @property
    def tile_cycles(self) -> int:
        """its samples' lengths on the time line, summed over tiles"""

    @property
    def tile_cycle_share(self) -> float:
        """share of sampled_tile_cycles"""

    def __eq__(self, other: KindShare) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class KindShares:
    """Every step kind, in kind order."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> KindShare: ...

    @overload
    def __getitem__(self, index: slice) -> KindShares: ...

    def __iter__(self) -> Iterator[KindShare]: ...

    def __eq__(self, other: KindShares) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class KernelShare:
    """A compute kernel's work."""

    @property
    def kernel(self) -> str:
        """compute kernel"""

    @property
    def sample_count(self) -> int:
        """its compute samples"""

    @property
    def tile_count(self) -> int:
        """distinct tiles"""

    @property
    def work_cycles(self) -> int:
        """its samples' lengths on the time line, summed over tiles"""

    @property
    def work_share(self) -> float:
        """share of compute_work_cycles"""

    @property
    def maximum_cycles(self) -> int:
        """longest sample"""

    def __eq__(self, other: KernelShare) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class KernelShares:
    """Compute kernels, most work first."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> KernelShare: ...

    @overload
    def __getitem__(self, index: slice) -> KernelShares: ...

    def __iter__(self) -> Iterator[KernelShare]: ...

    def __eq__(self, other: KernelShares) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class Finding:
    """
    A headline: a quantity, how much of what it is, and the name of that denominator.
    """

    @property
    def name(self) -> str:
        """arrival_spread, after_last_arrival, exchange, synchronization or idle"""

    @property
    def label(self) -> str:
        """the same for people"""

    @property
    def cycles(self) -> int:
        """how much"""

    @property
    def denominator(self) -> str:
        """the summary field it is a share of"""

    @property
    def share(self) -> float:
        """cycles / denominator"""

    def __eq__(self, other: Finding) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class Findings:
    """Headlines, largest share first."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> Finding: ...

    @overload
    def __getitem__(self, index: slice) -> Findings: ...

    def __iter__(self) -> Iterator[Finding]: ...

    def __eq__(self, other: Findings) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class PhaseId:
    """A phase of phase_work, by its key."""

    @property
    def epoch(self) -> int:
        """epoch of the phase"""

    @property
    def next_exchange_phase(self) -> int | None:
        """
        phase number of the exchange that ends it; absent after the epoch's last exchange
        """

    def __eq__(self, other: PhaseId) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class TileWork:
    """
    One tile: its sampled time by kind, its share of each phase's work, and its late arrivals.
    """

    @property
    def physical_tile(self) -> int:
        """the tile"""

    @property
    def sample_count(self) -> int:
        """its samples"""

    @property
    def compute_cycles(self) -> int:
        """its compute steps that did work, summed lengths on the time line"""

    @property
    def marker_cycles(self) -> int:
        """its compute cycles of markers and inactive steps"""

    @property
    def exchange_cycles(self) -> int:
        """its exchange steps"""

    @property
    def synchronization_cycles(self) -> int:
        """its synchronization steps"""

    @property
    def idle_cycles(self) -> int:
        """its idle steps"""

    @property
    def late_count(self) -> int:
        """exchange boundaries at which it arrived last"""

    @property
    def late_spread_cycles(self) -> int:
        """summed over those: its arrival - the arrival of the latest other tile"""

    @property
    def phase_count(self) -> int:
        """phases it did work in"""

    @property
    def mean_work_ratio(self) -> float | None:
        """
        mean over those phases of its work / the phase's mean work per active tile
        """

    @property
    def max_work_ratio(self) -> float | None:
        """the largest of those ratios"""

    @property
    def worst_phase(self) -> PhaseId | None:
        """the first phase of the largest ratio"""

    def __eq__(self, other: TileWork) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class TileWorks:
    """Tiles, in the order they first appear in the profile."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> TileWork: ...

    @overload
    def __getitem__(self, index: slice) -> TileWorks: ...

    def __iter__(self) -> Iterator[TileWork]: ...

    def __eq__(self, other: TileWorks) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class PhaseBalance:
    """
    How evenly one phase's compute work was spread over the tiles that did some of it.
    """

    @property
    def epoch(self) -> int:
        """epoch of the phase"""

    @property
    def next_exchange_phase(self) -> int | None:
        """
        phase number of the exchange that ends it; absent after the epoch's last exchange
        """

    @property
    def active_tiles(self) -> int:
        """tiles with work in it"""

    @property
    def work_cycles(self) -> int:
        """compute cycles summed over tiles"""

    @property
    def mean_work_cycles(self) -> float:
        """work per active tile"""

    @property
    def max_work_cycles(self) -> int:
        """work of the busiest tile"""

    @property
    def max_work_tile(self) -> int | None:
        """the busiest tile (the first in the profile on ties)"""

    @property
    def imbalance(self) -> float | None:
        """max / mean; 1 is even"""

    @property
    def stddev_work_cycles(self) -> float:
        """population standard deviation of the active tiles' work"""

    @property
    def balanced_saving_cycles(self) -> float:
        """max - mean: the time the phase would save with its work spread evenly"""

    def __eq__(self, other: PhaseBalance) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class PhaseBalances:
    """Phases, in phase_work's order."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> PhaseBalance: ...

    @overload
    def __getitem__(self, index: slice) -> PhaseBalances: ...

    def __iter__(self) -> Iterator[PhaseBalance]: ...

    def __eq__(self, other: PhaseBalances) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class TileWorkReport:
    """
    Per-tile analysis: each tile's time, late arrivals and work ratios, each phase's balance, and the work of every tile in every phase.
    """

    @property
    def clock_hz(self) -> int:
        """counter frequency"""

    @property
    def tile_count(self) -> int:
        """distinct tiles in the profile"""

    @property
    def shared_clock(self) -> bool:
        """the entry period is kept"""

    @property
    def crop_cycles(self) -> int:
        """entry period cut away"""

    @property
    def profile_span_cycles(self) -> int:
        """largest end offset on the time line"""

    @property
    def boundary_count(self) -> int:
        """exchange boundaries"""

    @property
    def tiles(self) -> TileWorks:
        """one row per tile, in profile order"""

    @property
    def phases(self) -> PhaseBalances:
        """one row per phase, in phase_work's order"""

    @property
    def phase_tile_work(self) -> numpy.typing.NDArray[numpy.int64]:
        """
        one row per phase, one column per tile: row p, column t (entry p x tile_count + t) is the work of tiles[t] in phases[p]
        """

    def __eq__(self, other: TileWorkReport) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    @property
    def window(self) -> Window | None:
        """
        the Window the call covered (describe(report.window) says it in words); None for a report not made by query(), summary() or tile_work()
        """

    def to_pandas(self) -> pandas.DataFrame:
        """The tiles as a pandas DataFrame."""

    def to_arrow(self) -> pyarrow.Table:
        """The tiles as a pyarrow Table."""

class ProfileSummary:
    """The first screen of a profile: where the tile time went."""

    @property
    def clock_hz(self) -> int:
        """counter frequency"""

    @property
    def tile_count(self) -> int:
        """tiles in the profile"""

    @property
    def sample_count(self) -> int:
        """samples in the profile"""

    @property
    def shared_clock(self) -> bool:
        """the entry period is kept"""

    @property
    def crop_cycles(self) -> int:
        """entry period cut away"""

    @property
    def profile_span_cycles(self) -> int:
        """largest end offset on the time line"""

    @property
    def profile_span_ms(self) -> float:
        """the span in ms"""

    @property
    def sampled_tile_cycles(self) -> int:
        """summed sample lengths on the time line, all tiles"""

    @property
    def compute_work_cycles(self) -> int:
        """the part in compute steps that did work"""

    @property
    def marker_cycles(self) -> int:
        """compute cycles of markers and inactive steps"""

    @property
    def findings(self) -> Findings:
        """headlines, largest share first"""

    @property
    def kinds(self) -> KindShares:
        """each step kind's share of the tile cycles"""

    @property
    def kernel_count(self) -> int:
        """distinct compute kernels"""

    @property
    def kernels(self) -> KernelShares:
        """compute kernels by work"""

    @property
    def exchange(self) -> ExchangeActivitySummary:
        """exchange activity (shared clock)"""

    @property
    def boundary_count(self) -> int:
        """exchange boundaries"""

    @property
    def widest_boundaries(self) -> ExchangeBoundaries:
        """largest arrival spread first"""

    @property
    def phase_count(self) -> int:
        """phases"""

    @property
    def busiest_phases(self) -> PhaseWorks:
        """most work first"""

    @property
    def late_tile_count(self) -> int:
        """tiles that arrived last at some exchange boundary"""

    @property
    def latest_tiles(self) -> TileWorks:
        """late tiles, most late_count first, then most late_spread_cycles"""

    @property
    def imbalanced_phases(self) -> PhaseBalances:
        """phases whose work was uneven, largest balanced_saving_cycles first"""

    def __eq__(self, other: ProfileSummary) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    @property
    def window(self) -> Window | None:
        """
        the Window the call covered (describe(report.window) says it in words); None for a report not made by query(), summary() or tile_work()
        """

class CountChange:
    """A count or length in both runs; a side without the row reads 0."""

    @property
    def before(self) -> int:
        """the base run's value (0 without the row)"""

    @property
    def after(self) -> int:
        """the new run's value (0 without the row)"""

    @property
    def change(self) -> int:
        """after - before"""

    @property
    def relative_change(self) -> float | None:
        """change / before; absent when before is 0"""

    def __eq__(self, other: CountChange) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class AmountChange:
    """A quantity that is not a whole number of cycles, in both runs."""

    @property
    def before(self) -> float:
        """the base run's value"""

    @property
    def after(self) -> float:
        """the new run's value"""

    @property
    def change(self) -> float:
        """after - before"""

    @property
    def relative_change(self) -> float | None:
        """change / before; absent when before is 0"""

    def __eq__(self, other: AmountChange) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class RankTest:
    """A two-sided Mann-Whitney U test of the two runs' sample lengths."""

    @property
    def method(self) -> str:
        """exact, normal, too few samples, or one run only"""

    @property
    def u(self) -> float | None:
        """pairs (base, new) with the new sample longer, ties half"""

    @property
    def p_value(self) -> float | None:
        """two-sided p-value of the Mann-Whitney U test"""

    @property
    def probability_longer(self) -> float | None:
        """U over the pairs: how likely a new sample is longer than a base one"""

    def __eq__(self, other: RankTest) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class GroupChange:
    """One group of the query in both runs, matched by name."""

    @property
    def name(self) -> str:
        """the group's name in either run"""

    @property
    def dimensions(self) -> dict[str, str]:
        """metadata values that define the group"""

    @property
    def presence(self) -> str:
        """both, added (new run only) or removed (base run only)"""

    @property
    def sample_count(self) -> CountChange:
        """matched samples"""

    @property
    def phase_cycles(self) -> CountChange:
        """time line cycles covered by its samples"""

    @property
    def work_cycles(self) -> CountChange:
        """summed sample lengths over all tiles"""

    @property
    def useful_cycles(self) -> AmountChange | None:
        """useful work declared by usefulCycles, when either run declares it"""

    @property
    def p50_cycles(self) -> CountChange:
        """median sample length"""

    @property
    def p95_cycles(self) -> CountChange:
        """95th-percentile sample length"""

    @property
    def maximum_cycles(self) -> CountChange:
        """longest sample"""

    @property
    def test(self) -> RankTest:
        """rank test on the two runs' sample lengths"""

    @property
    def significant(self) -> bool:
        """p_value below alpha"""

    def __eq__(self, other: GroupChange) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class GroupChanges:
    """Groups of a comparison, largest change first."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> GroupChange: ...

    @overload
    def __getitem__(self, index: slice) -> GroupChanges: ...

    def __iter__(self) -> Iterator[GroupChange]: ...

    def __eq__(self, other: GroupChanges) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class ProfileDiff:
    """Comparison of two profiles: the groups of one query in both."""

    @property
    def before_clock_hz(self) -> int:
        """the base run's counter frequency"""

    @property
    def after_clock_hz(self) -> int:
        """the new run's counter frequency"""

    @property
    def clocks_differ(self) -> bool:
        """the runs' clocks differ; every figure is in cycles either way"""

    @property
    def shared_clock(self) -> bool:
        """the entry period is kept"""

    @property
    def alpha(self) -> float:
        """significance level of the rank tests"""

    @property
    def order_by(self) -> str:
        """the quantity whose change orders the rows"""

    @property
    def sample_count(self) -> CountChange:
        """samples in each profile"""

    @property
    def matched_sample_count(self) -> CountChange:
        """samples that passed the filters"""

    @property
    def profile_span_cycles(self) -> CountChange:
        """largest end offset on the time line"""

    @property
    def group_count(self) -> int:
        """rows before the limit"""

    @property
    def significant_count(self) -> int:
        """rows with a significant change, before the limit"""

    @property
    def groups(self) -> GroupChanges:
        """one row per group, largest change first"""

    def __eq__(self, other: ProfileDiff) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    def to_pandas(self) -> pandas.DataFrame:
        """The groups as a pandas DataFrame."""

    def to_arrow(self) -> pyarrow.Table:
        """The groups as a pyarrow Table."""

class CalibrationChange:
    """
    One calibration key in both databases, matched by kernel and dimensions.
    """

    @property
    def key(self) -> CalibrationKey:
        """kernel and dimensions"""

    @property
    def presence(self) -> str:
        """both, added (new database only) or removed"""

    @property
    def samples(self) -> CountChange:
        """calls measured"""

    @property
    def median_cycles(self) -> CountChange:
        """median call"""

    @property
    def p95_cycles(self) -> CountChange:
        """95th-percentile call"""

    def __eq__(self, other: CalibrationChange) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class CalibrationChanges:
    """Calibration keys, largest change of the median first."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> CalibrationChange: ...

    @overload
    def __getitem__(self, index: slice) -> CalibrationChanges: ...

    def __iter__(self) -> Iterator[CalibrationChange]: ...

    def __eq__(self, other: CalibrationChanges) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class CalibrationDiff:
    """Comparison of two calibration databases."""

    @property
    def before_clock_hz(self) -> int:
        """the base database's clock"""

    @property
    def after_clock_hz(self) -> int:
        """the new database's clock"""

    @property
    def clocks_differ(self) -> bool:
        """the clocks differ; every figure is in cycles either way"""

    @property
    def before_build_id(self) -> str:
        """the base database's build"""

    @property
    def after_build_id(self) -> str:
        """the new database's build"""

    @property
    def keys(self) -> CalibrationChanges:
        """one row per key, largest change of the median first"""

    def __eq__(self, other: CalibrationDiff) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

    def to_pandas(self) -> pandas.DataFrame:
        """The keys as a pandas DataFrame."""

    def to_arrow(self) -> pyarrow.Table:
        """The keys as a pyarrow Table."""

class ShareChange:
    """A part of the tile time in both runs: a step kind or a finding."""

    @property
    def name(self) -> str:
        """step kind or finding"""

    @property
    def label(self) -> str:
        """the same for people"""

    @property
    def cycles(self) -> CountChange:
        """its cycles in each run"""

    @property
    def before_share(self) -> float:
        """share of the denominator, base run"""

    @property
    def after_share(self) -> float:
        """share of the denominator, new run"""

    @property
    def share_change(self) -> float:
        """after_share - before_share"""

    @property
    def denominator(self) -> str:
        """the summary field it is a share of"""

    def __eq__(self, other: ShareChange) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class ShareChanges:
    """Step kinds in kind order, or findings by name."""

    def __len__(self) -> int: ...

    def __bool__(self) -> bool: ...

    @overload
    def __getitem__(self, index: int) -> ShareChange: ...

    @overload
    def __getitem__(self, index: slice) -> ShareChanges: ...

    def __iter__(self) -> Iterator[ShareChange]: ...

    def __eq__(self, other: ShareChanges) -> bool: ...

    def __repr__(self) -> str: ...

    def to_pandas(self) -> pandas.DataFrame:
        """
        The rows as a pandas DataFrame, one column per field (nested records flattened as parent_child).
        """

    def to_arrow(self) -> pyarrow.Table:
        """
        The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).
        """

    __hash__: None = None

class SummaryDiff:
    """Comparison of two profile summaries: where the tile time went in each."""

    @property
    def before_clock_hz(self) -> int:
        """the base run's clock"""

    @property
    def after_clock_hz(self) -> int:
        """the new run's clock"""

    @property
    def clocks_differ(self) -> bool:
        """the clocks differ; every figure is in cycles either way"""

    @property
    def shared_clock(self) -> bool:
        """the entry period is kept"""

    @property
    def profile_span_cycles(self) -> CountChange:
        """largest end offset on the time line"""

    @property
    def sampled_tile_cycles(self) -> CountChange:
        """summed sample lengths, all tiles"""

    @property
    def compute_work_cycles(self) -> CountChange:
        """the part in compute steps that did work"""

    @property
    def kinds(self) -> ShareChanges:
        """each step kind's share of the tile cycles"""

    @property
    def findings(self) -> ShareChanges:
        """each finding's share, by name"""

    def __eq__(self, other: SummaryDiff) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class ProfileFormatError(ValueError):
    pass

class CalibrationError(ValueError):
    pass

class GroupBy(enum.Enum):
    """What a query groups its matched samples by."""

    def __repr__(self) -> str: ...

    Kind = 0

    Kernel = 1

    Operation = 2

    Phase = 3

    Tile = 4

    Metadata = 5

class SortBy(enum.Enum):
    """How a query orders its groups."""

    def __repr__(self) -> str: ...

    PhaseCycles = 0

    WorkCycles = 1

    MaximumCycles = 2

    Samples = 3

    Name = 4

class MetadataFilter:
    """Keeps samples with a metadata entry of this name (and value)."""

    def __init__(self, name: str, value: str | None = None) -> None: ...

    @property
    def name(self) -> str: ...

    @property
    def value(self) -> str | None: ...

    def __repr__(self) -> str: ...

    def __reduce__(self) -> tuple: ...

class Window:
    """
    A stretch of the run to analyse: one epoch, some phase numbers, a half-open span
    [from_offset, to_offset) of the time line, or any mix; Window() is the whole run.

    Analyses see the profile as if it held only the samples the window selects, each cut at its
    edges. The offsets are on the cropped time line unless shared_clock is set. phases is a set of
    ints or a range text such as "10-20,25". The analyses take the window's parts as keywords
    (epoch=, phases=, from_offset=, to_offset=), where offsets may also be times such as "0.8ms".
    """

    def __init__(self, *, epoch: int | None = None, phases: Iterable[int] | str = ..., from_offset: int | None = None, to_offset: int | None = None, shared_clock: bool = False) -> None: ...

    @property
    def epoch(self) -> int | None:
        """only steps of this epoch; None: every epoch"""

    @property
    def phases(self) -> frozenset[int]:
        """only steps of these phase numbers; empty: every phase"""

    @property
    def from_offset(self) -> int | None:
        """first offset of the span; None: from the start"""

    @property
    def to_offset(self) -> int | None:
        """offset the span ends before; None: to the end"""

    @property
    def shared_clock(self) -> bool:
        """offsets on the shared clock rather than the cropped line"""

    def __eq__(self, other: Window) -> bool: ...

    def __repr__(self) -> str: ...

    def __getstate__(self) -> tuple[int | None, set[int], int | None, int | None, bool]: ...

    def __setstate__(self, state: tuple[int | None, Set[int], int | None, int | None, bool]) -> None: ...

    __hash__: None = None

def describe(window: Window) -> str:
    """
    What a window covers, in words: "epoch 2, phases 10-20, offsets 1000 to 5000", or "the whole run".
    """

class Query:
    """A query of the samples of a profile; Query() is the default query."""

    def __init__(self, *, group_by: GroupBy = GroupBy.Kernel, sort_by: SortBy = SortBy.PhaseCycles, kind: StepKind | None = None, kernel: str | None = None, operation_contains: str | None = None, tiles: Set[int] = ..., phases: Set[int] = ..., metadata: Sequence[MetadataFilter] = [], metadata_key: str | None = None, at_offset: int | None = None, shared_clock: bool = False, limit: int | None = None, sample_limit: int = 0, window: Window | None = None) -> None: ...

    @property
    def group_by(self) -> GroupBy: ...

    @property
    def sort_by(self) -> SortBy: ...

    @property
    def kind(self) -> StepKind | None: ...

    @property
    def kernel(self) -> str | None: ...

    @property
    def operation_contains(self) -> str | None: ...

    @property
    def tiles(self) -> set[int]: ...

    @property
    def phases(self) -> set[int]: ...

    @property
    def metadata(self) -> list[MetadataFilter]: ...

    @property
    def metadata_key(self) -> str | None: ...

    @property
    def at_offset(self) -> int | None: ...

    @property
    def shared_clock(self) -> bool: ...

    @property
    def limit(self) -> int | None: ...

    @property
    def sample_limit(self) -> int: ...

    @property
    def window(self) -> Window:
        """
        the stretch of the run queried; the filters (phases among them) act within it
        """

    def __reduce__(self) -> tuple: ...

def exchange_role_cycles(activities: ProfileExchangeActivityList | Iterable[ProfileExchangeActivity], event_cycles: int) -> ExchangeRoleCycles:
    """Splits one event window into cycles by role."""

class PhaseSample:
    """A compute sample placed on a time line, input of kernels()."""

    def __init__(self, tile: int, start: int, end: int, sample: CycleSample) -> None: ...

    @property
    def tile(self) -> int: ...

    @property
    def start(self) -> int: ...

    @property
    def end(self) -> int: ...

    @property
    def sample(self) -> CycleSample: ...

    def __repr__(self) -> str: ...

def kernels(samples: Sequence[PhaseSample]) -> KernelWorks:
    """One row per (operation, kernel) pair, heaviest first."""

def add_profile(part: CalibrationPart, profile: ProfileReport) -> CalibrationPart:
    """
    The part with one more profile's kernel calls. Raises CalibrationError("profile clock frequencies differ") when the profile's clock is not the part's.
    """

def merge_parts(part: CalibrationPart, other: CalibrationPart) -> CalibrationPart:
    """
    A part holding the profiles of both. Raises CalibrationError("profile clock frequencies differ") when their clocks differ.
    """

def finish_calibration(part: CalibrationPart, target: str, build_id: str) -> CalibrationDatabase:
    """
    The calibration database of every profile in the part: exactly what calibrate_profiles() gives for them. Raises CalibrationError("at least one profile is required") for an empty part.
    """

def kind_name(sample: CycleSample) -> str:
    """"exchange", "compute", "synchronization" or "idle"."""

def duration(sample: CycleSample) -> int:
    """Length of a sample in cycles, modulo 2**32."""

def cycle_origin(profile: ProfileReport) -> int:
    """The earliest tile entry on the counter circle."""

def initial_sample_entry_span(profile: ProfileReport, shared_base: int) -> int:
    """Time from shared_base to the latest tile entry."""

def cycles_to_ms(cycles: int, clock_hz: int) -> float:
    """Cycles in milliseconds; 0.0 when clock_hz is 0."""

def is_exchange_boundary(sample: CycleSample) -> bool:
    """Exchange steps, and synchronizations marked reason=ExchangeBarrier."""

def load(path: str | os.PathLike, *, jobs: int | None = None) -> ProfileReport:
    """
    Loads a profile file: JSON (.json), zstd-compressed JSON (.json.zst) or the binary format (.norq, told by its content whatever its name). jobs: threads that read the tiles (default None: one per core); the records are the same for any number.
    """

def load_part(path: str | os.PathLike) -> CalibrationPart:
    """
    Loads a calibration part file (what `norq-profile calibrate --emit-part` writes).
    """

def save_part(part: CalibrationPart, path: str | os.PathLike) -> None:
    """Saves a calibration part file; never leaves a half-written file."""

def is_part_file(path: str | os.PathLike) -> bool:
    """Whether a file is a calibration part rather than a profile."""

def load_calibration_database(path: str | os.PathLike) -> CalibrationDatabase:
    """
    Loads a calibration database file (what `norq-profile calibrate` writes).
    """

def save_calibration_database(database: CalibrationDatabase, path: str | os.PathLike) -> None:
    """
    Saves a calibration database file, as `norq-profile calibrate` writes it; never leaves a half-written file.
    """

def is_calibration_database_file(path: str | os.PathLike) -> bool:
    """
    Whether a file is a calibration database rather than a profile or a part.
    """

def save(profile: ProfileReport, path: str | os.PathLike) -> None:
    """
    Saves a profile file: .norq the binary format, .zst compressed JSON, anything else JSON. Never leaves a half-written file.
    """

def generate(tiles: int = 16, steps: int = 200, seed: int = 1, clock_hz: int = 1850000000, noise_seed: int | None = None, slow_kernel: str | None = None, slow_factor: float = 1.0, shape: str = 'regular') -> ProfileReport:
    """
    A synthetic profile: the same one for the same arguments on every platform. tiles and steps (samples per tile) are 1 to 1,000,000 each, tiles x steps at most 50,000,000. With noise_seed, seed draws only the program and noise_seed the run-to-run noise (timings, arrivals, idle steps, markers), so two noise seeds give two runs of one program. slow_kernel (a kernel of the generated profiles, such as "gemm-f32") makes every compute sample of it take slow_factor times as long (above 0, at most 100); ValueError names the kernels for any other. shape is "regular" or "irregular", norq-profile generate's --shape: a program of 40 kernels in short, uneven supersteps with busy exchanges.
    """
