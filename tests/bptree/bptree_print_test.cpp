// The tree's two printed forms: bptree_print's indented outline, and
// bptree_print_dot's Graphviz text, read as text and rendered by Graphviz's
// dot: every tree is accepted without a complaint, and the picture has a node
// per tree node and an edge per child.
#include <directory_index/bptree.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bptree_build.h"
#include "capture.h"
#include "memory_stream.h"
#include "process.h"
#include "test_constants.h"

namespace {

TEST(BPTree, PrintIndentsByDepthAndNeverShowsData) {
  BPTreeNode *leaf = tree_of(2, {1, 2});
  EXPECT_EQ(outline(leaf, 3), "      [1, 2]\n");
  EXPECT_EQ(outline(leaf, -2), "[1, 2]\n");
  bptree_destroy(&leaf);

  // Hand-built so that the data values (key * 10) differ from every key.
  BPTreeNode *root =
      make_node(1, {20}, {make_node(1, {10}), make_node(1, {20, 30})});
  EXPECT_EQ(outline(root), "[20]\n  [10]\n  [20, 30]\n");
  bptree_destroy(&root);
}

// The specified form writes to standard output what the stream form writes to
// its stream.
TEST(BPTree, PrintWritesTheOutlineToStandardOutput) {
  BPTreeNode *root =
      make_node(1, {20}, {make_node(1, {10}), make_node(1, {20, 30})});
  EXPECT_EQ(capture_stdout([&] { bptree_print(root, 1); }),
            "  [20]\n    [10]\n    [20, 30]\n");
  bptree_destroy(&root);
}

// The Graphviz text of a tree whose inner node holds two keys: ports around
// every key of an inner node, fields split by '|' in a leaf, an edge per
// child, the leaves on one rank.
TEST(BPTreePrintDot, WritesPortsEdgesAndOneRankOfLeaves) {
  BPTreeNode *root = tree_of(1, {10, 20, 30, 40});
  EXPECT_EQ(written_to_stream([&](FILE *out) { bptree_print_dot(root, out); }),
            "digraph bptree {\n"
            "  ordering=out;\n"
            "  node [shape=record, fontname=\"monospace\"];\n"
            "  n0 [label=\"<p0>|20|<p1>|30|<p2>\"];\n"
            "  n0:p0:s -> n1:n;\n"
            "  n1 [label=\"10\"];\n"
            "  n0:p1:s -> n2:n;\n"
            "  n2 [label=\"20\"];\n"
            "  n0:p2:s -> n3:n;\n"
            "  n3 [label=\"30|40\"];\n"
            "  { rank=same; n1; n2; n3; }\n"
            "}\n");
  bptree_destroy(&root);
}

// A marker names each node and adds attributes to it and to the edge from
// its parent; the leaves' rank line takes the names too. Here each node is
// named by ten times its pre-order number plus one and marked by its first
// key, and the edges to leaves are dashed.
TEST(BPTreePrintDot, AMarkerNamesEachNodeAndAddsItsAttributes) {
  BPTreeNode *root = tree_of(1, {10, 20, 30});
  struct Marking {
    std::string node;
    std::string edge;
    int calls = 0;
  } marking;
  const BPTreeDotMarker marker = [](const BPTreeNode *node, BPTreeDotMark *mark,
                                    void *context) {
    auto *state = static_cast<Marking *>(context);
    ++state->calls;
    mark->name = mark->name * 10 + 1;
    state->node = "class=\"k" + std::to_string(node->keys[0]) + "\"";
    state->edge = node->is_leaf ? "style=dashed" : "";
    mark->node_attributes = state->node.c_str();
    mark->edge_attributes = state->edge.c_str();
  };
  EXPECT_EQ(written_to_stream([&](FILE *out) {
              bptree_print_dot_marked(root, out, marker, &marking);
            }),
            "digraph bptree {\n"
            "  ordering=out;\n"
            "  node [shape=record, fontname=\"monospace\"];\n"
            "  n1 [label=\"<p0>|20|<p1>\", class=\"k20\"];\n"
            "  n1:p0:s -> n11:n [style=dashed];\n"
            "  n11 [label=\"10\", class=\"k10\"];\n"
            "  n1:p1:s -> n21:n [style=dashed];\n"
            "  n21 [label=\"20|30\", class=\"k20\"];\n"
            "  { rank=same; n11; n21; }\n"
            "}\n");
  // Once per node for the body, once per leaf for the rank line.
  EXPECT_EQ(marking.calls, 3 + 2);
  bptree_destroy(&root);
}

struct Rendering {
  std::string svg;
  std::string complaints;
  int status;
};

Rendering render(BPTreeNode *root) {
  char path[] = "/tmp/bptree_dot_test.XXXXXX";
  const int fd = mkstemp(path);
  FILE *file = fdopen(fd, "w");
  bptree_print_dot(root, file);
  std::fclose(file);
  const ProcessRun run = run_process(DOT_PROGRAM, {"-Tsvg", path});
  unlink(path);
  return {run.out, run.err, run.status};
}

struct Tree {
  const char *name;
  int order;
  std::vector<uint64_t> keys;  // inserted in this order
};

std::vector<uint64_t> shuffled_keys(int64_t count, uint32_t seed) {
  std::vector<uint64_t> keys;
  for (int64_t i = 0; i < count; ++i) keys.push_back(static_cast<uint64_t>(i));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

TEST(BPTreePrintDot, DotDrawsEveryNodeAndEdge) {
  if (!is_executable(DOT_PROGRAM)) GTEST_SKIP() << "Graphviz's dot is absent";
  const Tree trees[] = {
      {"empty", 2, {}},
      {"one leaf, keys that print negative", 2, {kMax, kTopBit, 0}},
      {"after the first leaf split", 2, {1, 2, 3, 4, 5}},
      {"order 1, four levels", 1, shuffled_keys(20, 1)},
      // About two thousand nodes in five levels.
      {"thousands of nodes", 2, shuffled_keys(5000, 2)},
  };
  for (const Tree &tree : trees) {
    SCOPED_TRACE(tree.name);
    BPTreeNode *root = bptree_init(tree.order);
    for (uint64_t key : tree.keys) bptree_insert(root, key, key);
    BPTreeStats stats;
    bptree_stats(root, &stats);
    const Rendering rendering = render(root);
    bptree_destroy(&root);
    EXPECT_EQ(rendering.status, 0);
    EXPECT_EQ(rendering.complaints, "");
    const int64_t nodes = stats.leaves + stats.inner_nodes;
    EXPECT_EQ(count_occurrences(rendering.svg, "class=\"node\""), nodes);
    EXPECT_EQ(count_occurrences(rendering.svg, "class=\"edge\""), nodes - 1);
  }
}

// The fields show keys unsigned, 2^64 - 1 as itself, in key order: the
// pictures are read as keys, where the outline keeps its specified form.
TEST(BPTreePrintDot, FieldsAreTheKeysUnsigned) {
  if (!is_executable(DOT_PROGRAM)) GTEST_SKIP() << "Graphviz's dot is absent";
  BPTreeNode *root = bptree_init(2);
  for (uint64_t key : {kMax, uint64_t{7}, kTopBit}) {
    bptree_insert(root, key, 5);
  }
  const Rendering rendering = render(root);
  bptree_destroy(&root);
  const size_t seven = rendering.svg.find(">7</text>");
  const size_t top_bit = rendering.svg.find(">9223372036854775808</text>");
  const size_t minus_one = rendering.svg.find(">18446744073709551615</text>");
  ASSERT_NE(seven, std::string::npos);
  ASSERT_NE(top_bit, std::string::npos);
  ASSERT_NE(minus_one, std::string::npos);
  EXPECT_LT(seven, top_bit);
  EXPECT_LT(top_bit, minus_one);
  EXPECT_EQ(rendering.svg.find(">5</text>"), std::string::npos);
}

}  // namespace
