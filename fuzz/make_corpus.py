#!/usr/bin/env python3
"""Writes the seed corpora under corpus/ from the scripts below.

Each seed is a short script in a target's input format (see the comment at
the top of each target); libFuzzer mutates from them. Rerun after changing a
format: python3 fuzz/make_corpus.py
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


# FuzzInput::value: a selector byte, then the operand.
def small(k):
    return bytes([0, k])


def near_top_bit(k):  # 2^63 + k
    return bytes([2, k])


def near_max(k):  # 2^64 - 1 - k
    return bytes([6, k])


def full(v):
    return bytes([3]) + struct.pack("<Q", v)


# bptree_fuzz: an order byte, then operations.
def order(k):  # 1 ... 8 directly, 9 ... 64 through the high range
    return bytes([k - 1]) if k <= 8 else bytes([0x80 | (k - 1)])


def insert(value):
    return bytes([0]) + value


def search(value):
    return bytes([2]) + value


def run(start, count_fours, step=1, descending=False):  # 1 + 4 * count_fours keys
    shape = (step - 1) | (4 if descending else 0)
    return bytes([3]) + start + bytes([shape, count_fours])


def print_tree(depth=0):
    return bytes([4, depth & 0xFF])


def neighbours(value):
    return bytes([5]) + value


def delete(value):
    return bytes([6]) + value


def delete_run(probe, count_fours, descending=False, absent_next=False):
    shape = (1 if descending else 0) | (2 if absent_next else 0)
    return bytes([7]) + probe + bytes([shape, count_fours])


def walk(start, steps, near_stored=False, past=False, key=True, data=True):
    shape = (
        (1 if near_stored else 0)
        | (2 if past else 0)
        | (0 if key else 4)
        | (0 if data else 8)
    )
    return bytes([8]) + start + bytes([shape, steps])


# A walk both ways: step i goes back where bit i % 64 of directions is set.
def walk_both_ways(start, steps, directions, from_last=False, near_stored=False):
    shape = 0x10 | (0x20 if from_last else 0) | (1 if near_stored else 0)
    return bytes([8]) + start + bytes([shape, steps]) + directions.to_bytes(8, "little")


# A bulk load of 8 * eights + extra keys from start, step apart; deltas, when
# given, replace the step for the first keys (all of them with all_deltas).
def bulk(k, eights, start, step=1, extra=0, deltas=None, all_deltas=False,
         negative=None):
    shape = (
        extra
        | (8 if all_deltas else 0)
        | (0x10 if deltas is not None else 0)
        | (0x20 if negative is not None else 0)
    )
    out = bytes([9]) + order(k) + bytes([shape, eights]) + start + bytes([step - 1])
    if deltas is not None:
        out += bytes(deltas)
    if negative is not None:
        out += bytes([negative])
    return out


def stats():
    return bytes([10])


def check(message_size=9):  # bptree_verify on the valid tree
    return bytes([11, message_size])


def corrupt(kind, key, message_size=81):
    return bytes([12, kind, message_size]) + key


def fresh(k):
    return bytes([13]) + order(k)


BPTREE = {
    # The leaf splits of order 2: 50, 25, 15 and 5 arriving at [10 .. 40].
    "leaf_splits": order(2)
    + b"".join(insert(small(k)) for k in (10, 20, 30, 40, 50))
    + fresh(2)
    + b"".join(insert(small(k)) for k in (10, 20, 30, 40, 25))
    + fresh(2)
    + b"".join(insert(small(k)) for k in (10, 20, 30, 40, 15))
    + fresh(2)
    + b"".join(insert(small(k)) for k in (10, 20, 30, 40, 5))
    + print_tree()
    + check(),
    # 10 ... 130 ascending at order 2: an inner split and growth.
    "inner_split": order(2)
    + b"".join(insert(small(k)) for k in range(10, 131, 10))
    + print_tree()
    + neighbours(small(70))
    + check(),
    # Order 1, 125 ascending keys, then as many descending in a fresh tree:
    # deep trees within the input's 256 insertions.
    "deep_order_1": order(1)
    + run(small(1), 31)
    + check()
    + fresh(1)
    + run(full(1 << 40), 31, descending=True)
    + print_tree(1)
    + check(),
    # Keys stored again and again: each replaces the data value.
    "duplicates": order(2)
    + b"".join(insert(small(k % 7)) for k in range(40))
    + b"".join(search(small(k)) for k in range(9))
    + run(small(0), 2, step=2)
    + run(small(0), 2, step=3)
    + check(),
    # Unsigned order at the top of the range, 0 and 2^64 - 1 included.
    "top_bit": order(3)
    + b"".join(insert(near_top_bit(k)) for k in range(0, 20, 3))
    + b"".join(insert(near_max(k)) for k in range(0, 20, 3))
    + b"".join(insert(small(k)) for k in range(0, 20, 3))
    + insert(full(0))
    + insert(full((1 << 64) - 1))
    + search(full((1 << 63) - 1))
    + print_tree(-1)
    + check(),
    # Fresh trees of the large orders, within the input's 256 insertions.
    "large_orders": order(64)
    + run(full(0x0123456789ABCDEF), 31, step=4)
    + fresh(17)
    + run(near_max(0), 15, descending=True)
    + fresh(8)
    + run(small(5), 7, step=2)
    + neighbours(small(100))
    + check(),
    # Deletes at order 1 and 2: from a leaf with room, borrows from both
    # sides, merges, separators one and two levels up, the root shrinking,
    # down to empty and inserting again; absent keys too.
    "deletes": order(1)
    + b"".join(insert(small(k)) for k in range(10, 170, 10))
    + b"".join(delete(small(k)) for k in (10, 80, 40, 5, 160, 90, 250))
    + print_tree()
    + delete_run(small(0), 3)
    + insert(small(7))
    + fresh(2)
    + run(small(0), 20)
    + delete_run(small(40), 4, descending=True, absent_next=True)
    + delete_run(small(0), 20)
    + delete(small(1))
    + run(small(3), 3)
    + stats(),
    # Cursor walks: from below the first key, at and between stored keys,
    # past the last, 0 and 2^64 - 1, and with null outputs.
    "walks": order(1)
    + run(small(2), 20, step=2)
    + walk(small(0), 255)
    + walk(small(21), 5, near_stored=True)
    + walk(small(21), 5, near_stored=True, past=True)
    + walk(small(200), 3)
    + walk(full((1 << 64) - 1), 2)
    + walk(small(9), 7, key=False)
    + walk(small(9), 7, data=False)
    + insert(full((1 << 64) - 1))
    + walk(near_max(0), 2),
    # Walks both ways over a deep tree: past both ends and back, turning at
    # leaf boundaries, and down from past the last entry.
    "walks_both_ways": order(1)
    + run(small(2), 20, step=2)
    + walk_both_ways(small(0), 255, 0x8888888888888888)
    + walk_both_ways(small(21), 200, 0xF0F0F0F0CCCCCCCC, near_stored=True)
    + walk_both_ways(small(0), 255, 0x7777777777777777, from_last=True)
    + walk_both_ways(near_max(0), 40, 0xAAAAAAAAAAAAAAAA),
    # Bulk loads: lengths 0, 1, 2k, 2k + 1 and uneven levels; refused
    # duplicates, steps down (a wrap at 2^64) and negative lengths.
    "bulk_loads": order(2)
    + bulk(1, 0, small(0))
    + bulk(2, 0, small(5), extra=1)
    + bulk(2, 0, small(5), extra=4)
    + bulk(2, 0, small(5), extra=5)
    + bulk(1, 5, small(0), step=3, extra=3)
    + delete_run(small(0), 4)
    + bulk(2, 2, small(0), deltas=[1, 1, 0, 1, 1, 1, 1, 1])
    + bulk(2, 2, near_max(3), step=2)
    + bulk(3, 1, small(1), negative=0)
    + bulk(64, 40, full(1 << 40), step=7)
    + run(small(0), 10)
    + stats(),
    # bptree_verify: valid trees with every message size, then one fault of
    # each kind, reported within the size given.
    "verify": order(1)
    + check(0)
    + check(1)
    + check(9)
    + check(0x80)
    + run(small(0), 10)
    + corrupt(0, small(9))
    + corrupt(1, small(21), message_size=2)
    + corrupt(2, small(30), message_size=0)
    + corrupt(2, small(30), message_size=17)
    + corrupt(1, small(40)),
}


# sorted_array_fuzz: operations only.
def operand(value):  # a value drawn afresh
    return bytes([0]) + value


def element(index, delta=0):  # an element of the array, or a neighbour
    return bytes([1 | ((delta + 1) << 1), index])


def searches(op):
    return bytes([0]) + op


def sorted_insert(op):
    return bytes([2]) + op


def sorted_delete(op):
    return bytes([3]) + op


def insert_at(index, op):
    return bytes([4, index]) + op


def append(op):
    return bytes([5]) + op


def print_array(negative=None):
    return bytes([6, 0 if negative is None else 0x80 | negative])


def refill(values):
    return bytes([7, len(values)]) + b"".join(values)


def node_insert_at(index, node):
    return bytes([8, index, node])


def node_append(node):
    return bytes([9, node])


def node_delete_at(index):
    return bytes([10, index])


def node_clear():
    return bytes([11])


ARRAY = {
    # The first-probed match among duplicates: [5, 5, 5], [5, 5], [5, 5, 5, 5, 9].
    "duplicates": refill([small(5)] * 3)
    + searches(operand(small(5)))
    + refill([small(5)] * 2)
    + searches(operand(small(5)))
    + refill([small(5)] * 4 + [small(9)])
    + searches(operand(small(5)))
    + sorted_insert(operand(small(5)))
    + sorted_delete(operand(small(5)))
    + print_array(),
    # Insertion points at both ends and between, misses, and deletes of
    # absent values.
    "insert_delete": b"".join(sorted_insert(operand(small(k))) for k in (30, 10, 20))
    + b"".join(searches(operand(small(k))) for k in (5, 10, 15, 20, 25, 30, 35))
    + sorted_delete(operand(small(25)))
    + sorted_delete(operand(small(20)))
    + sorted_delete(element(0, 1))
    + searches(operand(small(0)))
    + refill([])
    + searches(operand(small(1)))
    + sorted_delete(operand(small(1)))
    + print_array(),
    # The top bit: unsigned order, negative printing, 2^64 - 1 as -1.
    "top_bit": refill([small(1), small(2)])
    + sorted_insert(operand(near_top_bit(0)))
    + sorted_insert(operand(near_max(0)))
    + sorted_insert(operand(full(0)))
    + searches(element(2, -1))
    + print_array()
    + print_array(negative=2),
    # Shifting inserts at the front, the middle and the end, and appends.
    "shifts": b"".join(append(operand(small(k))) for k in (1, 2, 3))
    + insert_at(0, operand(small(0)))
    + insert_at(2, operand(small(9)))
    + insert_at(5, operand(small(8)))
    + searches(operand(small(9)))
    + sorted_insert(operand(small(4)))
    + print_array(),
    # A full array: 129 elements, further inserts refused by the target.
    "full": refill([small(k) for k in range(129)])
    + sorted_insert(operand(small(7)))
    + append(operand(small(7)))
    + searches(element(128))
    + sorted_delete(element(64))
    + sorted_insert(operand(small(64)))
    + print_array(),
    # Node pointers: insert, append and delete at the ends and between.
    "nodes": b"".join(node_append(k) for k in range(5))
    + node_insert_at(0, 9)
    + node_insert_at(3, 10)
    + node_insert_at(7, 11)
    + node_delete_at(7)
    + node_delete_at(0)
    + node_delete_at(2)
    + node_clear()
    + node_append(1)
    + node_delete_at(0),
}


# snapshot_fuzz: snapshot files, written here from docs/format.md by a writer
# of its own, so that the seeds also hold the library's reader to the
# document; and damaged copies of them.
def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


MAGIC = b"\x89DXSNAP\n"


def snapshot(order, entries, block=4096, version=1):
    header = MAGIC + struct.pack("<IIIIQ", version, 0x01020304, order, block, len(entries))
    out = header + struct.pack("<I", crc32c(header))
    for first in range(0, len(entries), block):
        chunk = b"".join(struct.pack("<QQ", k, v) for k, v in entries[first:first + block])
        out += struct.pack("<II", len(chunk) // 16, crc32c(chunk)) + chunk
    out += struct.pack("<Q", len(entries))
    return out + struct.pack("<I", crc32c(out))


def flip(data, byte, bit=0):
    return data[:byte] + bytes([data[byte] ^ (1 << bit)]) + data[byte + 1:]


TEN = [(k * k, k) for k in range(10)]
EDGES = [(0, 1), (1 << 63, 2), ((1 << 64) - 1, 3)]
SNAPSHOT = {
    "empty": snapshot(2, []),
    "one": snapshot(1, [(7, 70)]),
    "ten_in_blocks_of_4": snapshot(2, TEN, block=4),
    "edges_order_64": snapshot(64, EDGES, block=1),
    "hundred_blocks_of_16": snapshot(3, [(3 * k + 1, k) for k in range(100)], block=16),
    "full_block": snapshot(5, TEN[:8], block=8),
    "truncated": snapshot(2, TEN, block=4)[:150],
    "flipped_entry": flip(snapshot(2, TEN, block=4), 100, 3),
    "flipped_header": flip(snapshot(2, TEN, block=4), 17),
    "version_2": snapshot(2, TEN, version=2),
    "descending": snapshot(2, [(5, 0), (4, 0)]),
    "trailing_byte": snapshot(2, TEN, block=4) + b"\0",
}


def write(target, seeds):
    directory = HERE / "corpus" / target
    directory.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


write("bptree_fuzz", BPTREE)
write("sorted_array_fuzz", ARRAY)
write("snapshot_fuzz", SNAPSHOT)
