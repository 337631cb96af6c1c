"""Windows: the epoch=, phases=, from_offset= and to_offset= keywords of the analyses."""

import json
import os
import pickle
import subprocess
from pathlib import Path

import pytest

import norq_profile as nq
from conftest import compute, exchange

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "example-profile.json"
CLOCK_HZ = 1_850_000_000  # the example's clock: 1 us is 1850 cycles


@pytest.fixture(scope="module")
def example():
    profile = nq.load(EXAMPLE)
    assert profile.clock_hz == CLOCK_HZ
    return profile


@pytest.fixture(scope="module")
def cli():
    """The command line of the build the extension came from (or $NORQ_PROFILE_CLI)."""
    given = os.environ.get("NORQ_PROFILE_CLI")
    # <build>/python/package/norq_profile/_core.so beside <build>/cli/norq-profile
    path = Path(given) if given else Path(nq._core.__file__).resolve().parents[3] / "cli" / "norq-profile"
    if not path.is_file():
        pytest.skip(f"no norq-profile binary at {path}; build it or set NORQ_PROFILE_CLI")
    return path


def as_json(value):
    """A result as the command line's JSON writes it."""
    if isinstance(value, (list, tuple)) or (hasattr(value, "to_arrow") and hasattr(value, "__len__")):
        return [as_json(item) for item in value]
    if hasattr(type(value), "_description"):
        return {field.name: as_json(getattr(value, field.name)) for field in nq.fields(type(value))}
    return value


def agrees(record, document):
    """Every field the command line wrote, as the record holds it."""
    mine = as_json(record)
    assert {name: mine[name] for name in document} == document


# One window per analysis, each in the command line's options and in Python's keywords, texts and
# ints mixed on both sides; the window must change the result, or the case shows nothing.
CASES = [
    ("query", ["--epoch", "0", "--from", "1us", "--to", "5000"],
     lambda p, **w: nq.query(p, **w), dict(epoch=0, from_offset="1us", to_offset=5000), "report"),
    ("boundaries", ["--phases", "1,3-5", "--to", "0.1ms", "--shared-clock"],
     lambda p, **w: nq.exchange_boundaries(p, shared_clock=True, **w),
     dict(phases="1,3-5", to_offset="0.1ms"), "boundaries"),
    ("exchange", ["--from", "20us", "--shared-clock"],
     lambda p, **w: nq.exchange_activity_summary(p, shared_clock=True, **w), dict(from_offset="20us"), "summary"),
    ("phases", ["--from", "20000", "--to", "0.06ms"],
     lambda p, **w: nq.phase_work(p, **w), dict(from_offset=20000, to_offset="0.06ms"), "phases"),
    ("summary", ["--epoch", "2", "--phases", "0-4"],
     lambda p, **w: nq.summary(p, **w), dict(epoch=2, phases=range(5)), "summary"),
]


@pytest.mark.parametrize("command, options, call, keywords, key", CASES, ids=[case[0] for case in CASES])
def test_windowed_results_agree_with_the_command_line(example, cli, command, options, call, keywords, key):
    document = json.loads(subprocess.run([cli, command, EXAMPLE, *options, "--format", "json"], check=True,
                                         capture_output=True, text=True).stdout)
    result = call(example, **keywords)
    assert result != call(example)
    if isinstance(document[key], list):
        assert len(result) == len(document[key]) > 0
        for row, written in zip(result, document[key]):
            agrees(row, written)
    else:
        agrees(result, document[key])
    covers = document["timeline"]["window"]["covers"]
    if hasattr(result, "window"):
        assert nq.describe(result.window) == covers


def test_tile_work_in_a_window_agrees_with_the_command_line(example, cli):
    # The command line orders tiles by how late they were; match them by tile.
    document = json.loads(subprocess.run([cli, "tiles", EXAMPLE, "--to", "40us", "--shared-clock", "--format", "json"],
                                         check=True, capture_output=True, text=True).stdout)
    report = nq.tile_work(example, to_offset="40us", shared_clock=True)
    assert report != nq.tile_work(example, shared_clock=True)
    written = document["tile_work"]
    by_tile = {tile.physical_tile: tile for tile in report.tiles}
    assert sorted(by_tile) == sorted(tile["physical_tile"] for tile in written["tiles"])
    for tile in written["tiles"]:
        agrees(by_tile[tile["physical_tile"]], tile)
    assert as_json(report.phases) == written["phases"]
    for name in ("tile_count", "boundary_count", "crop_cycles", "profile_span_cycles", "shared_clock"):
        assert getattr(report, name) == written[name], name
    assert report.window == nq.Window(to_offset=74_000, shared_clock=True)
    assert nq.describe(report.window) == document["timeline"]["window"]["covers"] == "offsets before 74000 on the shared clock"


@pytest.mark.parametrize("shared_clock", [False, True])
def test_windows_that_split_the_time_line_share_every_cycle(example, shared_clock):
    def work(**window):
        report = nq.query(example, shared_clock=shared_clock, group_by="tile", **window)
        return {group.name: group.work_cycles for group in report.groups}

    def compute_cycles(**window):
        return {t.physical_tile: t.compute_cycles for t in nq.tile_work(example, shared_clock, **window).tiles}

    whole, whole_compute = work(), compute_cycles()
    # A cut in the middle of samples, by a time and by the same number of cycles, and one at 0.
    for cut in ("37.5us", 69_375, 0):
        before, after = work(to_offset=cut), work(from_offset=cut)
        assert {tile: before.get(tile, 0) + after.get(tile, 0) for tile in whole} == whole, cut
        before, after = compute_cycles(to_offset=cut), compute_cycles(from_offset=cut)
        assert {t: before.get(t, 0) + after.get(t, 0) for t in whole_compute} == whole_compute, cut
    assert 0 < sum(work(to_offset="37.5us").values()) < sum(whole.values())


@pytest.mark.parametrize("text, same", [
    (dict(phases="3-5,9"), dict(phases=[9, 5, 4, 3, 4])),
    (dict(phases="0-2,1"), dict(phases=range(3))),
    (dict(phases="7"), dict(phases=frozenset({7}))),
    (dict(from_offset="12.5us", to_offset="0.1ms"), dict(from_offset=23_125, to_offset=185_000)),
    (dict(from_offset="1us"), dict(from_offset="0.001ms")),
    (dict(from_offset="0.001us", to_offset="1.9999us"), dict(from_offset=1, to_offset=3699)),  # rounded down
])
def test_texts_and_iterables_give_the_same_window(example, text, same):
    summary = nq.summary(example, **text)
    assert summary.window == nq.summary(example, **same).window
    assert summary == nq.summary(example, **same)
    assert nq.phase_work(example, **text) == nq.phase_work(example, **same)


def test_query_phases_stay_a_filter_and_epoch_and_offsets_are_its_window(example):
    whole = nq.query(example)
    filtered = nq.query(example, phases="1-3")
    assert filtered == nq.query(example, phases={1, 2, 3})
    # A filter matches fewer samples, but the profile the query sees is the whole one.
    assert (filtered.sample_count, filtered.profile_span_cycles) == (whole.sample_count, whole.profile_span_cycles)
    assert filtered.matched_sample_count < whole.matched_sample_count and filtered.window == nq.Window()

    windowed = nq.query(example, epoch=1, from_offset="10us", shared_clock=True)
    assert windowed.window == nq.Window(epoch=1, from_offset=18_500, shared_clock=True)
    assert windowed.sample_count == windowed.matched_sample_count < whole.sample_count
    # Both at once: the filter acts within the window.
    both = nq.query(example, epoch=1, phases=[2])
    assert both.matched_sample_count == sum(1 for t in example.tiles for s in t.samples
                                            if (s.step.epoch, s.step.phase) == (1, 2))
    assert both.sample_count == nq.query(example, epoch=1).sample_count


def test_a_query_with_a_window_pickles_and_runs_the_same(small):
    request = nq.Query(group_by=nq.GroupBy.Tile, window=nq.Window(epoch=0, phases="1", to_offset=60))
    again = pickle.loads(pickle.dumps(request))
    assert again.window == request.window and again.group_by is nq.GroupBy.Tile
    assert nq._core._query(small, again) == nq._core._query(small, request)
    # On the small fixture only the exchange steps (phase 1) before 60 remain: tile 4's from 50.
    report = nq._core._query(small, again)
    assert [(g.name, g.work_cycles) for g in report.groups] == [("tile 4", 10)]


def test_window_record():
    window = nq.Window(epoch=2, phases=[12, 10, 11, 20], from_offset=1000, to_offset=5000, shared_clock=True)
    assert window.phases == frozenset({10, 11, 12, 20}) and isinstance(window.phases, frozenset)
    assert (window.epoch, window.from_offset, window.to_offset, window.shared_clock) == (2, 1000, 5000, True)
    assert repr(window) == "Window(epoch=2, phases='10-12,20', from_offset=1000, to_offset=5000, shared_clock=True)"
    assert eval(repr(window), {"Window": nq.Window}) == window
    assert pickle.loads(pickle.dumps(window)) == window
    assert nq.describe(window) == "epoch 2, phases 10-12,20, offsets 1000 to 5000 on the shared clock"
    assert repr(nq.Window()) == "Window()" and nq.describe(nq.Window()) == "the whole run"
    assert nq.describe(nq.Window(phases="4")) == "phase 4"
    assert nq.Window(to_offset=10) != nq.Window(to_offset=10, shared_clock=True)
    with pytest.raises(AttributeError):
        window.epoch = 3
    # Results not made by a windowed call have no window to show.
    assert nq.Window() == nq.query(nq.ProfileReport()).window
    assert nq._core._query(nq.ProfileReport(), nq.Query()).window is None


def test_offsets_are_on_the_calls_time_line():
    """Tile 4 enters at 80, tile 9 at 100: the crop is 20 cycles, and 1 us is 1 cycle.

    Shared clock: gemm 0-60 and the exchange 70-120 on tile 4, conv 20-100 and the exchange
    110-120 on tile 9; cropped offsets are 20 less.
    """
    profile = nq.ProfileReport(clock_hz=1_000_000, tiles=[
        nq.TileProfile(physical_tile=4, samples=[compute("gemm", 80, 140), exchange(1, 150, 200)]),
        nq.TileProfile(physical_tile=9, samples=[compute("conv", 100, 180), exchange(1, 190, 200)])])
    cropped = nq.query(profile, to_offset="1us", kind="compute")
    shared = nq.query(profile, from_offset=20, to_offset=21, shared_clock=True, kind="compute")
    assert {g.name: g.work_cycles for g in cropped.groups} == {g.name: g.work_cycles for g in shared.groups} == {
        "gemm": 1, "conv": 1}
    # The exchange summary holds no offsets; its shared_clock says only where the window is.
    assert nq.exchange_activity_summary(profile, to_offset=100).exchange_samples == 2
    assert nq.exchange_activity_summary(profile, to_offset=100, shared_clock=True).exchange_samples == 1
    # Boundaries show their offsets on the line their window is on.
    assert nq.exchange_boundaries(profile, from_offset=80)[0].first_entry == 80
    assert nq.exchange_boundaries(profile, from_offset=80, shared_clock=True)[0].first_entry == 80
    assert nq.exchange_boundaries(profile, from_offset=90, shared_clock=True)[0].first_entry == 90


UNKNOWN_CLOCK = nq.ProfileReport(clock_hz=0, tiles=[nq.TileProfile(physical_tile=0, samples=[compute("a", 0, 10)])])

ERRORS = [
    (dict(phases="5-3"), ValueError,
     'phases: "5-3": the range ends before it starts (expected A-B with A at most B)'),
    (dict(phases="1,,2"), ValueError, 'phases: "1,,2": item 2 is empty (expected a phase number or a range A-B)'),
    (dict(phases=""), ValueError, "phases: expected phase numbers and ranges A-B such as 0-15,32, got nothing"),
    (dict(phases="2-x"), ValueError, 'phases: "2-x": expected a phase number or a range A-B'),
    (dict(phases="4294967296"), ValueError,
     'phases: "4294967296": 4294967296 is above the largest phase number, 4294967295'),
    (dict(phases="0-99999999"), ValueError, "phases: too many numbers (100000000; at most 16777216)"),
    (dict(phases=5), TypeError, 'phases: expected an iterable of ints or a range text such as "10-20,25", got int'),
    (dict(phases=b"1"), TypeError, "phases: expected an iterable of ints or a range text"),
    (dict(phases=[1, -1]), ValueError, "phases[1]: -1 is out of range (expected 0 to 4294967295)"),
    (dict(phases=[1, "2"]), TypeError, "phases[1]: expected a non-negative int, got str"),
    (dict(epoch="1"), TypeError, "epoch: expected a non-negative int or None, got str"),
    (dict(epoch=1 << 32), ValueError, "epoch: 4294967296 is out of range (expected 0 to 4294967295)"),
    (dict(from_offset="1.5s"), ValueError,
     'from_offset: expected an offset in cycles, or a time such as 12.5us or 0.8ms, got "1.5s"'),
    (dict(to_offset="-5"), ValueError,
     'to_offset: expected an offset in cycles, or a time such as 12.5us or 0.8ms, got "-5"'),
    (dict(to_offset=".5ms"), ValueError, 'to_offset: expected an offset in cycles, or a time such as'),
    (dict(from_offset="99999999999999999999"), ValueError, 'from_offset: offset "99999999999999999999" is too large'),
    (dict(to_offset=-1), ValueError, "to_offset: -1 is out of range (expected 0 to 18446744073709551615)"),
    (dict(from_offset=1.5), TypeError,
     'from_offset: expected an int of cycles, a time such as "12.5us" or "0.8ms", or None, got float'),
    (dict(to_offset=True), TypeError, "to_offset: expected an int of cycles"),
    (dict(from_offset=100, to_offset=100), ValueError,
     "to_offset: 100 cycles is not after from_offset (100 cycles): the window would be empty"),
    (dict(from_offset=2000, to_offset="1us"), ValueError,
     "to_offset: 1850 cycles is not after from_offset (2000 cycles): the window would be empty"),
    (dict(shared_clock="yes"), TypeError, "shared_clock: expected bool, got str"),
]

ANALYSES = [nq.query, nq.summary, nq.tile_work, nq.phase_work, nq.exchange_boundaries, nq.exchange_activity_summary]


@pytest.mark.parametrize("keywords, error, text", ERRORS)
def test_bad_window_keywords_name_the_keyword(example, keywords, error, text):
    # Every analysis checks its window alike, with the command line's messages after the keyword.
    for analysis in ANALYSES:
        with pytest.raises(error) as raised:
            analysis(example, **keywords)
        assert str(raised.value).startswith(text), analysis.__name__


def test_a_time_needs_a_known_clock():
    for analysis in ANALYSES:
        with pytest.raises(ValueError) as raised:
            analysis(UNKNOWN_CLOCK, to_offset="0.8ms")
        assert str(raised.value) == ('to_offset: offset "0.8ms" has a unit, but the profile\'s clock is unknown '
                                     "(give cycles)"), analysis.__name__
        analysis(UNKNOWN_CLOCK, to_offset=5)  # cycles need no clock
    assert nq.query(UNKNOWN_CLOCK, to_offset=5).groups[0].work_cycles == 5


def test_query_files_and_diff_take_the_phase_text_and_a_query_its_window(example):
    assert nq.diff(example, example, phases="1-3") == nq.diff(example, example, phases=[1, 2, 3])
    by_text = nq.query_files([str(EXAMPLE)], phases="1-3", jobs=1)
    assert by_text.equals(nq.query_files([str(EXAMPLE)], phases=[1, 2, 3], jobs=1))
    assert len(by_text) > 0
    windowed = nq.query_files([str(EXAMPLE)], query=nq.Query(window=nq.Window(epoch=1, to_offset=100_000)), jobs=1)
    assert windowed.drop(columns="profile").equals(nq.query(example, epoch=1, to_offset=100_000).to_pandas())
    with pytest.raises(ValueError, match='^phases: "3-1": the range ends before it starts'):
        nq.diff(example, example, phases="3-1")
