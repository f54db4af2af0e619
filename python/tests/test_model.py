"""The map against a dict and a SortedDict over every call, at orders 1 to 4
and the default, with keys near 0 and near 2**64 so that both ends of the
key range and every shape of small tree are reached; verify() after every
step."""

import numpy as np
import pytest
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule
from sortedcontainers import SortedDict

from directory_index import RECOMMENDED_ORDER, BPTreeMap

TOP = 2**64 - 1
keys = st.one_of(st.integers(0, 24), st.integers(TOP - 24, TOP))
values = st.one_of(st.integers(0, 3), st.integers(TOP - 3, TOP))
key_lists = st.lists(keys, max_size=30)


class MapModel(RuleBasedStateMachine):
    order = RECOMMENDED_ORDER

    def __init__(self):
        super().__init__()
        self.map = BPTreeMap(order=self.order)
        self.dict = {}
        self.sorted = SortedDict()

    def store(self, key, value):
        self.dict[key] = value
        self.sorted[key] = value

    def forget(self, key):
        del self.dict[key]
        del self.sorted[key]

    @rule(key=keys, value=values)
    def set_item(self, key, value):
        self.map[key] = value
        self.store(key, value)

    @rule(key=keys)
    def get_item(self, key):
        if key in self.dict:
            assert self.map[key] == self.dict[key]
        else:
            with pytest.raises(KeyError):
                self.map[key]

    @rule(key=keys)
    def del_item(self, key):
        if key in self.dict:
            del self.map[key]
            self.forget(key)
        else:
            with pytest.raises(KeyError):
                del self.map[key]

    @rule(key=keys)
    def contains_and_get(self, key):
        assert (key in self.map) == (key in self.dict)
        assert self.map.get(key) == self.dict.get(key)
        assert self.map.get(key, "absent") == self.dict.get(key, "absent")

    @rule(key=keys, value=values)
    def setdefault(self, key, value):
        assert self.map.setdefault(key, value) == self.sorted.setdefault(key, value)
        self.dict.setdefault(key, value)

    @rule(key=keys)
    def pop(self, key):
        expected = self.dict.pop(key, None)
        self.sorted.pop(key, None)
        assert self.map.pop(key, None) == expected

    @rule(index=st.sampled_from([0, -1, 1, -2]))
    def popitem_and_peekitem(self, index):
        if len(self.sorted) <= max(index, -index - 1):
            with pytest.raises((IndexError, KeyError)):
                self.map.peekitem(index)
            return
        assert self.map.peekitem(index) == self.sorted.peekitem(index)
        item = self.map.popitem(index)
        assert item == self.sorted.popitem(index)
        del self.dict[item[0]]

    @rule(pairs=st.lists(st.tuples(keys, values), max_size=20))
    def update(self, pairs):
        self.map.update(pairs)
        for key, value in pairs:
            self.store(key, value)

    @rule(pairs=st.dictionaries(keys, values, max_size=20))
    def update_sorted(self, pairs):
        # Ascending pairs into an empty map take the bulk load.
        if self.dict:
            self.map.clear()
            self.dict.clear()
            self.sorted.clear()
        items = sorted(pairs.items())
        self.map.update(items)
        for key, value in items:
            self.store(key, value)

    @rule(batch=key_lists)
    def get_many(self, batch):
        found_values, found = self.map.get_many(np.array(batch, dtype=np.uint64))
        assert found.tolist() == [key in self.dict for key in batch]
        assert [int(v) for v, f in zip(found_values, found) if f] == [
            self.dict[key] for key in batch if key in self.dict]

    @rule(batch=key_lists, data=st.data())
    def update_many(self, batch, data):
        batch_values = data.draw(st.lists(values, min_size=len(batch), max_size=len(batch)))
        self.map.update_many(np.array(batch, dtype=np.uint64),
                             np.array(batch_values, dtype=np.uint64))
        for key, value in zip(batch, batch_values):
            self.store(key, value)

    @rule(batch=key_lists)
    def delete_many(self, batch):
        present = {key for key in batch if key in self.dict}
        assert self.map.delete_many(batch) == len(present)
        for key in present:
            self.forget(key)

    @rule(low=st.none() | keys, high=st.none() | keys,
          inclusive=st.tuples(st.booleans(), st.booleans()), reverse=st.booleans())
    def irange(self, low, high, inclusive, reverse):
        assert list(self.map.irange(low, high, inclusive, reverse)) == list(
            self.sorted.irange(low, high, inclusive, reverse))

    @rule(key=keys)
    def floor_and_ceiling(self, key):
        below = list(self.sorted.irange(maximum=key, reverse=True))[:1]
        above = list(self.sorted.irange(minimum=key))[:1]
        assert self.map.floor(key) == (tuple((k, self.sorted[k]) for k in below) or (None,))[0]
        assert self.map.ceiling(key) == (tuple((k, self.sorted[k]) for k in above) or (None,))[0]

    @rule()
    def views(self):
        assert list(self.map) == list(self.sorted)
        assert list(self.map.keys()) == list(self.sorted.keys())
        assert list(self.map.values()) == list(self.sorted.values())
        assert list(self.map.items()) == list(self.sorted.items())
        assert list(reversed(self.map)) == list(reversed(self.sorted))
        assert list(reversed(self.map.keys())) == list(reversed(self.sorted.keys()))
        assert list(reversed(self.map.values())) == list(reversed(self.sorted.values()))
        assert list(reversed(self.map.items())) == list(reversed(self.sorted.items()))
        assert len(self.map.keys()) == len(self.map.values()) == len(self.map.items()) == len(self.dict)

    @rule()
    def arrays(self):
        array_keys, array_values = self.map.to_arrays()
        assert array_keys.dtype == array_values.dtype == np.uint64
        assert array_keys.tolist() == list(self.sorted.keys())
        assert array_values.tolist() == list(self.sorted.values())

    @rule()
    def equality(self):
        assert self.map == self.dict
        assert self.map.copy() == self.dict

    @rule(key=keys, value=values, kind=st.sampled_from(["set", "delete", "find"]))
    def steps(self, key, value, kind):
        command = f"set {key} {value}" if kind == "set" else f"{kind} {key}"
        parts = list(self.map.steps(command))
        assert parts and parts[0].event == "descend"
        if kind == "set":
            self.store(key, value)
        elif kind == "delete" and key in self.dict:
            self.forget(key)
        elif kind == "find":
            expected = f"{key}: {self.dict[key]}" if key in self.dict else f"{key}: not stored"
            assert parts[-1].answer == f"find {expected}"

    @rule()
    def rebuilt(self):
        # The constructor from another map and from sorted pairs.
        assert BPTreeMap(self.map, order=self.order) == self.dict
        assert BPTreeMap(sorted(self.dict.items()), order=self.order) == self.dict

    @precondition(lambda self: len(self.dict) > 40)
    @rule()
    def clear(self):
        self.map.clear()
        self.dict.clear()
        self.sorted.clear()

    @invariant()
    def verified(self):
        self.map.verify()
        assert len(self.map) == len(self.dict)
        assert self.map.order == self.order


def machine(order):
    name = f"TestModelOrder{order}"
    return type(name, (MapModel,), {"order": order}).TestCase


TestModelOrder1 = machine(1)
TestModelOrder2 = machine(2)
TestModelOrder3 = machine(3)
TestModelOrder4 = machine(4)
TestModelDefaultOrder = machine(RECOMMENDED_ORDER)
