"""steps(): each part of one operation with its caption, worded as the
explorer words it, while the map changes as the ordinary call changes it."""

import os
import random
import subprocess

import pytest

from directory_index import BPTreeMap, Step

# A session of order 2 and the parts bptree-explore's trace shows for it.
SESSION = [
    ("insert 5", [
        ("descend", "insert 5: the root is the only node, a leaf [1 2 3 4]"),
        ("place", "5 goes into the root [1 2 3 4 5]: 5 keys, more than 2 × 2"),
        ("leaf-split", "leaf [1 2 3 4 5] holds 5 keys, more than 2 × 2: leaf split; [1 2] stays, "
                       "[3 4 5] moves to a new right leaf, and 3 is copied up, above the root"),
        ("grow", "the root split, so the tree grows: a new root [3] over [1 2] and [3 4 5]; height 2"),
    ]),
    ("find 3", [
        ("descend", "find 3: in the root [3], 3 ≤ 3: child 1; reach leaf [3 4 5]"),
        ("found", "find 3: leaf [3 4 5] holds 3, value 3"),
    ]),
    ("range 2 4", [
        ("descend", "range 2 4: in the root [3], 2 < 3: child 0; reach leaf [1 2]"),
        ("range", "range 2 4 reads leaf [1 2]: [2] in range"),
        ("range", "range 2 4 reads leaf [3 4 5]: [3 4] in range; 5 > 4 ends the walk"),
    ]),
    ("delete 1", [
        ("descend", "delete 1: in the root [3], 1 < 3: child 0; reach leaf [1 2]"),
        ("remove", "1 leaves leaf [2]: 1 key, fewer than 2"),
        ("borrow", "leaf [2] held 1 key, fewer than 2: it borrows 3 from its right sibling, "
                   "now [4 5], and becomes [2 3]; in the root [4], separator 3 becomes 4"),
    ]),
    ("set 7 70", [
        ("descend", "insert 7: in the root [4], 4 ≤ 7: child 1; reach leaf [4 5]"),
        ("place", "7 is placed in leaf [4 5 7]: 3 keys, at most 2 × 2"),
    ]),
    ("find 0x9", [
        ("descend", "find 9: in the root [4], 4 ≤ 9: child 1; reach leaf [4 5 7]"),
        ("not-found", "find 9: leaf [4 5 7] has no 9, so the tree has none"),
    ]),
]


def test_parts_and_captions_as_the_explorer_words_them():
    m = BPTreeMap({k: k for k in (1, 2, 3, 4)}, order=2)
    for command, expected in SESSION:
        parts = list(m.steps(command))
        assert all(isinstance(part, Step) for part in parts)
        assert [(p.event, p.caption) for p in parts] == expected, command
        m.verify()
    assert dict(m.items()) == {2: 2, 3: 3, 4: 4, 5: 5, 7: 70}


def test_answers_and_visits_of_lookups():
    m = BPTreeMap({k: k * 10 for k in range(1, 6)}, order=2)
    found = list(m.steps("find 3"))
    assert {p.answer for p in found} == {"find 3: 30"}
    assert found[-1].visited == 2
    ranged = list(m.steps("range 2 4"))
    assert {p.answer for p in ranged} == {"range 2 4: 3 entries"}
    assert [p.event for p in list(m.steps("insert 3"))] == ["descend", "replace"]
    assert m[3] == 3  # insert stores the key as its value, as the explorer's does


@pytest.mark.parametrize("command", [
    "", "insert", "insert 1 2", "set 1", "delete x", "find -1", "range 1",
    "find 18446744073709551616", "print", "insert 1.5",
])
def test_commands_that_are_not_one_operation(command):
    m = BPTreeMap({1: 1})
    with pytest.raises(ValueError):
        list(m.steps(command))
    assert dict(m.items()) == {1: 1}


def test_the_operation_runs_at_the_call_even_if_no_part_is_read():
    m = BPTreeMap()
    m.steps("set 5 50")
    assert m == {5: 50}
    with pytest.raises(ValueError):
        m.steps("set 5")


@pytest.mark.parametrize("operation, key, fail_at", [
    ("set", 5, 0),    # at the descent
    ("set", 5, 2),    # at the leaf split, with the key pending
    ("set", 5, 3),    # at the growth
    ("delete", 1, 1),  # at the removal, before the borrow
    ("range", 0, 0),  # at the cursor's descent
])
def test_a_failing_observer_does_not_unwind_through_the_index(operation, key, fail_at):
    # The operation finishes as it would unobserved, the error is raised after
    # it, and the tree holds every invariant.
    m = BPTreeMap({k: k for k in (1, 2, 3, 4)}, order=2)
    with pytest.raises(RuntimeError, match=f"at event {fail_at}"):
        m._steps(operation, key, 9 if operation == "range" else 50, fail_at)
    m.verify()
    expected = {1: 1, 2: 2, 3: 3, 4: 4}
    if operation == "set":
        expected[5] = 50
    elif operation == "delete":
        del expected[1]
    assert m == expected
    assert [p.event for p in m.steps("find 2")] == ["descend", "found"]


def test_steps_leave_the_observer_as_they_found_it():
    # Operations outside steps() report nothing anywhere, and steps() keeps
    # reporting after many of them.
    m = BPTreeMap(order=1)
    for k in range(50):
        m[k] = k
    # A descent is one part per inner node visited, then the removal.
    events = [p.event for p in m.steps("delete 0")]
    assert events[0] == "descend"
    assert [e for e in events if e != "descend"][:1] == ["remove"]
    m.verify()


@pytest.mark.skipif("DIRINDEX_EXPLORE_PROGRAM" not in os.environ,
                    reason="needs bptree-explore (the build tree's test run names it)")
def test_a_random_session_against_bptree_explore():
    rng = random.Random(7)
    commands = []
    for _ in range(150):
        kind = rng.choice(["insert", "insert", "set", "delete", "find", "range"])
        key = rng.randrange(60)
        if kind == "set":
            commands.append(f"set {key} {rng.randrange(1000)}")
        elif kind == "range":
            commands.append(f"range {key} {key + rng.randrange(20)}")
        else:
            commands.append(f"{kind} {key}")
    script = "order 2\ntrace on\n" + "\n".join(commands) + "\n"
    transcript = subprocess.run([os.environ["DIRINDEX_EXPLORE_PROGRAM"]], input=script,
                                capture_output=True, text=True, check=True).stdout
    traced = [line[2:] for line in transcript.splitlines() if line.startswith("  ")]
    m = BPTreeMap(order=2)
    ours = [f"{p.event}: {p.caption}" for command in commands for p in m.steps(command)]
    assert ours == traced
    m.verify()
