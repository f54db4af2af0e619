"""Iterators and views: a change of the key set during a walk raises
RuntimeError at the walk's next step and never steps the stale cursor;
replacing a stored key's value keeps the walk going, and it reads the new
value."""

import pytest

from directory_index import BPTreeMap

WALKS = [
    ("iter", lambda m: iter(m)),
    ("reversed", lambda m: reversed(m)),
    ("keys", lambda m: iter(m.keys())),
    ("values", lambda m: iter(m.values())),
    ("items", lambda m: iter(m.items())),
    ("reversed items", lambda m: reversed(m.items())),
    ("irange", lambda m: m.irange(10, 90)),
    ("irange reverse", lambda m: m.irange(10, 90, reverse=True)),
]
CHANGES = [
    ("insert", lambda m: m.__setitem__(1000, 1)),
    ("delete", lambda m: m.__delitem__(50)),
    ("delete and insert back", lambda m: (m.__delitem__(50), m.__setitem__(50, 50))),
    ("clear", lambda m: m.clear()),
    ("popitem", lambda m: m.popitem()),
    ("update_many", lambda m: m.update_many([1001], [1])),
    ("delete_many", lambda m: m.delete_many([50])),
    ("update", lambda m: m.update({1002: 1})),
]


@pytest.fixture
def grown_map():
    # Order 1: many leaves, so that deletions merge and free them.
    return BPTreeMap({k: k for k in range(0, 100, 2)}, order=1)


@pytest.mark.parametrize("change_name, change", CHANGES, ids=[n for n, _ in CHANGES])
@pytest.mark.parametrize("walk_name, walk", WALKS, ids=[n for n, _ in WALKS])
def test_a_change_of_size_stops_the_walk(grown_map, walk_name, walk, change_name, change):
    iterator = walk(grown_map)
    next(iterator)
    change(grown_map)
    for _ in range(2):  # and on every later step
        with pytest.raises(RuntimeError, match="changed size during iteration"):
            next(iterator)
    grown_map.verify()


@pytest.mark.parametrize("walk_name, walk", WALKS, ids=[n for n, _ in WALKS])
def test_a_change_that_fails_keeps_the_walk(grown_map, walk_name, walk):
    iterator = walk(grown_map)
    first = next(iterator)
    with pytest.raises(KeyError):
        del grown_map[1]  # not stored: nothing changes
    assert grown_map.delete_many([1, 3]) == 0
    rest = list(iterator)
    assert [first] + rest == list(walk(grown_map))


def test_replacing_values_during_a_walk_reads_the_new_values(grown_map):
    seen = []
    for key, value in grown_map.items():
        seen.append((key, value))
        # Replace the key just read and one the walk has not reached.
        grown_map[key] = value + 1
        if key + 10 in grown_map:
            grown_map[key + 10] = 7
    assert [k for k, _ in seen] == list(range(0, 100, 2))
    # Keys 10 and up were replaced by 7 before the walk reached them.
    assert seen[:5] == [(k, k) for k in range(0, 10, 2)]
    assert all(v == 7 for _, v in seen[5:])
    grown_map.verify()


def test_setting_every_value_during_a_walk_through_update_many(grown_map):
    keys = list(grown_map)
    walked = []
    for key in grown_map:
        grown_map.update_many(keys, [1] * len(keys))
        walked.append(key)
    assert walked == keys
    assert set(grown_map.values()) == {1}


def test_an_iterator_keeps_its_map_alive():
    iterator = iter(BPTreeMap({1: 2, 3: 4}).items())
    assert list(iterator) == [(1, 2), (3, 4)]
    assert list(iterator) == []


def test_an_exhausted_walk_stays_exhausted_after_a_change(grown_map):
    iterator = grown_map.irange(90, None)
    assert list(iterator) == [90, 92, 94, 96, 98]
    grown_map[200] = 1
    assert list(iterator) == []


def test_views_support_len_in_reversed():
    m = BPTreeMap({5: 50, 1: 10, 3: 30}, order=1)
    keys, values, items = m.keys(), m.values(), m.items()
    assert (len(keys), len(values), len(items)) == (3, 3, 3)
    assert 3 in keys and 4 not in keys
    assert 30 in values and 31 not in values
    assert (3, 30) in items and (3, 31) not in items and (4, 30) not in items
    assert list(reversed(keys)) == [5, 3, 1]
    assert list(reversed(values)) == [50, 30, 10]
    assert list(reversed(items)) == [(5, 50), (3, 30), (1, 10)]
    m[7] = 70  # views are live
    assert list(keys) == [1, 3, 5, 7]
    assert keys & {1, 7, 8} == {1, 7}


def test_a_change_of_nothing_on_an_empty_map_keeps_its_walks():
    # Storing no pairs and clearing an empty map change no key, as for dict:
    # a walk begun before ends as an empty walk, not with RuntimeError.
    m = BPTreeMap(order=1)
    walks = [walk(m) for _, walk in WALKS]
    m.update_many([], [])
    m.update({})
    m.update(BPTreeMap())
    m.clear()
    for iterator in walks:
        assert list(iterator) == []
    m.verify()
    m[5] = 50
    assert list(m.items()) == [(5, 50)]
