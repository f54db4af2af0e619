"""Two threads on one map never race: each call waits for the map's lock
(with the GIL released while it waits), and the batch calls, which work
without the GIL, see no other call's half-done change."""

import threading

import numpy as np

from directory_index import BPTreeMap


def run_all(*functions):
    errors = []

    def guarded(function):
        try:
            function()
        except BaseException as error:  # handed to the main thread
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(f,)) for f in functions]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors


def test_batch_writers_and_single_key_writers_on_one_map():
    m = BPTreeMap(order=2)
    rounds, width = 20, 2000
    evens = np.arange(0, 2 * width, 2, dtype=np.uint64)

    def batch_writer():
        for r in range(rounds):
            m.update_many(evens, np.full(width, r, dtype=np.uint64))
            assert m.delete_many(evens[: width // 2]) == width // 2

    def key_writer():
        for r in range(rounds * 50):
            key = 2 * r + 1
            m[key] = key
            assert m[key] == key
            del m[key]

    def reader():
        for _ in range(rounds):
            values, found = m.get_many(evens)
            # Each batch call is whole: either half of the evens or all.
            assert found.sum() in (0, width // 2, width)
            assert len(m) >= 0

    run_all(batch_writer, key_writer, reader)
    m.verify()
    assert m.to_arrays()[0].tolist() == evens[width // 2:].tolist()
    assert set(m.values()) == {rounds - 1}


def test_iterating_while_another_thread_changes_the_map():
    m = BPTreeMap({k: k for k in range(5000)}, order=1)
    outcomes = []

    def walker():
        for _ in range(20):
            try:
                outcomes.append(sum(1 for _ in m.items()))
            except RuntimeError:
                outcomes.append("changed")

    def changer():
        for k in range(5000, 5200):
            m.update_many([k], [k])

    run_all(walker, changer)
    m.verify()
    assert len(m) == 5200
    assert all(o == "changed" or 5000 <= o <= 5200 for o in outcomes)
