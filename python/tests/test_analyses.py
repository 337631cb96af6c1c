import threading

import pytest

import norq_profile as nq
from conftest import compute, exchange


def test_query_defaults_match_the_default_query(generated):
    assert nq.query(generated) == nq._core._query(generated, nq.Query())
    report = nq.query(generated)
    assert report.tile_count == 12 and report.sample_count == 12 * 150
    assert report.at_offset is None
    assert [g.phase_cycles for g in report.groups] == sorted((g.phase_cycles for g in report.groups), reverse=True)


def test_query_arguments_reach_the_library(generated):
    report = nq.query(generated, group_by="operation", sort_by="samples", kind="compute", tiles=range(4),
                      limit=3, sample_limit=5, metadata={"reason": None}, shared_clock=True)
    assert len(report.groups) <= 3 and len(report.samples) <= 5
    assert all(s.kind == "compute" and s.physical_tile < 4 for s in report.samples)
    assert all(any(m.name == "reason" for m in s.metadata) for s in report.samples)
    counts = [g.sample_count for g in report.groups]
    assert counts == sorted(counts, reverse=True)
    by_enum = nq.query(generated, group_by=nq.GroupBy.Operation, sort_by=nq.SortBy.Samples,
                       kind=nq.StepKind.Compute, tiles={0, 1, 2, 3}, limit=3, sample_limit=5,
                       metadata=[nq.MetadataFilter("reason")], shared_clock=True)
    assert by_enum == report


def test_query_on_a_small_profile(small):
    report = nq.query(small, group_by="kernel", kind="compute", sample_limit=10, shared_clock=True)
    assert [(g.name, g.sample_count, g.maximum_cycles) for g in report.groups] == [("conv", 1, 80), ("gemm", 1, 40)]
    first = report.samples[0]
    assert (first.physical_tile, first.offset, first.duration, first.kernel) == (9, 0, 80, "conv")
    # Both entries of a repeated metadata name survive in the listing.
    gemm = report.samples[1]
    assert [(m.name, m.value) for m in gemm.metadata] == [("block", "a"), ("block", "b")]


@pytest.mark.parametrize("arguments, error, text", [
    ({"group_by": "kernal"}, ValueError, "group_by: unknown GroupBy 'kernal'"),
    ({"sort_by": 3}, TypeError, "sort_by"),
    ({"kind": "computee"}, ValueError, "kind: unknown StepKind 'computee'"),
    ({"kernel": 5}, TypeError, "kernel"),
    ({"tiles": [1, -2]}, ValueError, "tiles[1]"),
    ({"tiles": "12"}, TypeError, "tiles"),
    ({"limit": 1.5}, TypeError, "limit"),
    ({"metadata": [("a", 1)]}, TypeError, "metadata[0] value"),
    ({"shared_clock": "yes"}, TypeError, "shared_clock"),
])
def test_bad_query_arguments_name_the_argument(small, arguments, error, text):
    with pytest.raises(error) as raised:
        nq.query(small, **arguments)
    assert text in str(raised.value)


@pytest.mark.parametrize("arguments, text", [
    ({"group_by": "tile", "metadata_key": "shape"}, "metadata_key applies only to group_by='metadata'"),
    ({"group_by": nq.GroupBy.Kernel, "metadata_key": "shape"}, "metadata_key applies only to group_by='metadata'"),
    ({"group_by": "metadata"}, "group_by='metadata' needs metadata_key"),
])
def test_metadata_grouping_needs_its_key_and_the_key_its_grouping(small, arguments, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        nq.query(small, **arguments)


def test_a_metadata_key_alone_groups_by_it(small):
    alone = nq.query(small, metadata_key="block")
    assert alone == nq.query(small, group_by="metadata", metadata_key="block")
    assert [g.name for g in alone.groups] == ["(missing)", "a"]


def test_enumeration_names_ignore_case(small):
    expected = nq.query(small, group_by=nq.GroupBy.Operation, sort_by=nq.SortBy.WorkCycles, kind=nq.StepKind.Compute)
    for spelling in (("OPERATION", "Work-Cycles", "COMPUTE"), ("operation", "WORK_CYCLES", "Compute"),
                     ("Operation", "workcycles", "compute")):
        assert nq.query(small, group_by=spelling[0], sort_by=spelling[1], kind=spelling[2]) == expected


@pytest.mark.parametrize("tiles, steps, text", [
    (0, 10, "tiles: 0 is out of range (expected 1 to 1,000,000)"),
    (-1, 10, "tiles: -1 is out of range (expected 1 to 1,000,000)"),
    (10, 1_000_001, "steps: 1,000,001 is out of range (expected 1 to 1,000,000)"),
    (1_000_000, 1_000_000, "tiles x steps: 1,000,000,000,000 samples is more than the 50,000,000 a generated profile "
                           "may hold"),
    (10_000, 5_001, "tiles x steps: 50,010,000 samples is more than the 50,000,000"),
])
def test_generate_refuses_the_sizes_the_command_line_refuses(tiles, steps, text):
    # Raised before anything is allocated: the largest case would need terabytes.
    with pytest.raises(ValueError) as raised:
        nq.generate(tiles=tiles, steps=steps)
    assert str(raised.value).startswith(text)


def test_generate_runs_of_one_program():
    base = nq.generate(tiles=6, steps=400, seed=3, noise_seed=1)
    assert nq.generate(tiles=6, steps=400, seed=3, noise_seed=1) == base
    assert nq.generate(tiles=6, steps=400, seed=3, noise_seed=2) != base
    assert nq.generate(tiles=6, steps=400, seed=3, noise_seed=None, slow_kernel=None) == nq.generate(
        tiles=6, steps=400, seed=3)

    def medians(profile):
        return {g.name: g.p50_cycles for g in nq.query(profile, kind="compute", group_by="kernel").groups}

    before = medians(base)
    after = medians(nq.generate(tiles=6, steps=400, seed=3, noise_seed=1, slow_kernel="conv2d", slow_factor=3))
    assert after.keys() == before.keys()
    for kernel, median in after.items():
        assert median == pytest.approx(before[kernel] * (3 if kernel == "conv2d" else 1), rel=0.01), kernel


@pytest.mark.parametrize("arguments, text", [
    ({"slow_kernel": "gemm"}, 'slow_kernel: unknown kernel "gemm" (expected gemm-f16, gemm-f32, conv2d, add, norm, '
                              'softmax, reduction or copy)'),
    ({"slow_kernel": "add", "slow_factor": 0}, "slow_factor: 0 is out of range (expected a number above 0 and at most "
                                               "100)"),
    ({"slow_kernel": "add", "slow_factor": float("nan")}, "slow_factor: nan is out of range"),
    ({"slow_factor": 2}, "slow_factor: 2 needs slow_kernel"),
])
def test_generate_refuses_a_bad_slow_kernel(arguments, text):
    with pytest.raises(ValueError) as raised:
        nq.generate(tiles=2, steps=10, **arguments)
    assert str(raised.value).startswith(text)


def test_boundaries_roles_summary(small):
    boundaries = nq.exchange_boundaries(small)
    assert len(boundaries) == 1
    b = boundaries[0]
    assert (b.epoch, b.phase, b.first_entry, b.last_entry, b.last_exit, b.last_arriving_tile) == (0, 1, 50, 90, 100, 9)
    assert (b.arrival_spread_cycles, b.after_last_arrival_cycles, b.scheduled_event_cycles) == (40, 10, None)
    assert list(boundaries) == [b] and boundaries[-1] == b and list(boundaries[0:5]) == [b]
    with pytest.raises(IndexError):
        boundaries[1]

    activities = [nq.ProfileExchangeActivity(kind=nq.ExchangeActivityKind.Send, start_cycle=0, end_cycle=6),
                  nq.ProfileExchangeActivity(kind=nq.ExchangeActivityKind.Receive, start_cycle=4, end_cycle=10)]
    roles = nq.exchange_role_cycles(activities, 14)
    assert (roles.send, roles.receive, roles.simultaneous, roles.partner_busy, roles.idle) == (6, 6, 2, 0, 4)
    assert repr(roles) == "ExchangeRoleCycles(send=6, receive=6, simultaneous=2, partner_busy=0, idle=4)"

    summary = nq.exchange_activity_summary(small)
    assert summary.exchange_samples == 2 and summary.described_samples == 0


def test_results_are_read_only_and_outlive_the_profile(small):
    boundaries = nq.exchange_boundaries(small)
    with pytest.raises(AttributeError):
        boundaries[0].epoch = 3
    with pytest.raises((AttributeError, TypeError)):
        boundaries.append(boundaries[0])
    report = nq.query(small, sample_limit=5)
    del small
    import gc
    gc.collect()
    assert report.samples[0].kernel == "conv"


def test_phase_work_and_kernels():
    # Phases split at boundaries; a repeat marker hides its work (one tile, shared clock).
    profile = nq.ProfileReport(clock_hz=1, tiles=[nq.TileProfile(physical_tile=0, samples=[
        exchange(9, 0, 10), exchange(9, 10, 20, epoch=1), compute("copy", 20, 24, epoch=1),
        compute("repeat-remainder", 24, 1000), compute("norm", 1000, 1010), exchange(10, 1012, 1020)])])
    phases = nq.phase_work(profile, shared_clock=True)
    assert [(p.epoch, p.next_exchange_phase) for p in phases] == [(0, 9), (1, 9), (1, None), (0, 10)]
    assert sum(p.work_cycles for p in phases) == 14
    assert [k.kernel for k in phases[3].kernels] == ["norm"]
    assert phases[3].exposed_preparation_cycles is None and phases[2].exchange is None
    assert phases[3].exchange.phase == 10

    sample = compute("gemm", 0, 10)
    rows = nq.kernels([nq.PhaseSample(tile=1, start=0, end=10, sample=sample),
                       nq.PhaseSample(tile=2, start=5, end=25, sample=sample)])
    assert [(k.kernel, k.samples, k.tiles, k.work_cycles, k.maximum_cycles, k.start, k.end) for k in rows] == [
        ("gemm", 2, 2, 30, 20, 0, 25)]
    with pytest.raises(ValueError, match=r"samples\[0\]: end 1 is before start 5"):
        nq.kernels([nq.PhaseSample(tile=1, start=5, end=1, sample=sample)])


def test_calibration_and_its_errors(generated):
    database = nq.calibrate_profiles([generated, generated], "ipu", "build 7")
    assert (database.schema_version, database.target, database.build_id) == (1, "ipu", "build 7")
    assert database.clock_hz == generated.clock_hz and len(database.measurements) > 0
    keys = [(m.key.kernel, sorted(m.key.dimensions.items())) for m in database.measurements]
    assert keys == sorted(keys)
    with pytest.raises(nq.CalibrationError, match="^at least one profile is required$"):
        nq.calibrate_profiles([], "t", "b")
    other = nq.ProfileReport(clock_hz=generated.clock_hz + 1)
    with pytest.raises(ValueError, match="^profile clock frequencies differ$"):
        nq.calibrate_profiles([generated, other], "t", "b")
    with pytest.raises(TypeError, match=r"profiles\[1\]"):
        nq.calibrate_profiles([generated, "x"], "t", "b")


def test_analyses_run_in_parallel_threads():
    profiles = [nq.generate(tiles=64, steps=400, seed=seed) for seed in range(4)]
    expected = [(nq.query(p, sample_limit=10), nq.phase_work(p), nq.exchange_boundaries(p)) for p in profiles]
    results = [None] * len(profiles)

    def work(i):
        p = profiles[i]
        results[i] = (nq.query(p, sample_limit=10), nq.phase_work(p), nq.exchange_boundaries(p))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(profiles))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected
