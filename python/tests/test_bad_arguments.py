"""Nothing wraps: a key or value that is not an int in 0 ... 2**64 - 1 is
refused at every entry point, with TypeError for the wrong kind of object
and OverflowError for an int out of range, and the map is left as it was."""

import operator

import numpy as np
import pytest

from directory_index import MAX_ORDER, BPTreeMap


class Index:
    """An object that is an int only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


BAD_SCALARS = [
    (1.0, TypeError),
    (float("nan"), TypeError),
    ("1", TypeError),
    (b"1", TypeError),
    (None, TypeError),
    (True, TypeError),
    (False, TypeError),
    (np.float64(1), TypeError),
    (np.bool_(True), TypeError),
    (1 + 0j, TypeError),
    ((1,), TypeError),
    (-1, OverflowError),
    (2**64, OverflowError),
    (-(2**64), OverflowError),
    (np.int64(-1), OverflowError),
    (Index(-1), OverflowError),
    (Index(2**64), OverflowError),
]
GOOD_SCALARS = [0, 2**64 - 1, 2**63, np.uint64(2**64 - 1), np.int8(5), Index(7)]

# Every call that takes one key: (name, call).
KEY_CALLS = [
    ("getitem", lambda m, k: m[k]),
    ("setitem key", lambda m, k: m.__setitem__(k, 1)),
    ("setitem value", lambda m, v: m.__setitem__(1, v)),
    ("delitem", lambda m, k: m.__delitem__(k)),
    ("contains", lambda m, k: k in m),
    ("get", lambda m, k: m.get(k)),
    ("pop", lambda m, k: m.pop(k, None)),
    ("setdefault key", lambda m, k: m.setdefault(k, 1)),
    ("floor", lambda m, k: m.floor(k)),
    ("ceiling", lambda m, k: m.ceiling(k)),
    ("irange minimum", lambda m, k: list(m.irange(k, None))),
    ("irange maximum", lambda m, k: list(m.irange(None, k))),
    ("update pair key", lambda m, k: m.update([(k, 1)])),
    ("update pair value", lambda m, v: m.update([(1, v)])),
    ("update mapping", lambda m, k: m.update({k: 1})),
    ("constructor", lambda m, k: BPTreeMap([(k, 1)])),
    ("get_many list", lambda m, k: m.get_many([k])),
    ("update_many list key", lambda m, k: m.update_many([k], [1])),
    ("update_many list value", lambda m, v: m.update_many([1], [v])),
    ("delete_many list", lambda m, k: m.delete_many([k])),
]


@pytest.fixture
def small_map():
    return BPTreeMap({1: 10, 2: 20, 3: 30}, order=1)


@pytest.mark.parametrize("bad, error", BAD_SCALARS, ids=repr)
@pytest.mark.parametrize("name, call", KEY_CALLS, ids=[n for n, _ in KEY_CALLS])
def test_bad_scalars_are_refused_and_change_nothing(small_map, name, call, bad, error):
    if bad is None and name.startswith("irange"):
        pytest.skip("None is irange's open bound")
    with pytest.raises(error):
        call(small_map, bad)
    small_map.verify()
    assert dict(small_map.items()) == {1: 10, 2: 20, 3: 30}


@pytest.mark.parametrize("good", GOOD_SCALARS, ids=repr)
def test_good_scalars_are_keys_and_values(good):
    m = BPTreeMap()
    m[good] = good
    assert m[operator.index(good)] == operator.index(good)
    assert good in m
    assert m.get_many([good])[1].tolist() == [True]


BAD_ARRAYS = [
    (np.array([-1, 2], dtype=np.int64), OverflowError),
    (np.array([3, -128], dtype=np.int8), OverflowError),
    (np.array([1.0, 2.0]), TypeError),
    (np.array([1.0], dtype=np.float32), TypeError),
    (np.array([True]), TypeError),
    (np.array([1], dtype=object), TypeError),
    (np.array([1 + 0j]), TypeError),
    (np.array(["1"]), TypeError),
    (np.array([[1, 2]], dtype=np.uint64), ValueError),
    (np.array(5, dtype=np.uint64), ValueError),
    ([1, -1], OverflowError),
    ([1, 2**64], OverflowError),
    ([1.5], TypeError),
    (5, TypeError),
]
GOOD_ARRAYS = [
    np.array([1, 2**64 - 1], dtype=np.uint64),
    np.array([1, 2], dtype=np.uint8),
    np.array([1, 2**62], dtype=np.int64),
    np.array([0, 7], dtype=np.int16),
    np.array([1, 2], dtype=">u8"),
    np.arange(10, dtype=np.uint64)[::3],
    [5, np.uint64(9)],
    range(3),
]

ARRAY_CALLS = [
    ("get_many", lambda m, a: m.get_many(a)),
    ("update_many keys", lambda m, a: m.update_many(a, np.zeros(np.size(a), np.uint64))),
    ("update_many values", lambda m, a: m.update_many(np.arange(np.size(a), dtype=np.uint64), a)),
    ("delete_many", lambda m, a: m.delete_many(a)),
]


@pytest.mark.parametrize("bad, error", BAD_ARRAYS, ids=repr)
@pytest.mark.parametrize("name, call", ARRAY_CALLS, ids=[n for n, _ in ARRAY_CALLS])
def test_bad_arrays_are_refused_and_change_nothing(small_map, name, call, bad, error):
    with pytest.raises(error):
        call(small_map, bad)
    small_map.verify()
    assert dict(small_map.items()) == {1: 10, 2: 20, 3: 30}


@pytest.mark.parametrize("good", GOOD_ARRAYS, ids=repr)
def test_good_arrays_convert_exactly(good):
    expected = [int(x) for x in good]
    m = BPTreeMap()
    m.update_many(good, good)
    assert m.to_arrays()[0].tolist() == sorted(set(expected))
    values, found = m.get_many(good)
    assert values.tolist() == expected and found.all()
    assert m.delete_many(good) == len(set(expected))


def test_update_many_needs_as_many_values_as_keys(small_map):
    with pytest.raises(ValueError):
        small_map.update_many([4, 5], [1])
    assert len(small_map) == 3


@pytest.mark.parametrize("pairs", [[(1,)], [(1, 2, 3)], [5], ["ab"]], ids=repr)
def test_update_refuses_what_is_not_a_pair(small_map, pairs):
    with pytest.raises(TypeError):
        small_map.update(pairs)
    assert len(small_map) == 3


@pytest.mark.parametrize("order", [0, -1, MAX_ORDER + 1, 2**40, 2**70, -2**70])
def test_a_bad_order_raises_value_error(order):
    with pytest.raises(ValueError):
        BPTreeMap(order=order)


@pytest.mark.parametrize("order", [1.5, "2", None])
def test_an_order_that_is_not_an_int_raises_type_error(order):
    with pytest.raises(TypeError):
        BPTreeMap(order=order)


def test_load_refuses_a_bad_order(tmp_path):
    path = tmp_path / "map.snapshot"
    BPTreeMap({1: 1}).save(path)
    with pytest.raises(ValueError):
        BPTreeMap.load(path, order=MAX_ORDER + 1)
    with pytest.raises(ValueError):
        BPTreeMap.load(path, order=2**70)


@pytest.mark.parametrize("index", [3, -4, 2**70])
def test_peekitem_and_popitem_out_of_range(small_map, index):
    for call in (small_map.peekitem, small_map.popitem):
        with pytest.raises((IndexError, OverflowError)):
            call(index)
    assert len(small_map) == 3


def test_popitem_of_an_empty_map_raises_key_error():
    with pytest.raises(KeyError):
        BPTreeMap().popitem()


@pytest.mark.parametrize("call, error", [
    (lambda m: m.irange(1, 2, (True, True), False, 5), TypeError),
    (lambda m: m.irange(1, minimum=2), TypeError),
    (lambda m: m.irange(low=1), TypeError),
    (lambda m: m.irange(1, 2, inclusive=True), TypeError),
    (lambda m: m.irange(1, 2, inclusive=(True,)), TypeError),
    (lambda m: m.irange(1, 2, inclusive=(True, True, True)), TypeError),
], ids=["five arguments", "minimum twice", "unknown keyword", "inclusive not a pair",
        "inclusive of one", "inclusive of three"])
def test_irange_refuses_bad_arguments(small_map, call, error):
    with pytest.raises(error):
        call(small_map)


def test_irange_reads_inclusive_safely_while_a_bound_changes_its_list(small_map):
    # The low bound's truth empties the list that holds both bounds: the
    # high bound is still read as it was given, never from the freed list.
    class Emptying:
        def __init__(self, bounds):
            self.bounds = bounds

        def __bool__(self):
            self.bounds.clear()
            return False

    bounds = []
    bounds.extend([Emptying(bounds), False])
    assert list(small_map.irange(0, 2, inclusive=bounds)) == [1]
    assert bounds == []


def test_irange_takes_keywords_in_any_order(small_map):
    assert list(small_map.irange(reverse=True, maximum=2, inclusive=(False, False),
                                 minimum=0)) == [1]
