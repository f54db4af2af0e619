"""An ordered mapping from 64-bit unsigned ints to 64-bit unsigned ints, kept
in the directory_index B+ tree, with batch calls on numpy arrays.

    >>> from directory_index import BPTreeMap
    >>> m = BPTreeMap({3: 30, 1: 10}, order=2)
    >>> m[2] = 20
    >>> list(m.items()), m.peekitem(0), list(m.irange(2, 3))
    ([(1, 10), (2, 20), (3, 30)], (1, 10), [2, 3])

docs/python.md describes every call and its cost.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from collections.abc import ItemsView, KeysView, MutableMapping, ValuesView
from typing import Any, Iterable, Iterator, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _core
from ._core import MAX_ORDER, RECOMMENDED_ORDER, __version__

__all__ = ["BPTreeMap", "Step", "MAX_ORDER", "RECOMMENDED_ORDER", "__version__"]

_KEYS, _VALUES, _ITEMS = 0, 1, 2
_MAX_KEY = 2**64 - 1

# A notebook draws a tree of at most this many nodes; a larger one shows its
# repr instead, since a layout of thousands of nodes takes seconds and is too
# dense to read.
SVG_NODE_LIMIT = 200
# dot gets this long to lay out a picture.
_DOT_TIMEOUT_SECONDS = 20


class Step(NamedTuple):
    """One part of an operation, as the explorer words it."""

    event: str  # "descend", "place", "leaf-split", "found", ...
    caption: str  # the reason, in the tree's own numbers
    answer: str  # a find's or range's answer; "" otherwise
    visited: int  # nodes that a find or range visited so far


class _KeysView(KeysView):
    __slots__ = ()

    def __iter__(self) -> Iterator[int]:
        return iter(self._mapping)

    def __reversed__(self) -> Iterator[int]:
        return reversed(self._mapping)


class _ValuesView(ValuesView):
    __slots__ = ()

    def __iter__(self) -> Iterator[int]:
        return self._mapping._iter(_VALUES, False, 0, _MAX_KEY)

    def __reversed__(self) -> Iterator[int]:
        return self._mapping._iter(_VALUES, True, 0, _MAX_KEY)


class _ItemsView(ItemsView):
    __slots__ = ()

    def __iter__(self) -> Iterator[Tuple[int, int]]:
        return self._mapping._iter(_ITEMS, False, 0, _MAX_KEY)

    def __reversed__(self) -> Iterator[Tuple[int, int]]:
        return self._mapping._iter(_ITEMS, True, 0, _MAX_KEY)


_NUMBER = re.compile(r"0[xX][0-9a-fA-F]+|[0-9]+")
_STEP_WORDS = {"insert": 2, "set": 3, "delete": 2, "find": 2, "range": 3}


def _step_number(word: str) -> int:
    if not _NUMBER.fullmatch(word):
        raise ValueError(f"'{word}' is not a number (decimal or 0x hexadecimal)")
    number = int(word, 0) if word[:2].lower() == "0x" else int(word)
    if number > _MAX_KEY:
        raise ValueError(f"'{word}' does not fit 64 bits")
    return number


class BPTreeMap(_core._BPTreeMapBase, MutableMapping):
    """A sorted mutable mapping of ints in 0 ... 2**64 - 1 to ints in the same
    range, kept as a B+ tree of the given order (nodes of order to 2 * order
    keys).

    items is a mapping or an iterable of (key, value) pairs; pairs whose keys
    strictly ascend are stored by the bulk load, in one pass.
    """

    __slots__ = ()

    def __init__(
        self,
        items: Union[None, "BPTreeMap", Any, Iterable[Tuple[int, int]]] = None,
        /,
        *,
        order: int = RECOMMENDED_ORDER,
    ) -> None:
        self._reset(order)
        if items is not None:
            self.update(items)

    # ---- Views ------------------------------------------------------------

    def keys(self) -> KeysView:
        return _KeysView(self)

    def values(self) -> ValuesView:
        return _ValuesView(self)

    def items(self) -> ItemsView:
        return _ItemsView(self)

    def __repr__(self) -> str:
        entries = ", ".join(f"{k}: {v}" for k, v in self.items())
        return f"{type(self).__name__}({{{entries}}}, order={self.order})"

    # ---- Copies, pickles and snapshots -------------------------------------

    def copy(self) -> "BPTreeMap":
        """A new map of the same order and entries, built by the bulk load."""
        new = type(self).__new__(type(self))
        keys, values = self.to_arrays()
        new._bulk_replace(keys, values, self.order)
        return new

    __copy__ = copy

    def __deepcopy__(self, memo: dict) -> "BPTreeMap":
        return self.copy()

    def __reduce__(self):
        keys, values = self.to_arrays()
        return (
            _rebuild,
            (type(self), self.order, keys.astype("<u8").tobytes(),
             values.astype("<u8").tobytes()),
        )

    @classmethod
    def load(cls, path: Union[str, bytes, os.PathLike], order: int = 0) -> "BPTreeMap":
        """The map saved at path by save, at the order it was saved with, or
        at order when that is not 0. Raises OSError naming the fault when the
        file cannot be used (missing, damaged, not a snapshot)."""
        new = cls.__new__(cls)
        new._load(os.fsdecode(path), order)
        return new

    def save(self, path: Union[str, bytes, os.PathLike]) -> None:
        """Writes the map to path as a snapshot file, atomically: path holds
        either its old contents or the whole snapshot. Raises OSError."""
        _core._BPTreeMapBase.save(self, os.fsdecode(path))

    # ---- Notebooks ----------------------------------------------------------

    def _repr_svg_(self) -> Optional[str]:
        """The tree drawn by Graphviz's dot, when it is installed and the tree
        has at most SVG_NODE_LIMIT nodes; else None, and the notebook shows
        the repr."""
        if self.stats()["nodes"] > SVG_NODE_LIMIT:
            return None
        dot = shutil.which("dot")
        if dot is None:
            return None
        try:
            result = subprocess.run(
                [dot, "-Tsvg"],
                input=self.to_dot().encode(),
                capture_output=True,
                timeout=_DOT_TIMEOUT_SECONDS,
                check=False,
            )
        except (OSError, subprocess.TimeoutExpired):
            return None
        if result.returncode != 0:
            return None
        return result.stdout.decode()

    def steps(self, command: str) -> Iterator[Step]:
        """Runs one operation, written as the explorer's command, and yields
        each part that the index reports while it runs, with its caption:
        "insert KEY" (the value is the key), "set KEY VALUE", "delete KEY",
        "find KEY", "range LOW HIGH". The operation changes the map as its
        ordinary call would, at this call, whether or not the parts are read.
        """
        words = command.split()
        if not words or _STEP_WORDS.get(words[0]) != len(words):
            raise ValueError(
                f"'{command}' is not one of: insert KEY, set KEY VALUE, "
                "delete KEY, find KEY, range LOW HIGH")
        numbers = [_step_number(word) for word in words[1:]]
        second = numbers[1] if len(numbers) > 1 else None
        # Run now, not at the first next(): the call changes the map whether
        # or not its parts are read.
        return iter([Step(*part) for part in self._steps(words[0], numbers[0], second)])


def _rebuild(cls, order: int, keys: bytes, values: bytes) -> BPTreeMap:
    new = cls.__new__(cls)
    new._bulk_replace(np.frombuffer(keys, "<u8").astype(np.uint64),
                      np.frombuffer(values, "<u8").astype(np.uint64), order)
    return new
