"""Calibrates generated profile files in memory, on local threads and on a two-worker Dask cluster,
and prints the wall times and the sizes of what a Dask calibration moves:
python python/bench/bench_many_profiles.py [--files 6] [--tiles 300] [--steps 2000]

The files are written to a temporary folder (--folder, default under /tmp) and deleted at the end.
Each time is the best of --repeat runs; peak memory is that of the process that loads the profiles.
"""

import argparse
import logging
import multiprocessing
import os
import pickle
import resource
import shutil
import tempfile
import time

import norq_profile as nq


def timed(label, function, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    print(f"{label:<58} {best:8.2f} s")
    return result


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def write(path, tiles, steps, seed):
    nq.save(nq.generate(tiles, steps, seed=seed), path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=6)
    parser.add_argument("--tiles", type=int, default=300)
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--folder", default=None)
    arguments = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="norq-many-", dir=arguments.folder)
    try:
        paths = [os.path.join(folder, f"run{seed}.json.zst") for seed in range(1, arguments.files + 1)]
        # Written by another process, so that this one's peak memory is that of the calibrations alone.
        with multiprocessing.get_context("spawn").Pool(1) as pool:
            pool.starmap(write, [(path, arguments.tiles, arguments.steps, seed) for seed, path in enumerate(paths, 1)])
        stored = sum(os.path.getsize(path) for path in paths)
        print(f"{arguments.files} files of {arguments.tiles} tiles x {arguments.steps} samples, "
              f"{stored / arguments.files / 2**20:.1f} MiB each as .json.zst")

        # Peak memory only grows: the calibration that needs least goes first.
        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                          silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
            on_cluster = timed("calibrate_files, Dask, 2 workers of 1 thread", lambda: nq.calibrate_files(
                paths, "t", "b", client=client), arguments.repeat)
        print(f"{'  peak memory of the client process':<58} {peak_mib():8.0f} MiB")
        on_threads = timed("calibrate_files, 2 local threads",
                           lambda: nq.calibrate_files(paths, "t", "b", jobs=2), arguments.repeat)
        print(f"{'  peak memory with 2 threads':<58} {peak_mib():8.0f} MiB")

        profiles = timed("load every file (one thread)", lambda: [nq.load(path) for path in paths], 1)
        in_memory = timed("calibrate_profiles of the loaded profiles",
                          lambda: nq.calibrate_profiles(profiles, "t", "b"), arguments.repeat)
        print(f"{'  peak memory with every profile loaded':<58} {peak_mib():8.0f} MiB")
        assert on_cluster == on_threads == in_memory

        parts = [nq.add_profile(nq.CalibrationPart(), profile) for profile in profiles]
        merged = parts[0]
        for part in parts[1:]:
            merged = nq.merge_parts(merged, part)
        sizes = [len(pickle.dumps(part)) for part in parts]
        print(f"pickled part of one profile: {min(sizes) / 1024:.0f} to {max(sizes) / 1024:.0f} KiB; "
              f"of all {len(parts)} merged: {len(pickle.dumps(merged)) / 1024:.0f} KiB")
        # The pairwise tree moves each per-file part once into a merge, then each merged part once more.
        moved, level = 0, parts
        while len(level) > 1:
            moved += sum(len(pickle.dumps(part)) for part in level[: len(level) // 2 * 2])
            level = [nq.merge_parts(a, b) for a, b in zip(level[0::2], level[1::2])] + level[len(level) // 2 * 2:]
        moved += len(pickle.dumps(level[0]))
        print(f"at most {moved / 2**20:.2f} MiB of parts cross between processes over the whole calibration, "
              f"against {stored / 2**20:.0f} MiB of files")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
