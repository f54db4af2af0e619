// Printing: the indented outline of keys, and the Graphviz digraph that draws
// the same tree. Neither shows data values.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace {

// One node's mark: the marker's, or the pre-order name alone.
BPTreeDotMark mark_of(const BPTreeNode *node, int64_t number,
                      BPTreeDotMarker marker, void *context) {
  // The number is filled in before the marker runs, so a marker that sets only attributes keeps
  // the pre-order name, while one that writes name replaces it.
  BPTreeDotMark mark = {number, nullptr, nullptr};
  if (marker != nullptr) marker(node, &mark, context);
  return mark;
}

bool has_text(const char *text) { return text != nullptr && *text != '\0'; }

// Writes node's line, whose mark is mark, then each child's edge and
// subtree; *next_number is the pre-order number of the next node.
void print_dot_node(const BPTreeNode *node, const BPTreeDotMark &mark,
                    int64_t *next_number, BPTreeDotMarker marker, void *context,
                    FILE *out) {
  std::fprintf(out, "  n%" PRId64 " [label=\"", mark.name);
  for (int i = 0; i < node->keys_length; ++i) {
    // Each child gets a port between the keys that bound it, so an inner node with keys 5 and 9 is
    // labelled p0, 5, p1, 9, p2, and a leaf with the same keys just 5, 9.
    if (!node->is_leaf) std::fprintf(out, "<p%d>|", i);
    std::fprintf(out, i == 0 || !node->is_leaf ? "%" PRIu64 : "|%" PRIu64,
                 node->keys[i]);
    if (!node->is_leaf) std::fputs("|", out);
  }
  if (!node->is_leaf) std::fprintf(out, "<p%d>", node->keys_length);
  std::fputs("\"", out);
  if (has_text(mark.node_attributes)) {
    std::fprintf(out, ", %s", mark.node_attributes);
  }
  std::fputs("];\n", out);
  const int64_t name = mark.name;
  for (int i = 0; i < node->children_length; ++i) {
    const BPTreeNode *child = node->children[i];
    // The child takes its number before the recursion numbers its descendants, which makes the
    // order pre-order. Its mark is needed this early because the edge, written before the child's
    // own line, uses its name and edge attributes.
    const BPTreeDotMark child_mark =
        mark_of(child, (*next_number)++, marker, context);
    std::fprintf(out, "  n%" PRId64 ":p%d:s -> n%" PRId64 ":n", name, i,
                 child_mark.name);
    if (has_text(child_mark.edge_attributes)) {
      std::fprintf(out, " [%s]", child_mark.edge_attributes);
    }
    std::fputs(";\n", out);
    print_dot_node(child, child_mark, next_number, marker, context, out);
  }
}

// Lists the leaves' names, numbered in the same pre-order as print_dot_node.
void print_dot_leaves(const BPTreeNode *node, int64_t number,
                      int64_t *next_number, BPTreeDotMarker marker,
                      void *context, FILE *out) {
  // The marker runs a second time for each leaf here, so it must give a leaf the same name as in
  // the first pass; otherwise the rank group would list a node that was never drawn.
  if (node->is_leaf) {
    std::fprintf(out, " n%" PRId64 ";",
                 mark_of(node, number, marker, context).name);
  }
  for (int i = 0; i < node->children_length; ++i) {
    print_dot_leaves(node->children[i], (*next_number)++, next_number, marker,
                     context, out);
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
  bptree_print_dot_marked(root, out, nullptr, nullptr);
}

void bptree_print_dot_marked(const BPTreeNode *root, FILE *out,
                             BPTreeDotMarker marker, void *context) {
  // With ordering=out, Graphviz keeps children left to right in the order their edges are written.
  std::fputs(
      "digraph bptree {\n"
      "  ordering=out;\n"
      "  node [shape=record, fontname=\"monospace\"];\n",
      out);
  int64_t next_number = 1;
  // The root has no incoming edge, so any edge attributes in its mark go unused.
  print_dot_node(root, mark_of(root, 0, marker, context), &next_number, marker,
                 context, out);
  std::fputs("  { rank=same;", out);
  // The root is 0 again and counting restarts at 1, so this second walk repeats the numbers of the
  // first.
  next_number = 1;
  print_dot_leaves(root, 0, &next_number, marker, context, out);
  std::fputs(" }\n}\n", out);
}
