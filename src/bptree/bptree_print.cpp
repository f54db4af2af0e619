// Printing: the indented outline of keys, and the Graphviz digraph that draws
// the same tree. Neither shows data values.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace {

void print_dot_node(const BPTreeNode *node, int64_t id, int64_t *next_id,
                    FILE *out) {
  std::fprintf(out, "  n%" PRId64 " [label=\"", id);
  for (int i = 0; i < node->keys_length; ++i) {
    if (!node->is_leaf) std::fprintf(out, "<p%d>|", i);
    // Signed, as the outline prints keys.
    std::fprintf(out, i == 0 || !node->is_leaf ? "%" PRId64 : "|%" PRId64,
                 static_cast<int64_t>(node->keys[i]));
    if (!node->is_leaf) std::fputs("|", out);
  }
  if (!node->is_leaf) std::fprintf(out, "<p%d>", node->keys_length);
  std::fputs("\"];\n", out);
  for (int i = 0; i < node->children_length; ++i) {
    const int64_t child_id = (*next_id)++;
    std::fprintf(out, "  n%" PRId64 ":p%d:s -> n%" PRId64 ":n;\n", id, i,
                 child_id);
    print_dot_node(node->children[i], child_id, next_id, out);
  }
}

// Lists the leaves' ids, numbered in the same pre-order as print_dot_node.
void print_dot_leaves(const BPTreeNode *node, int64_t id, int64_t *next_id,
                      FILE *out) {
  if (node->is_leaf) std::fprintf(out, " n%" PRId64 ";", id);
  for (int i = 0; i < node->children_length; ++i) {
    print_dot_leaves(node->children[i], (*next_id)++, next_id, out);
  }
}

}  // namespace

void bptree_print(const BPTreeNode *root, int depth) {
  bptree_fprint(stdout, root, depth);
}

void bptree_fprint(FILE *out, const BPTreeNode *root, int depth) {
  for (int level = 0; level < depth; ++level) std::fputs("  ", out);
  array_fprint(out, root->keys_length, root->keys);
  for (int i = 0; i < root->children_length; ++i) {
    bptree_fprint(out, root->children[i], depth + 1);
  }
}

void bptree_print_dot(const BPTreeNode *root, FILE *out) {
  std::fputs(
      "digraph bptree {\n"
      "  ordering=out;\n"
      "  node [shape=record, fontname=\"monospace\"];\n",
      out);
  int64_t next_id = 1;
  print_dot_node(root, 0, &next_id, out);
  std::fputs("  { rank=same;", out);
  next_id = 1;
  print_dot_leaves(root, 0, &next_id, out);
  std::fputs(" }\n}\n", out);
}
