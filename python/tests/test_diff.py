"""Comparing two runs: two profiles, two calibration databases or two summaries."""

import re
from pathlib import Path

import numpy as np
import pytest

import norq_profile as nq
from conftest import compute, exchange

pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "example-profile.json"
MEASURES = ("sample_count", "phase_cycles", "work_cycles", "p50_cycles", "p95_cycles", "maximum_cycles")


@pytest.fixture(scope="module")
def example():
    return nq.load(EXAMPLE)


def slowed(profile, kernel, factor):
    """A copy of the profile whose samples of `kernel` take `factor` times as long, each tile's later
    samples starting that much later, as a slower build of the kernel would run."""
    tiles = []
    for tile in profile.tiles:
        shift, samples = 0, []
        for sample in tile.samples:
            length = nq.duration(sample)
            extra = round(length * (factor - 1)) if sample.step.kernel == kernel else 0
            start = (sample.start_cycle + shift) % 2**32  # the counters wrap
            samples.append(nq.CycleSample(step=sample.step, start_cycle=start,
                                          end_cycle=(start + length + extra) % 2**32))
            shift += extra
        tiles.append(nq.TileProfile(physical_tile=tile.physical_tile, samples=samples))
    return nq.ProfileReport(clock_hz=profile.clock_hz, tiles=tiles)


def added_cycles(profile, kernel, factor):
    return sum(round(nq.duration(sample) * (factor - 1)) for tile in profile.tiles for sample in tile.samples
               if sample.step.kernel == kernel)


@pytest.fixture(scope="module")
def slow_norm(example):
    return slowed(example, "norm", 1.5)


def test_a_profile_against_itself_changes_nothing_and_reads_as_its_query(example):
    result = nq.diff(example, example)
    groups = {g.name: g for g in nq.query(example).groups}
    assert (result.order_by, result.alpha, result.shared_clock, result.clocks_differ) == ("work-cycles", 0.05, False,
                                                                                          False)
    assert result.group_count == len(result.groups) == len(groups) and result.significant_count == 0
    # Every change is 0, so the rows are in name order.
    assert [row.name for row in result.groups] == sorted(groups)
    for row in result.groups:
        group = groups[row.name]
        assert row.presence == "both" and not row.significant and row.dimensions == group.dimensions
        for measure in MEASURES:
            change = getattr(row, measure)
            assert (change.before, change.after, change.change) == (getattr(group, measure),) * 2 + (0,), measure
            assert change.relative_change == (0.0 if change.before else None)
        assert (row.useful_cycles is None) == (group.estimated_work_cycles == 0)
        assert row.test.method in ("exact", "normal") and row.test.p_value == 1.0
        assert row.test.probability_longer == 0.5
    frame = result.to_pandas()
    assert not frame["significant"].any() and (frame["work_cycles_change"] == 0).all()
    assert list(frame["work_cycles_before"]) == [groups[name].work_cycles for name in frame["name"]]


def test_a_generated_run_with_a_slower_kernel_shows_it_first_and_significant():
    program = {"tiles": 16, "steps": 400, "seed": 3}
    base = nq.generate(**program, noise_seed=1)
    result = nq.diff(base, nq.generate(**program, noise_seed=2, slow_kernel="norm", slow_factor=1.5), kind="compute")
    top = result.groups[0]
    assert (top.name, top.presence, top.significant) == ("norm", "both", True)
    assert top.work_cycles.change > 0 and top.p50_cycles.relative_change > 0.3 and top.test.probability_longer > 0.8
    # The same noise without the slower kernel: norm moves by noise alone.
    noise = nq.diff(base, nq.generate(**program, noise_seed=2), kind="compute")
    assert not next(row for row in noise.groups if row.name == "norm").significant


def test_a_slowed_kernel_is_the_top_row_significant_and_longer(example, slow_norm):
    result = nq.diff(example, slow_norm)
    top = result.groups[0]
    assert (top.name, top.presence, top.significant) == ("norm", "both", True)
    assert top.work_cycles.change == added_cycles(example, "norm", 1.5)
    assert top.work_cycles.relative_change == pytest.approx(0.5, abs=0.001)
    assert top.p50_cycles.change > 0 and top.maximum_cycles.change > 0
    assert top.test.method == "normal" and top.test.p_value < result.alpha and top.test.probability_longer > 0.5
    # Its useful work is what its samples declare, which did not change.
    assert top.useful_cycles.change == 0.0
    assert result.significant_count == 1 and not any(row.significant for row in result.groups[1:])
    # Any order puts it first: no other group's lengths changed.
    for order in ("phase-cycles", "maximum_cycles", nq.SortBy.WorkCycles):
        assert nq.diff(example, slow_norm, sort_by=order).groups[0].name == "norm"


def test_changes_are_signed_in_the_records_and_the_tables(example, slow_norm):
    """The new run faster: the change is negative, not wrapped around 2^64."""
    result = nq.diff(slow_norm, example)
    top = result.groups[0]
    assert top.name == "norm" and top.work_cycles.change < 0 and top.test.probability_longer < 0.5
    frame, table = result.to_pandas(), result.to_arrow()
    for name in ("work_cycles_change", "p50_cycles_change", "sample_count_change"):
        assert frame[name].dtype == np.int64 and table.schema.field(name).type == pa.int64(), name
    for name in ("work_cycles_before", "work_cycles_after"):
        assert frame[name].dtype == np.uint64 and table.schema.field(name).type == pa.uint64(), name
    assert frame["work_cycles_change"][0] == table.column("work_cycles_change")[0].as_py() == top.work_cycles.change
    assert str(frame["work_cycles_relative_change"].dtype) == "Float64"


def test_groups_of_one_run_only(small):
    # The new run runs im2col where the base ran conv, and gemm declares useful work.
    useful = [("usefulCycles", "30"), ("physicalWorkCycles", "40")]
    new = nq.ProfileReport(clock_hz=small.clock_hz, tiles=[
        nq.TileProfile(physical_tile=4, samples=[compute("gemm", 100, 140, metadata=useful), exchange(1, 150, 200)]),
        nq.TileProfile(physical_tile=9, samples=[compute("im2col", 100, 180), exchange(1, 190, 200)]),
    ])
    result = nq.diff(small, new, kind="compute")
    # conv and im2col tie on the size of their change, and go by name.
    assert [row.name for row in result.groups] == ["conv", "im2col", "gemm"]
    conv, im2col, gemm = result.groups
    assert (conv.presence, conv.work_cycles.before, conv.work_cycles.after, conv.work_cycles.change,
            conv.work_cycles.relative_change) == ("removed", 80, 0, -80, -1.0)
    assert (im2col.presence, im2col.work_cycles.before, im2col.work_cycles.change,
            im2col.work_cycles.relative_change) == ("added", 0, 80, None)
    for row in (conv, im2col):
        assert (row.test.method, row.test.u, row.test.p_value, row.significant) == ("one run only", None, None, False)
    assert (gemm.presence, gemm.test.method, gemm.test.p_value) == ("both", "too few samples", None)
    assert (gemm.useful_cycles.before, gemm.useful_cycles.after, gemm.useful_cycles.relative_change) == (0.0, 30.0, None)
    assert conv.useful_cycles is None
    frame = result.to_pandas()
    assert list(frame["presence"]) == ["removed", "added", "both"]
    assert list(frame["work_cycles_relative_change"].isna()) == [False, True, False]
    assert list(frame["p_value"].isna()) == [True, True, True]
    assert list(frame["useful_cycles_after"].isna()) == [True, True, False]


def test_query_keywords_shape_both_runs_and_limit_the_rows(example, slow_norm):
    keywords = {"group_by": "operation", "kind": "compute", "shared_clock": True}
    result = nq.diff(example, slow_norm, limit=2, sort_by="samples", alpha=0.5, **keywords)
    groups = nq.query(example, **keywords).groups
    assert (result.group_count, len(result.groups), result.shared_clock) == (len(groups), 2, True)
    assert (result.order_by, result.alpha) == ("samples", 0.5)
    assert {row.name for row in result.groups} <= {group.name for group in groups}
    assert result.matched_sample_count.before == nq.query(example, **keywords).matched_sample_count
    by_shape = nq.diff(example, example, metadata_key="shape")
    assert [row.dimensions for row in by_shape.groups] == [
        group.dimensions for group in sorted(nq.query(example, metadata_key="shape").groups, key=lambda g: g.name)]
    # A limit of 0 keeps the counts of every row.
    none = nq.diff(example, slow_norm, limit=0)
    assert (len(none.groups), none.group_count, none.significant_count) == (0, len(nq.query(example).groups), 1)
    assert list(none.to_pandas().columns) == list(nq.diff(example, example).to_pandas().columns)


@pytest.mark.parametrize("arguments, error, text", [
    # The keywords of query(), with its errors.
    ({"group_by": "kernal"}, ValueError, "group_by: unknown GroupBy 'kernal'"),
    ({"sort_by": "cycles"}, ValueError, "sort_by: unknown SortBy 'cycles'"),
    ({"group_by": "metadata"}, ValueError, "group_by='metadata' needs metadata_key"),
    ({"group_by": "tile", "metadata_key": "shape"}, ValueError, "metadata_key applies only to group_by='metadata'"),
    ({"kind": "computee"}, ValueError, "kind: unknown StepKind 'computee'"),
    ({"tiles": [1, -2]}, ValueError, "tiles[1]"),
    ({"metadata": [("a", 1)]}, TypeError, "metadata[0] value"),
    ({"limit": 1.5}, TypeError, "limit"),
    ({"shared_clock": "yes"}, TypeError, "shared_clock"),
    # Less the sample listing.
    ({"sample_limit": 5}, TypeError, "sample_limit"),
    # alpha: a level strictly between 0 and 1.
    ({"alpha": 0}, ValueError, "alpha: 0 is out of range (expected more than 0 and less than 1)"),
    ({"alpha": 1.0}, ValueError, "alpha: 1.0 is out of range"),
    ({"alpha": -0.1}, ValueError, "alpha: -0.1 is out of range"),
    ({"alpha": float("nan")}, ValueError, "alpha: nan is out of range"),
    ({"alpha": "0.05"}, TypeError, "alpha: expected a float, got str"),
    ({"alpha": True}, TypeError, "alpha: expected a float, got bool"),
])
def test_bad_keywords_name_the_argument(small, arguments, error, text):
    with pytest.raises(error) as raised:
        nq.diff(small, small, **arguments)
    assert text in str(raised.value)


def test_alpha_sets_what_is_significant(example, slow_norm):
    p_value = nq.diff(example, slow_norm).groups[0].test.p_value
    assert nq.diff(example, slow_norm, alpha=np.float32(0.5)).groups[0].significant
    assert not nq.diff(example, slow_norm, alpha=p_value).groups[0].significant  # below alpha, not equal to it


def test_calibration_databases_compare_by_key(example, slow_norm):
    base = nq.calibrate_profiles([example], "ipu", "build 1")
    new = nq.calibrate_profiles([slow_norm], "ipu", "build 2")
    result = nq.diff(base, new)
    assert (result.before_build_id, result.after_build_id, result.clocks_differ) == ("build 1", "build 2", False)
    assert len(result.keys) == len(base.measurements)
    slower = [change for change in result.keys if change.median_cycles.change != 0]
    assert slower and all(change.key.kernel == "norm" and change.median_cycles.change > 0 for change in slower)
    assert list(result.keys)[:len(slower)] == slower  # largest change of the median first
    frame = result.to_pandas()
    assert list(frame.columns[:4]) == ["kernel", "dimensions", "presence", "samples_before"]
    assert frame["median_cycles_change"].dtype == np.int64
    assert list(frame["kernel"][:len(slower)]) == ["norm"] * len(slower)


def test_summaries_compare_kinds_and_findings(example, slow_norm):
    result = nq.diff(nq.summary(example), nq.summary(slow_norm))
    added = added_cycles(example, "norm", 1.5)
    assert [row.name for row in result.kinds] == ["exchange", "compute", "synchronization", "idle"]
    compute_row = result.kinds[1]
    assert compute_row.cycles.change > 0 and compute_row.share_change > 0
    assert compute_row.cycles.change == added
    # Some of the kernel's samples are markers or inactive, which do no work.
    assert 0 < result.compute_work_cycles.change <= added
    names = [row.name for row in result.findings]
    assert names == sorted(names) and set(names) == {f.name for f in nq.summary(example).findings}
    kinds, findings = result.kinds.to_pandas(), result.findings.to_arrow()
    assert list(kinds["cycles_change"]) == [row.cycles.change for row in result.kinds]
    assert findings.column("denominator").to_pylist() == [row.denominator for row in result.findings]


@pytest.mark.parametrize("given", [{"alpha": 0.1}, {"shared_clock": True}, {"group_by": "kernel"}, {"limit": 3},
                                   {"sort_by": "name"}])
def test_query_keywords_do_not_apply_to_databases_or_summaries(example, given):
    database, summary = nq.calibrate_profiles([example], "t", "b"), nq.summary(example)
    name = next(iter(given))
    for value, kind in ((database, "CalibrationDatabase"), (summary, "ProfileSummary")):
        with pytest.raises(TypeError, match=f"^{name}: applies only to comparing two ProfileReport, not two {kind}$"):
            nq.diff(value, value, **given)
    # At their defaults they change nothing, and are let through.
    assert nq.diff(database, database, shared_clock=False, alpha=0.05, sort_by="work-cycles") == nq.diff(
        database, database)


def test_the_two_runs_must_be_of_one_kind(example):
    database, summary = nq.calibrate_profiles([example], "t", "b"), nq.summary(example)
    for base, new, text in [
        (example, database, "new: expected a ProfileReport like base, got CalibrationDatabase"),
        (database, summary, "new: expected a CalibrationDatabase like base, got ProfileSummary"),
        (summary, example, "new: expected a ProfileSummary like base, got ProfileReport"),
        (str(EXAMPLE), example, "base: expected a ProfileReport, CalibrationDatabase or ProfileSummary, got str"),
    ]:
        with pytest.raises(TypeError, match=f"^{text}$"):
            nq.diff(base, new)


def test_calibration_database_files(tmp_path, example):
    database = nq.calibrate_profiles([example], "ipu", "build 1")
    path = tmp_path / "calibration.json"
    nq.save_calibration_database(database, path)
    assert nq.is_calibration_database_file(path) and nq.load_calibration_database(str(path)) == database
    profile = tmp_path / "profile.json"
    nq.save(example, profile)
    part = tmp_path / "part.json"
    nq.save_part(nq.add_profile(nq.CalibrationPart(), example), part)
    assert not nq.is_calibration_database_file(profile) and not nq.is_calibration_database_file(part)
    with pytest.raises(nq.ProfileFormatError, match=f"^{re.escape(str(profile))}:"):
        nq.load_calibration_database(profile)
    with pytest.raises(OSError, match="nowhere"):
        nq.save_calibration_database(database, tmp_path / "nowhere" / "calibration.json")
