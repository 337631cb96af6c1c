"""Many profiles at once: calibration parts, and files read on local threads or on a Dask cluster."""

import logging
import pickle
import random
import sys

import distributed  # the test extra brings it: the Dask path always runs here
import pytest

import norq_profile as nq

pd = pytest.importorskip("pandas")


@pytest.fixture(scope="module")
def client():
    """Two worker processes of one thread each, so that parts and tables really cross processes."""
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                  silence_logs=logging.CRITICAL) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


@pytest.fixture(params=["one thread", "threads", "dask"])
def run(request):
    """How calibrate_files and query_files are asked to run."""
    if request.param == "dask":
        return {"client": request.getfixturevalue("client")}
    return {"jobs": 1 if request.param == "one thread" else 3}


@pytest.fixture(scope="module")
def profiles():
    return [nq.generate(tiles=tiles, steps=steps, seed=seed)
            for tiles, steps, seed in [(6, 80, 1), (10, 120, 2), (3, 60, 3), (8, 100, 4), (1, 40, 5)]]


@pytest.fixture(scope="module")
def files(tmp_path_factory, profiles):
    """The profiles saved as .json and .json.zst, one of them named by a file:// URL (read through fsspec).
    Five of them, so that the pairwise merges leave a part over."""
    folder = tmp_path_factory.mktemp("profiles")
    paths = []
    for i, profile in enumerate(profiles):
        path = folder / f"run{i}.json{'.zst' if i % 2 else ''}"
        nq.save(profile, str(path))
        paths.append(path.as_uri() if i == 3 else str(path))
    return paths


def test_files_calibrate_to_the_database_of_the_profiles_in_memory(files, profiles, run):
    assert nq.calibrate_files(files, "ipu", "build 7", **run) == nq.calibrate_profiles(profiles, "ipu", "build 7")


def test_part_files_mix_with_profiles(tmp_path, files, profiles, run):
    """Parts saved elsewhere (one of them empty, one read by URL) merge with profiles into the same database."""
    first = tmp_path / "first.part.json"
    nq.save_part(nq.add_profile(nq.add_profile(nq.CalibrationPart(), profiles[0]), profiles[1]), str(first))
    empty = tmp_path / "empty.part.json"
    nq.save_part(nq.CalibrationPart(), str(empty))
    assert nq.is_part_file(str(first)) and not nq.is_part_file(files[0])
    assert nq.load_part(str(first)).profile_count == 2
    mixed = [files[4], first.as_uri(), files[2], str(empty), files[3]]
    assert nq.calibrate_files(mixed, "t", "b", **run) == nq.calibrate_profiles(profiles, "t", "b")


def test_parts_merge_in_any_split_and_order_into_calibrate_profiles(profiles):
    expected = nq.calibrate_profiles(profiles, "t", "b")
    rng = random.Random(11)
    for _ in range(25):
        parts = [nq.CalibrationPart() for _ in range(rng.randint(1, 4))]
        for profile in rng.sample(profiles, len(profiles)):
            at = rng.randrange(len(parts))
            parts[at] = nq.add_profile(parts[at], profile)
        # Every part crosses a pickle, as it would between Dask workers.
        parts = [pickle.loads(pickle.dumps(part)) for part in parts]
        while len(parts) > 1:
            a, b = rng.sample(range(len(parts)), 2)
            before = (pickle.dumps(parts[a]), pickle.dumps(parts[b]))
            merged = nq.merge_parts(parts[a], parts[b])
            assert (pickle.dumps(parts[a]), pickle.dumps(parts[b])) == before  # arguments left as they were
            parts = [part for i, part in enumerate(parts) if i not in (a, b)] + [merged]
        assert parts[0].profile_count == len(profiles)
        assert nq.finish_calibration(parts[0], "t", "b") == expected


def test_parts_refuse_mixed_clocks_and_finish_only_with_a_profile(profiles):
    fast = nq.generate(tiles=2, steps=20, clock_hz=1_500_000_000)
    part = nq.add_profile(nq.CalibrationPart(), profiles[0])
    for mixed in (lambda: nq.add_profile(part, fast),
                  lambda: nq.merge_parts(part, nq.add_profile(nq.CalibrationPart(), fast))):
        with pytest.raises(nq.CalibrationError, match="^profile clock frequencies differ$"):
            mixed()
    assert part.profile_count == 1
    # An empty part merges as nothing, whatever the clock.
    assert nq.merge_parts(nq.CalibrationPart(), part) == nq.merge_parts(part, nq.CalibrationPart()) == part
    with pytest.raises(nq.CalibrationError, match="^at least one profile is required$"):
        nq.finish_calibration(nq.CalibrationPart(), "t", "b")


def test_parts_and_their_rows_pickle_to_equal_values(profiles):
    part = nq.add_profile(nq.CalibrationPart(), profiles[1])
    entry = next(key for key in part.keys if len(key.counts) > 1)
    for value in (part, nq.CalibrationPart(), entry, entry.counts[1]):
        assert pickle.loads(pickle.dumps(value)) == value
    assert entry.counts.to_pandas().columns.tolist() == ["cycles", "count"]


def blank_part():
    return nq.CalibrationPart.__new__(nq.CalibrationPart)


HEAD = b'{"format": "norq-calibration-part", "version": 1, "clock_hz": 5, "profile_count": 1, "keys": '


@pytest.mark.parametrize("state, message", [
    (b"", "1:1: the file is empty (expected a calibration part)"),
    (HEAD + b"[", "1:95: unexpected end of file (expected the rest of the document; is the file truncated?)"),
    (HEAD + b'[{"kernel": "k", "dimensions": {}, "counts": [[3, 0]]}]}', "1:140: keys[0].counts[0]: a count of 0 (expected at least 1)"),
    (HEAD + b'[{"kernel": "m", "dimensions": {}, "counts": [[3, 1]]}, {"kernel": "k", "dimensions": {}, "counts": [[3, 1]]}]}',
     "1:150: keys[1]: keys out of order or repeated (expected ascending kernel, then dimensions)"),
    (b'{"format": "norq-profile", "version": 1}', '1:12: format: expected "norq-calibration-part" (is this a calibration part?)'),
])
def test_a_bad_part_state_is_refused_where_it_goes_wrong(state, message):
    with pytest.raises(ValueError) as raised:
        blank_part().__setstate__(state)
    assert str(raised.value) == "CalibrationPart state:" + message


def test_a_corrupt_file_among_good_ones_is_named(tmp_path, files, run):
    bad = tmp_path / "bad.json.zst"
    bad.write_bytes(b"\x28\xb5\x2f\xfd not really zstd")
    paths = files[:2] + [str(bad)] + files[2:]
    for call in (lambda: nq.calibrate_files(paths, "t", "b", **run), lambda: nq.query_files(paths, **run)):
        with pytest.raises(nq.ProfileFormatError) as raised:
            call()
        # The worker's own exception, with the loader's message naming the file.
        assert type(raised.value) is nq.ProfileFormatError
        assert str(raised.value).startswith(str(bad) + ":")


@pytest.mark.parametrize("order, named", [
    ("aAb", ("a.json", 1_000_000_000, "b.json", 1_500_000_000)),
    ("baA", ("b.json", 1_500_000_000, "a.json", 1_000_000_000)),
    ("abA", ("a.json", 1_000_000_000, "b.json", 1_500_000_000)),
])
def test_a_clock_mismatch_names_the_first_file_and_the_first_that_differs(tmp_path, run, order, named):
    clocks = {"a": 1_000_000_000, "A": 1_000_000_000, "b": 1_500_000_000}
    names = {"a": "a.json", "A": "a2.json.zst", "b": "b.json"}
    for key in order:
        nq.save(nq.generate(tiles=2, steps=30, seed=len(names[key]), clock_hz=clocks[key]), str(tmp_path / names[key]))
    with pytest.raises(nq.CalibrationError) as raised:
        nq.calibrate_files([str(tmp_path / names[key]) for key in order], "t", "b", **run)
    first, first_clock, other, other_clock = named
    assert str(raised.value) == (f"profile clock frequencies differ ({tmp_path / first}: {first_clock} Hz, "
                                 f"{tmp_path / other}: {other_clock} Hz)")


def per_file_tables(paths, **keywords):
    frames = []
    for path in paths:
        frame = nq.query(nq.load(path.removeprefix("file://")), **keywords).to_pandas()
        frame.insert(0, "profile", path)
        frames.append(frame)
    return frames


@pytest.mark.parametrize("keywords", [
    {"group_by": "operation", "kind": "compute"},
    {"group_by": "metadata", "metadata_key": "shape", "limit": 3},
    {"kernel": "no such kernel"},
    # Windows: a time is read at each file's own clock.
    {"group_by": "kind", "epoch": 1, "from_offset": "5us", "to_offset": 60000},
])
def test_query_files_stacks_the_per_file_tables_in_path_order(files, run, keywords):
    result = nq.query_files(files, **run, **keywords)
    expected = per_file_tables(files, **keywords)
    assert list(result.profile) == [path for frame in expected for path in frame.profile]
    assert list(result.columns) == list(expected[0].columns)
    for path, frame in zip(files, expected):
        rows = result[result.profile == path].reset_index(drop=True)
        pd.testing.assert_frame_equal(rows.drop(columns="profile"), frame.drop(columns="profile"),
                                      check_categorical=False)
    # Texts stay categorical across the files.
    assert isinstance(result.profile.dtype, pd.CategoricalDtype)
    assert isinstance(result.name.dtype, pd.CategoricalDtype)


def test_query_files_takes_a_query_object_and_gives_columns_for_no_file(files, client):
    request = nq.Query(group_by=nq.GroupBy.Operation, sort_by=nq.SortBy.Name, metadata=[nq.MetadataFilter("shape")])
    assert pickle.loads(pickle.dumps(request)).metadata[0].name == "shape"
    by_keywords = nq.query_files(files, group_by="operation", sort_by="name", metadata=["shape"])
    pd.testing.assert_frame_equal(nq.query_files(files, request, client=client), by_keywords)
    empty = nq.query_files([], group_by="operation")
    assert list(empty.columns) == list(by_keywords.columns) and len(empty) == 0


@pytest.mark.parametrize("call, error, message", [
    (lambda f: nq.calibrate_files(f[0], "t", "b"), TypeError, "paths: expected a list of paths"),
    (lambda f: nq.calibrate_files([f[0], 3], "t", "b"), TypeError, "paths[1]: expected str or os.PathLike, got int"),
    (lambda f: nq.calibrate_files([f[0], f[1], f[0]], "t", "b"), ValueError, "is the file of paths[0] again"),
    (lambda f: nq.calibrate_files([], "t", "b"), nq.CalibrationError, "at least one profile is required"),
    (lambda f: nq.calibrate_files(f, "t", None), TypeError, "build_id: expected str, got NoneType"),
    (lambda f: nq.calibrate_files(f, "t", "b", jobs=0), ValueError, "jobs: 0 is out of range (expected 1 or more)"),
    (lambda f: nq.calibrate_files(f, "t", "b", client="tcp://x:8786"), TypeError,
     "client: expected a dask.distributed Client or None, got str"),
    (lambda f: nq.query_files(f, nq.Query(), group_by="kernel"), TypeError, "give a Query or the keywords"),
    (lambda f: nq.query_files(f, group_bye="kernel"), TypeError, "unknown query keyword 'group_bye'"),
    (lambda f: nq.query_files(f, group_by="kernal"), ValueError, "group_by: unknown GroupBy 'kernal'"),
    (lambda f: nq.query_files(f, from_offset="1.5s"), ValueError, "from_offset: expected an offset in cycles"),
])
def test_bad_arguments_are_named_before_any_file_is_read(files, call, error, message):
    with pytest.raises(error) as raised:
        call(files)
    assert message in str(raised.value)


def test_jobs_go_only_with_local_threads(files, client):
    with pytest.raises(ValueError, match="jobs: a Dask client runs on its cluster's workers"):
        nq.calibrate_files(files, "t", "b", client=client, jobs=2)


@pytest.mark.parametrize("module, call", [
    ("distributed", lambda f: nq.calibrate_files(f, "t", "b", client=object())),
    ("fsspec", lambda f: nq.query_files(f)),  # one of the files is a file:// URL
])
def test_a_missing_optional_package_names_the_extra(files, monkeypatch, module, call):
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError, match=r"pip install '\./python\[dask\]'"):
        call(files)
