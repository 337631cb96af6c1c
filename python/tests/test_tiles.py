"""tile_work(): the tile rows, the phase rows and the grid, as the command line shows them."""

import gc
import json
from pathlib import Path

import pytest

import norq_profile as nq

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "example-profile.json"
GOLDEN = ROOT / "tests" / "cli" / "golden"


def golden(name):
    return json.loads((GOLDEN / name).read_text())


def as_json(record):
    """A record as the command line's JSON writes it: nested records as dicts, absent as None."""
    out = {}
    for field in nq.fields(type(record)):
        value = getattr(record, field.name)
        out[field.name] = as_json(value) if field.unit == "record" and value is not None else value
    return out


@pytest.fixture(scope="module")
def example():
    return nq.load(EXAMPLE)


def test_rows_agree_with_the_command_line_and_sort_alike_in_pandas(example):
    # `norq-profile tiles`: tiles by late_spread_cycles, largest first, ties by tile; phases in order.
    document = golden("tiles.json")["tile_work"]
    report = nq.tile_work(example)
    frame = report.to_pandas()
    ordered = frame.sort_values("physical_tile").sort_values("late_spread_cycles", ascending=False, kind="stable")
    assert ordered["physical_tile"].tolist() == [tile["physical_tile"] for tile in document["tiles"]]
    by_tile = {tile.physical_tile: tile for tile in report.tiles}
    assert [as_json(by_tile[tile["physical_tile"]]) for tile in document["tiles"]] == document["tiles"]
    assert [as_json(phase) for phase in report.phases] == document["phases"]
    for name in ("tile_count", "boundary_count", "crop_cycles", "profile_span_cycles", "shared_clock"):
        assert getattr(report, name) == document[name], name

    # `--by phase --sort-by imbalance --limit 5 --shared-clock`.
    document = golden("tiles-phases.json")["tile_work"]
    shared = nq.tile_work(example, shared_clock=True)
    assert shared.shared_clock and shared.crop_cycles == 0
    assert [as_json(tile) for tile in shared.tiles] == document["tiles"]
    top = shared.phases.to_pandas().sort_values("imbalance", ascending=False, kind="stable").head(5)
    assert [as_json(shared.phases[i]) for i in top.index] == document["phases"]


def test_the_summary_shows_the_latest_tiles_and_uneven_phases(example):
    document = golden("summary.json")["summary"]
    summary = nq.summary(example)
    assert summary.late_tile_count == document["late_tile_count"]
    assert [as_json(tile) for tile in summary.latest_tiles] == document["latest_tiles"]
    assert [as_json(phase) for phase in summary.imbalanced_phases] == document["imbalanced_phases"]
    report = nq.tile_work(example)
    late = [tile for tile in report.tiles if tile.late_count > 0]
    assert summary.late_tile_count == len(late)
    assert summary.latest_tiles[0] == max(late, key=lambda t: (t.late_count, t.late_spread_cycles))
    frame = summary.imbalanced_phases.to_pandas()
    assert frame["balanced_saving_cycles"].is_monotonic_decreasing


def test_the_grid_is_phases_by_tiles_without_a_copy(example):
    report = nq.tile_work(example)
    grid = report.phase_tile_work
    assert grid.shape == (len(report.phases), len(report.tiles)) == (23, 8)
    assert grid.dtype == np.int64 and not grid.flags.writeable
    # Rows add up to the phases' work, columns to the tiles' compute.
    assert grid.sum(axis=1).tolist() == [phase.work_cycles for phase in report.phases]
    assert grid.sum(axis=0).tolist() == [tile.compute_cycles for tile in report.tiles]
    assert np.shares_memory(grid, report.phase_tile_work)
    with pytest.raises(ValueError):
        grid[0, 0] = 1
    # The array keeps the report it views alive.
    del report
    gc.collect()
    assert grid.sum() == nq.summary(example).compute_work_cycles
    assert "phase_tile_work=ndarray(shape=(23, 8), dtype=int64))" in repr(nq.tile_work(example))


def test_a_small_profile(small):
    report = nq.tile_work(small)
    # Tile 9 reaches the exchange at 190, 40 cycles after tile 4.
    assert [(t.physical_tile, t.late_count, t.late_spread_cycles) for t in report.tiles] == [(4, 0, 0), (9, 1, 40)]
    (phase,) = report.phases
    assert (phase.work_cycles, phase.mean_work_cycles, phase.max_work_tile) == (120, 60.0, 9)
    assert phase.imbalance == pytest.approx(80 / 60) and phase.balanced_saving_cycles == 20.0
    assert report.tiles[1].worst_phase == nq.tile_work(small).tiles[1].worst_phase
    assert (report.tiles[1].worst_phase.epoch, report.tiles[1].worst_phase.next_exchange_phase) == (0, 1)
    assert report.phase_tile_work.tolist() == [[40, 80]]


def test_an_empty_profile_has_an_empty_grid_and_tables():
    report = nq.tile_work(nq.ProfileReport())
    assert report.phase_tile_work.shape == (0, 0)
    assert list(report.to_pandas().columns)[:2] == ["physical_tile", "sample_count"]
    assert len(report.phases.to_arrow()) == 0


def test_arguments_are_checked(small):
    with pytest.raises(TypeError):
        nq.tile_work("profile.json")
    with pytest.raises(TypeError):
        nq.tile_work(small, shared_clock="yes")
