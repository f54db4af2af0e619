"""The package as a whole: its version, its types and stubs, and its
pictures for notebooks."""

import re
import shutil
from collections.abc import MutableMapping
from importlib import resources
from pathlib import Path

import pytest

import directory_index
from directory_index import BPTreeMap

ROOT = Path(__file__).resolve().parents[2]


def test_version_is_the_projects():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    version = re.search(r"project\(directory_index VERSION (\S+)", cmake).group(1)
    assert directory_index.__version__ == version


def test_the_map_is_a_mutable_mapping_with_stubs():
    assert isinstance(BPTreeMap(), MutableMapping)
    assert issubclass(BPTreeMap, MutableMapping)
    files = resources.files("directory_index")
    assert files.joinpath("py.typed").is_file()
    assert files.joinpath("_core.pyi").is_file()


def test_maps_compare_with_any_mapping_and_are_not_hashable():
    assert BPTreeMap({1: 2}) == {1: 2}
    assert BPTreeMap({1: 2}, order=1) == BPTreeMap({1: 2}, order=9)
    assert BPTreeMap({1: 2}) != {1: 3}
    with pytest.raises(TypeError):
        hash(BPTreeMap())


def test_repr_names_entries_and_order():
    assert repr(BPTreeMap({2: 20, 1: 10}, order=3)) == "BPTreeMap({1: 10, 2: 20}, order=3)"


def test_stats_count_the_tree():
    stats = BPTreeMap({k: k for k in range(100)}, order=2).stats()
    assert stats["entries"] == 100
    assert stats["nodes"] == stats["leaves"] + stats["inner_nodes"]
    assert stats["height"] >= 3 and stats["heap_bytes"] > 0


def test_to_dot_is_one_digraph():
    dot = BPTreeMap({k: k for k in range(10)}, order=1).to_dot()
    assert dot.startswith("digraph") and dot.rstrip().endswith("}")


@pytest.mark.skipif(shutil.which("dot") is None, reason="needs Graphviz's dot")
def test_notebooks_draw_small_trees_and_not_large_ones(monkeypatch):
    # dot is not built for the sanitizers that the test run may preload.
    monkeypatch.delenv("LD_PRELOAD", raising=False)
    svg = BPTreeMap({k: k for k in range(20)}, order=2)._repr_svg_()
    assert svg is not None and "<svg" in svg
    big = BPTreeMap({k: k for k in range(2000)}, order=1)
    assert big.stats()["nodes"] > directory_index.SVG_NODE_LIMIT
    assert big._repr_svg_() is None


@pytest.mark.parametrize("build", [
    lambda pairs: BPTreeMap(pairs, order=2),
    lambda pairs: BPTreeMap(dict(pairs), order=2),
    lambda pairs: _update_many(BPTreeMap(order=2), pairs),
], ids=["pairs", "mapping", "update_many"])
def test_ascending_pairs_into_an_empty_map_take_the_bulk_load(build):
    # The bulk load's shape is fixed: the fewest leaves of at most 2k keys.
    # Insertions one by one would split leaves in half and need about twice
    # as many.
    pairs = [(k, k) for k in range(1000)]
    m = build(pairs)
    m.verify()
    assert m.stats()["leaves"] == 1000 // 4
    assert list(m.items()) == pairs


def _update_many(m, pairs):
    m.update_many([k for k, _ in pairs], [v for _, v in pairs])
    return m
