"""Snapshots, pickles and copies: each gives back the same entries at the
same order, and each copy is independent of its original."""

import copy
import pickle

import pytest

from directory_index import BPTreeMap

TOP = 2**64 - 1
ENTRIES = {0: TOP, 1: 1, TOP: 0, 2**63: 5, **{k: k * 3 for k in range(10, 500)}}


@pytest.fixture(params=[1, 3, 64])
def full_map(request):
    return BPTreeMap(ENTRIES, order=request.param)


COPIES = [
    ("copy method", lambda m, tmp: m.copy()),
    ("copy.copy", lambda m, tmp: copy.copy(m)),
    ("copy.deepcopy", lambda m, tmp: copy.deepcopy(m)),
    ("pickle", lambda m, tmp: pickle.loads(pickle.dumps(m, protocol=pickle.HIGHEST_PROTOCOL))),
    ("pickle protocol 2", lambda m, tmp: pickle.loads(pickle.dumps(m, protocol=2))),
    ("snapshot", lambda m, tmp: (m.save(tmp / "s"), BPTreeMap.load(tmp / "s"))[1]),
    ("snapshot str path", lambda m, tmp: (m.save(str(tmp / "s")), BPTreeMap.load(str(tmp / "s")))[1]),
]


@pytest.mark.parametrize("name, make", COPIES, ids=[n for n, _ in COPIES])
def test_copies_hold_the_same_entries_and_are_independent(full_map, tmp_path, name, make):
    duplicate = make(full_map, tmp_path)
    assert type(duplicate) is BPTreeMap
    duplicate.verify()
    assert duplicate.order == full_map.order
    assert list(duplicate.items()) == sorted(ENTRIES.items())
    duplicate[7] = 7
    del duplicate[0]
    assert 7 not in full_map and 0 in full_map


class Sub(BPTreeMap):
    __slots__ = ()


def test_a_subclass_survives_pickling():
    restored = pickle.loads(pickle.dumps(Sub({1: 2}, order=2)))
    assert type(restored) is Sub and restored == {1: 2} and restored.order == 2


def test_load_at_another_order(full_map, tmp_path):
    full_map.save(tmp_path / "s")
    loaded = BPTreeMap.load(tmp_path / "s", order=2)
    loaded.verify()
    assert loaded.order == 2 and loaded == ENTRIES


@pytest.mark.parametrize("damage", [
    lambda data: data[:-1],
    lambda data: data[:10],
    lambda data: b"",
    lambda data: data[:40] + bytes([data[40] ^ 1]) + data[41:],
    lambda data: data + b"x",
], ids=["last byte cut", "header cut", "empty", "bit flipped", "bytes after"])
def test_a_damaged_snapshot_raises_os_error(full_map, tmp_path, damage):
    path = tmp_path / "s"
    full_map.save(path)
    path.write_bytes(damage(path.read_bytes()))
    with pytest.raises(OSError, match=str(path)):
        BPTreeMap.load(path)


def test_load_of_a_missing_file_and_save_into_a_missing_directory(tmp_path):
    with pytest.raises(OSError):
        BPTreeMap.load(tmp_path / "absent")
    with pytest.raises(OSError):
        BPTreeMap({1: 1}).save(tmp_path / "absent" / "s")


def test_an_empty_map_round_trips(tmp_path):
    BPTreeMap(order=5).save(tmp_path / "s")
    loaded = BPTreeMap.load(tmp_path / "s")
    assert len(loaded) == 0 and loaded.order == 5
    assert len(pickle.loads(pickle.dumps(BPTreeMap()))) == 0
