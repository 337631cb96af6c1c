"""One time line: the samples table, the boundaries, phases, queries and the summary agree."""

import pytest

import norq_profile as nq
from conftest import compute, exchange

pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")


@pytest.fixture
def entering():
    """Tile 1 enters at 100 and tile 2 at 150: the entry period (the crop) is 50 cycles.

    Shared clock: tile 1 runs a 0-30, a step without kernel 30-70, its exchange 70-100; tile 2
    runs b 50-80 and its exchange 90-110. Cropped: a is gone, the step without kernel keeps 0-20.
    """
    return nq.ProfileReport(clock_hz=1_000_000, tiles=[
        nq.TileProfile(physical_tile=1, samples=[compute("a", 100, 130), compute("", 130, 170),
                                                 exchange(1, 170, 200)]),
        nq.TileProfile(physical_tile=2, samples=[compute("b", 150, 180), exchange(1, 190, 210)]),
    ])


def placed(table):
    return list(zip(*(table.column(name).to_pylist() for name in ("physical_tile", "offset", "duration", "kernel"))))


@pytest.mark.parametrize("shared_clock, rows", [
    (False, [(1, 0, 20, ""), (1, 20, 30, ""), (2, 0, 30, "b"), (2, 40, 20, "")]),
    (True, [(1, 0, 30, "a"), (1, 30, 40, ""), (1, 70, 30, ""), (2, 50, 30, "b"), (2, 90, 20, "")]),
])
def test_samples_table_is_on_the_query_time_line(entering, shared_clock, rows):
    table = entering.to_arrow(shared_clock=shared_clock)
    assert placed(table) == rows
    assert len(entering.to_pandas(shared_clock=shared_clock)) == len(rows)
    assert nq.query(entering, shared_clock=shared_clock).matched_sample_count == len(rows)


def sorted_rows(table):
    rows = table.to_pylist()
    return sorted(rows, key=lambda row: (row["physical_tile"], row["offset"], row["duration"]))


@pytest.mark.parametrize("shared_clock", [False, True])
def test_samples_table_lists_what_a_query_lists(generated, shared_clock):
    # The table reads the profile directly; the query's listing is the library's own record.
    listed = nq.query(generated, shared_clock=shared_clock, sample_limit=10**6)
    table = generated.to_arrow(shared_clock=shared_clock)
    assert table.schema == listed.samples.to_arrow().schema
    assert sorted_rows(table) == sorted_rows(listed.samples.to_arrow())
    assert table.num_rows == listed.matched_sample_count
    if not shared_clock:
        assert table.num_rows < sum(len(tile.samples) for tile in generated.tiles)


def test_offsets_subtract_without_wrapping(generated):
    frame = generated.to_pandas()
    assert frame["offset"].dtype == "int64" and frame["duration"].dtype == "int64"
    assert (frame["offset"] - frame["offset"].max()).min() < 0


def test_a_step_without_kernel_is_named_in_groups_and_raw_in_samples(entering):
    groups = nq.query(entering, kind="compute").groups
    assert sorted(g.name for g in groups) == ["(no kernel)", "b"]
    assert [s.kernel for s in nq.query(entering, kind="compute", kernel="", sample_limit=5).samples] == [""]
    assert "" in entering.to_pandas()["kernel"].tolist()
    assert "(no kernel)" in [k.kernel for k in nq.summary(entering).kernels]


@pytest.mark.parametrize("shared_clock, entries", [
    (False, (20, 40, 60)),
    (True, (70, 90, 110)),
])
def test_boundaries_on_either_time_line(entering, shared_clock, entries):
    (boundary,) = nq.exchange_boundaries(entering, shared_clock=shared_clock)
    assert (boundary.first_entry, boundary.last_entry, boundary.last_exit) == entries
    assert (boundary.last_arriving_tile, boundary.arrival_spread_cycles, boundary.after_last_arrival_cycles) == (
        2, 20, 20)


@pytest.mark.parametrize("shared_clock", [False, True])
def test_boundaries_read_as_the_phases_exchanges(generated, shared_clock):
    boundaries = {(b.epoch, b.phase): b for b in nq.exchange_boundaries(generated, shared_clock=shared_clock)}
    exchanges = [p.exchange for p in nq.phase_work(generated, shared_clock=shared_clock) if p.exchange is not None]
    assert len(exchanges) == len(boundaries)
    assert all(boundaries[(e.epoch, e.phase)] == e for e in exchanges)
    cropped = nq.exchange_boundaries(generated)
    assert [b.last_exit for b in cropped] == sorted(b.last_exit for b in cropped)


def test_summary_on_either_time_line(entering, generated):
    summary = nq.summary(entering)
    assert (summary.shared_clock, summary.crop_cycles, summary.tile_count, summary.sample_count) == (False, 50, 2, 5)
    assert summary.sampled_tile_cycles == sum(entering.to_pandas()["duration"])
    shared = nq.summary(entering, shared_clock=True)
    assert (shared.crop_cycles, shared.sampled_tile_cycles) == (0, 150)
    assert list(shared.kinds.to_pandas()["kind"]) == ["exchange", "compute", "synchronization", "idle"]

    top = nq.summary(generated, top=2)
    assert len(top.kernels) == len(top.widest_boundaries) == len(top.busiest_phases) == 2
    boundaries = list(nq.exchange_boundaries(generated))
    assert all(b in boundaries for b in top.widest_boundaries)
    assert top.widest_boundaries.to_arrow().schema == nq.exchange_boundaries(generated).to_arrow().schema
    assert sum(top.kinds.to_pandas()["tile_cycle_share"]) == pytest.approx(1.0)


@pytest.mark.parametrize("arguments, error, text", [
    ({"top": -1}, ValueError, "top: -1 is out of range"),
    ({"top": 2.0}, TypeError, "top: expected a non-negative int"),
    ({"shared_clock": 1}, TypeError, "shared_clock: expected bool, got int"),
])
def test_bad_summary_arguments_name_the_argument(entering, arguments, error, text):
    with pytest.raises(error, match=text):
        nq.summary(entering, **arguments)
    with pytest.raises(TypeError, match="profile: expected a ProfileReport, got str"):
        nq.summary("profile.json")
