"""Every described result record: attributes, table columns and repr follow its description."""

import pytest

import norq_profile as nq

pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")


def described_records():
    records = []
    for name in nq.__all__:
        try:
            nq.fields(name)
        except (ValueError, TypeError):
            continue
        records.append(getattr(nq, name))
    return records


def other_run():
    """A profile to compare the generated one with: changes of both signs, and groups of one run only."""
    return nq.generate(tiles=12, steps=150, seed=8)


# How to get rows (a result list) or one instance of each described record.
ROWS = {
    nq.GroupSummary: lambda p: nq.query(p, group_by="metadata", metadata_key="shape").groups,
    nq.SampleRecord: lambda p: nq.query(p, sample_limit=40).samples,
    nq.ExchangeBoundary: lambda p: nq.exchange_boundaries(p),
    nq.KernelWork: lambda p: next(phase.kernels for phase in nq.phase_work(p) if phase.kernels),
    nq.PhaseWork: lambda p: nq.phase_work(p),
    nq.CalibrationMeasurement: lambda p: nq.calibrate_profiles([p], "t", "b").measurements,
    nq.CalibrationCounts: lambda p: nq.add_profile(nq.CalibrationPart(), p).keys,
    nq.CycleCount: lambda p: next(k.counts for k in nq.add_profile(nq.CalibrationPart(), p).keys if len(k.counts) > 1),
    nq.KindShare: lambda p: nq.summary(p).kinds,
    nq.KernelShare: lambda p: nq.summary(p).kernels,
    nq.Finding: lambda p: nq.summary(p).findings,
    nq.GroupChange: lambda p: nq.diff(p, other_run()).groups,
    nq.CalibrationChange: lambda p: nq.diff(nq.calibrate_profiles([p], "t", "b"),
                                            nq.calibrate_profiles([other_run()], "t", "b")).keys,
    nq.ShareChange: lambda p: nq.diff(nq.summary(p), nq.summary(other_run())).findings,
    nq.TileWork: lambda p: nq.tile_work(p).tiles,
    nq.PhaseBalance: lambda p: nq.tile_work(p).phases,
}
SINGLE = {
    nq.MetadataEntry: lambda p: next(s.metadata[0] for s in nq.query(p, sample_limit=40).samples if s.metadata),
    nq.QueryReport: lambda p: nq.query(p),
    nq.ExchangeRoleCycles: lambda p: nq.exchange_role_cycles([], 10),
    nq.ExchangeActivitySummary: nq.exchange_activity_summary,
    nq.CalibrationKey: lambda p: nq.calibrate_profiles([p], "t", "b").measurements[0].key,
    nq.CalibrationDatabase: lambda p: nq.calibrate_profiles([p], "t", "b"),
    nq.CalibrationPart: lambda p: nq.add_profile(nq.CalibrationPart(), p),
    nq.ProfileSummary: nq.summary,
    nq.CountChange: lambda p: nq.diff(p, other_run()).sample_count,
    nq.AmountChange: lambda p: next(g.useful_cycles for g in nq.diff(p, other_run()).groups if g.useful_cycles),
    nq.RankTest: lambda p: nq.diff(p, other_run()).groups[0].test,
    nq.ProfileDiff: lambda p: nq.diff(p, other_run()),
    nq.CalibrationDiff: lambda p: nq.diff(nq.calibrate_profiles([p], "t", "b"), nq.calibrate_profiles([p], "t", "b")),
    nq.SummaryDiff: lambda p: nq.diff(nq.summary(p), nq.summary(other_run())),
    nq.PhaseId: lambda p: nq.tile_work(p).tiles[0].worst_phase,
    nq.TileWorkReport: nq.tile_work,
}


def test_every_described_record_is_covered_here():
    assert set(described_records()) == set(ROWS) | set(SINGLE)


def instance(record, profile):
    return ROWS[record](profile)[0] if record in ROWS else SINGLE[record](profile)


@pytest.mark.parametrize("record", described_records(), ids=lambda r: r.__name__)
def test_attributes_and_repr_follow_the_description(generated, record):
    names = [f.name for f in nq.fields(record)]
    # A windowed call's report also says which window it covered: the call's, not a field.
    attributes = [name for name, value in vars(record).items() if isinstance(value, property) and name != "window"]
    assert attributes == names
    for f in nq.fields(record):
        assert vars(record)[f.name].__doc__ == f.doc
    row = instance(record, generated)
    shown = repr(row)
    assert shown.startswith(record.__name__ + "(") and shown.endswith(")")
    at = [shown.index(f", {name}=" if i else f"({name}=") for i, name in enumerate(names)]
    assert at == sorted(at)
    with pytest.raises(AttributeError):
        setattr(row, names[0], getattr(row, names[0]))


def flat_columns(record, rows):
    """(column name, unit, getter) of the flat form: nested records spelled parent_child."""
    columns = []
    for f in nq.fields(record):
        if f.unit == "rows":
            continue
        if f.unit in ("record", "inline"):
            children = [getattr(row, f.name) for row in rows]
            nested = type(next(child for child in children if child is not None))
            prefix = "" if f.unit == "inline" else f.name + "_"
            for name, unit, get in flat_columns(nested, [c for c in children if c is not None]):
                columns.append((prefix + name, unit,
                                lambda row, f=f, get=get: None if getattr(row, f.name) is None
                                else get(getattr(row, f.name))))
        else:
            columns.append((f.name, f.unit, lambda row, f=f: getattr(row, f.name)))
    return columns


def plain(value):
    """A value as Arrow gives it back: pairs as (name, value) lists."""
    if isinstance(value, dict):
        return list(value.items())
    if isinstance(value, list):
        return [(entry.name, entry.value) for entry in value]
    return value


@pytest.mark.parametrize("record", list(ROWS), ids=lambda r: r.__name__)
def test_tables_have_one_column_per_flat_field_with_the_rows_values(generated, record):
    rows = ROWS[record](generated)
    assert len(rows) > 1
    columns = flat_columns(record, list(rows))
    names = [name for name, _, _ in columns]
    frame, table = rows.to_pandas(), rows.to_arrow()
    assert list(frame.columns) == names and table.column_names == names
    assert len(frame) == table.num_rows == len(rows)
    for name, unit, get in columns:
        values = [plain(get(row)) for row in rows]
        assert table.column(name).to_pylist() == values, name
        integral = all(isinstance(v, int) and not isinstance(v, bool) for v in values if v is not None)
        if unit in ("offset", "cycles") and integral:
            # Differences of offsets and cycles never wrap.
            assert frame[name].dtype.kind == "i" and table.schema.field(name).type == pa.int64(), name
        elif unit == "count":
            assert frame[name].dtype.kind == "u", name
    # An empty list has the same columns and types.
    empty = rows[0:0]
    assert empty.to_arrow().schema == table.schema
    assert [d.name for d in empty.to_pandas().dtypes] == [d.name for d in frame.dtypes]


def test_optional_fields_and_absent_nested_records_read_as_null(generated):
    phases = nq.phase_work(generated)
    assert any(p.exchange is None for p in phases) and any(p.exchange is not None for p in phases)
    frame = phases.to_pandas()
    for row, phase in zip(frame.itertuples(), phases):
        assert pd.isna(row.exchange_last_exit) == (phase.exchange is None)
        assert pd.isna(row.next_exchange_phase) == (phase.next_exchange_phase is None)
    assert str(frame["exchange_last_exit"].dtype) == "Int64"
    assert str(frame["exchange_epoch"].dtype) == "UInt32"


def test_fields_by_class_or_name_and_its_errors():
    assert nq.fields(nq.ExchangeBoundary) == nq.fields("ExchangeBoundary")
    first = nq.fields("ExchangeBoundary")[2]
    assert first == ("first_entry", "first entry", "offset", "when the first tile arrived")
    assert (first.name, first.unit) == ("first_entry", "offset")
    with pytest.raises(ValueError, match=r"'ProfileReport' is not a described result record \(expected one of "):
        nq.fields(nq.ProfileReport)
    with pytest.raises(ValueError, match="'Boundary' is not a described"):
        nq.fields("Boundary")
    with pytest.raises(TypeError, match="record: expected a result record class or its name, got int"):
        nq.fields(3)


def test_list_reprs_count_their_rows(small):
    boundaries = nq.exchange_boundaries(small)
    assert repr(boundaries) == "ExchangeBoundaries([1 row])"
    assert repr(boundaries[0:0]) == "ExchangeBoundaries([0 rows])"
    assert repr(boundaries[0]) == (
        "ExchangeBoundary(epoch=0, phase=1, first_entry=50, last_entry=90, last_exit=100, last_arriving_tile=9, "
        "arrival_spread_cycles=40, after_last_arrival_cycles=10, scheduled_event_cycles=None)")
    phase = next(p for p in nq.phase_work(small) if p.exchange is not None)
    assert f"kernels=KernelWorks([{len(phase.kernels)} rows]), exchange=ExchangeBoundary(epoch=0, phase=1," in repr(phase)
