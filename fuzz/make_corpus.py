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


def check():
    return bytes([6])


def fresh(k):
    return bytes([7]) + order(k)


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
    # Order 1, 1021 ascending keys, then as many descending: deep trees.
    "deep_order_1": order(1)
    + run(small(1), 255)
    + check()
    + fresh(1)
    + run(full(1 << 40), 255, descending=True)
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
    # Fresh trees of the large orders.
    "large_orders": order(64)
    + run(full(0x0123456789ABCDEF), 160, step=4)
    + fresh(17)
    + run(near_max(0), 64, descending=True)
    + fresh(8)
    + run(small(5), 32, step=2)
    + neighbours(small(100))
    + check(),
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


def write(target, seeds):
    directory = HERE / "corpus" / target
    directory.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


write("bptree_fuzz", BPTREE)
write("sorted_array_fuzz", ARRAY)
