// ExplorerSteps and ExplorerStepRecorder natively: the parts of known
// sessions at orders 1 and 2, in the index's order and with its numbers;
// the marks of a descent in deep trees; the drawing limit at its boundary;
// captions that cut long lines; folds; and the recorder's last step when the
// page is full.
#include "explorer_steps.h"

#include <directory_index/bptree.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "memory_stream.h"
#include "process.h"

namespace {

constexpr char kPathEdge[] = " [class=\"path\", style=\"dashed\", penwidth=2]";

int64_t occurrences(const std::string &text, const std::string &part) {
  int64_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// dot without its marks: the attributes that a mark adds to a node or edge.
std::string without_marks(std::string dot) {
  for (size_t at; (at = dot.find(kPathEdge)) != std::string::npos;) {
    dot.erase(at, std::string(kPathEdge).size());
  }
  for (const char *attribute : {", class=\"", ", style=\""}) {
    for (size_t at; (at = dot.find(attribute)) != std::string::npos;) {
      const size_t close = dot.find('"', at + std::string(attribute).size());
      dot.erase(at, close + 1 - at);
    }
  }
  for (size_t at; (at = dot.find(", penwidth=3")) != std::string::npos;) {
    dot.erase(at, 12);
  }
  return dot;
}

// A session at order, over lines, run as the playground runs it.
std::unique_ptr<ExplorerSteps> session(int order,
                                       const std::vector<std::string> &lines) {
  auto steps = std::make_unique<ExplorerSteps>(order, 64, "t");
  for (const std::string &line : lines) {
    ExplorerStatus status;
    steps->run_line(line, &status);
    EXPECT_EQ(status, kExplorerOk) << line;
  }
  return steps;
}

std::vector<std::string> events_of(const ExplorerSteps &steps, int64_t step) {
  std::vector<std::string> events;
  for (int64_t part = 0; part < steps.parts(step); ++part) {
    events.push_back(steps.view(step, part).event);
  }
  return events;
}

// The parts of one step of a known session: their kinds, and the captions
// of those that matter (by part; "" not checked).
TEST(ExplorerSteps, PartsFollowTheIndexInItsOwnNumbers) {
  const struct Case {
    const char *name;
    int order;
    std::vector<std::string> lines;
    int64_t step;  // from the end: -1 is the last
    std::vector<std::string> events;
    std::vector<std::string> captions;
  } cases[] = {
      {"a leaf split that grows the tree",
       2,
       {"insert 10 20 30 40 50"},
       -1,
       {"descend", "place", "leaf-split", "grow"},
       {"insert 50: the root is the only node, a leaf [10 20 30 40]",
        "50 goes into the root [10 20 30 40 50]: 5 keys, more than 2 × 2",
        "leaf [10 20 30 40 50] holds 5 keys, more than 2 × 2: leaf split; "
        "[10 20] stays, [30 40 50] moves to a new right leaf, and 30 is "
        "copied up, above the root",
        "the root split, so the tree grows: a new root [30] over [10 20] and "
        "[30 40 50]; height 2"}},
      {"a split of three levels, the root's an inner split",
       1,
       {"insert 10 20 30 40 50 60 70 80 90"},
       -1,
       {"descend", "descend", "place", "leaf-split", "inner-split",
        "inner-split", "grow"},
       {"insert 90: in the root [30 50], 50 ≤ 90: child 2",
        "insert 90: in inner node [60 70], 70 ≤ 90: child 2; reach leaf "
        "[70 80]",
        "90 goes into leaf [70 80 90]: 3 keys, more than 2 × 1",
        "leaf [70 80 90] holds 3 keys, more than 2 × 1: leaf split; [70] "
        "stays, [80 90] moves to a new right leaf, and 80 is copied up into "
        "inner node [60 70 80]",
        "inner node [60 70 80] holds 3 keys, more than 2 × 1: inner split "
        "into [60] and [80]; 70 moves up into the root [30 50 70]",
        "inner node [30 50 70] holds 3 keys, more than 2 × 1: inner split "
        "into [30] and [70]; 50 moves up, above the root",
        "the root split, so the tree grows: a new root [50] over [30] and "
        "[70]; height 4"}},
      {"a borrow from the left sibling",
       2,
       {"insert 10 20 30 40 50 60 70", "delete 60", "insert 25", "delete 40"},
       -1,
       {"descend", "remove", "borrow"},
       {"", "40 leaves leaf [30]: 1 key, fewer than 2",
        "leaf [30] held 1 key, fewer than 2: it borrows 25 from its left "
        "sibling, now [10 20], and becomes [25 30]; in the root [25 50], "
        "separator 30 becomes 25"}},
      {"a borrow from the right sibling",
       2,
       {"insert 10 20 30 40 50", "delete 10"},
       -1,
       {"descend", "remove", "borrow"},
       {"delete 10: in the root [30], 10 < 30: child 0; reach leaf [10 20]",
        "10 leaves leaf [20]: 1 key, fewer than 2",
        "leaf [20] held 1 key, fewer than 2: it borrows 30 from its right "
        "sibling, now [40 50], and becomes [20 30]; in the root [40], "
        "separator 30 becomes 40"}},
      {"a merge at two levels",
       1,
       {"insert 10 20 30 40 50 60 70", "delete 10"},
       -1,
       {"descend", "descend", "remove", "merge", "merge"},
       {"", "", "10 leaves leaf []: 0 keys, fewer than 1",
        "leaf [] held 0 keys, fewer than 1, and its right sibling [20] has "
        "none to spare: merge into [20]; separator 20 leaves the parent, now "
        "[]",
        "inner node [] held 0 keys, fewer than 1, and its right sibling [40] "
        "has none to spare: merge into [30 40]; separator 30 comes down from "
        "the root, now [50]"}},
      {"a merge into the left sibling, then the shrink",
       2,
       {"insert 10 20 30 40 50", "delete 40 50"},
       -1,
       {"descend", "remove", "merge", "shrink"},
       {"", "",
        "leaf [30] held 1 key, fewer than 2, and its left sibling [10 20] "
        "has none to spare: merge into [10 20 30]; separator 30 leaves the "
        "root, now []",
        ""}},
      {"a merge, then an inner borrow through the parent",
       1,
       {"insert 10 20 30 40 50 60 70 80 90 100 110 120", "delete 10"},
       -1,
       {"descend", "descend", "descend", "remove", "merge", "merge", "borrow"},
       {"", "", "", "", "", "",
        "inner node [] held 0 keys, fewer than 1: it borrows through the "
        "parent from its right sibling, now [90]: 50 comes down, 70 goes up; "
        "it becomes [50]"}},
      {"a removal from the root, a leaf",
       2,
       {"insert 1 2", "delete 1"},
       -1,
       {"descend", "remove"},
       {"delete 1: the root is the only node, a leaf [1 2]",
        "1 leaves the root [2]: 1 key; the root may hold fewer than 2"}},
      {"a merge that shrinks the tree",
       2,
       {"insert 10 20 30 40 50", "delete 10 20"},
       -1,
       {"descend", "remove", "merge", "shrink"},
       {"", "",
        "leaf [30] held 1 key, fewer than 2, and its right sibling [40 50] "
        "has none to spare: merge into [30 40 50]; separator 40 leaves the "
        "root, now []",
        "the root had one child left, whose contents move up into it: the "
        "root is now a leaf [30 40 50], height 1"}},
      {"a replaced value",
       2,
       {"insert 10", "set 10 7"},
       -1,
       {"descend", "replace"},
       {"",
        "10 is already in the root [10]: its value is replaced, and the "
        "shape stays"}},
      {"a find that hits",
       2,
       {"insert 10 20 30 40 50", "find 30 31"},
       -2,
       {"descend", "found"},
       {"find 30: in the root [30], 30 ≤ 30: child 1; reach leaf [30 40 50]",
        "find 30: leaf [30 40 50] holds 30, value 30"}},
      {"a find that misses",
       2,
       {"insert 10 20 30 40 50", "find 30 31"},
       -1,
       {"descend", "not-found"},
       {"", "find 31: leaf [30 40 50] has no 31, so the tree has none"}},
      {"a range over three leaves",
       1,
       {"insert 10 20 30 40 50 60", "range 30 50"},
       -1,
       {"descend", "descend", "range", "range", "range"},
       {"range 30 50: in the root [30], 30 ≤ 30: child 1",
        "range 30 50: in inner node [40 50], 30 < 40: child 0; reach leaf "
        "[30]",
        "range 30 50 reads leaf [30]: [30] in range",
        "range 30 50 reads leaf [40]: [40] in range",
        "range 30 50 reads leaf [50 60]: [50] in range; 60 > 50 ends the "
        "walk"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto steps = session(c.order, c.lines);
    const int64_t step = steps->steps() + c.step;
    EXPECT_EQ(events_of(*steps, step), c.events);
    for (size_t part = 0; part < c.captions.size(); ++part) {
      const std::string &expected = c.captions[part];
      if (expected.empty()) continue;
      const std::string caption =
          steps->view(step, static_cast<int64_t>(part)).caption;
      EXPECT_EQ(caption, expected) << "part " << part;
    }
  }
}

// A find's and a range's parts count the nodes visited so far and carry the
// answer, naming the command, once the search reaches it: a find's at its
// leaf, a range's at the end of its walk. The path stays marked after the
// descent.
TEST(ExplorerSteps, LookupsAnswerBesideTheTree) {
  const auto steps =
      session(1, {"insert 10 20 30 40 50 60", "find 40 41", "range 30 50"});
  const int64_t last = steps->steps() - 1;
  const struct {
    int64_t step;
    int64_t part;
    const char *answer;
    int64_t visited;
  } cases[] = {
      {last - 2, 0, "", 1},
      {last - 2, 1, "", 2},
      {last - 2, 2, "find 40: 40", 3},
      {last - 1, 2, "find 41: not stored", 3},
      {last, 0, "", 1},
      {last, 2, "", 3},
      {last, 3, "", 4},
      {last, 4, "range 30 50: 3 entries", 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + ", part " + std::to_string(c.part));
    const ExplorerStepView view = steps->view(c.step, c.part);
    EXPECT_EQ(view.answer, c.answer);
    EXPECT_EQ(view.visited, c.visited);
    EXPECT_NE(view.dot.find("class=\"path"), std::string::npos);
  }
  const ExplorerStepView found = steps->view(last - 2, 2);
  EXPECT_NE(found.dot.find("class=\"path hit\""), std::string::npos);
  EXPECT_EQ(steps->view(last - 1, 2).dot.find("hit"), std::string::npos);
  // Insertions answer nothing.
  EXPECT_EQ(steps->view(1, 1).answer, "");
  EXPECT_EQ(steps->view(1, 1).visited, 0);
}

// The labels of the nodes that a descent for key passes in the tree below
// root, as the picture labels them.
std::vector<std::string> descent_labels(const BPTreeNode *root, uint64_t key) {
  std::vector<std::string> labels;
  for (const BPTreeNode *node = root;;) {
    std::string label = node == root    ? "root ["
                        : node->is_leaf ? "leaf ["
                                        : "inner node [";
    for (int i = 0; i < node->keys_length; ++i) {
      if (i > 0) label += ' ';
      label += std::to_string(node->keys[i]);
    }
    labels.push_back(label + "]");
    if (node->is_leaf) return labels;
    const uint64_t *keys = node->keys;
    node =
        node->children[std::upper_bound(keys, keys + node->keys_length, key) -
                       keys];
  }
}

// In trees of height 3 to 5, a find's descent marks the nodes and edges from
// the root down to the node it reaches, one level a part, and its answer
// exactly those from the root to the key's leaf.
TEST(ExplorerSteps, DescentsMarkTheirPathInDeepTrees) {
  for (int keys : {20, 60, 200}) {
    SCOPED_TRACE(keys);
    std::string insert = "insert";
    BPTreeNode *tree = bptree_init(1);
    for (int key = 1; key <= keys; ++key) {
      insert += " " + std::to_string(key * 10);
      bptree_insert(tree, static_cast<uint64_t>(key * 10),
                    static_cast<uint64_t>(key * 10));
    }
    BPTreeStats stats;
    bptree_stats(tree, &stats);
    ASSERT_GE(stats.height, 3);
    for (uint64_t key : {10u, 75u, 130u, static_cast<unsigned>(keys * 10)}) {
      SCOPED_TRACE(key);
      const auto steps = session(1, {insert, "find " + std::to_string(key)});
      const int64_t step = steps->steps() - 1;
      ASSERT_EQ(steps->parts(step), stats.height);
      std::string path;
      for (const std::string &label : descent_labels(tree, key)) {
        if (!path.empty()) path += ", ";
        path += label;
      }
      // Descent part i has passed i + 1 inner nodes and marks the child it
      // takes; the last has reached the leaf, and the find's answer keeps
      // the whole path.
      for (int64_t part = 0; part < stats.height; ++part) {
        SCOPED_TRACE(part);
        const ExplorerStepView view = steps->view(step, part);
        const bool descent = part + 1 < stats.height;
        EXPECT_EQ(view.event == "descend", descent) << view.event;
        EXPECT_EQ(occurrences(view.dot, kPathEdge),
                  descent ? part + 1 : stats.height - 1);
        if (part + 2 >= stats.height) {
          EXPECT_NE(view.description.find("; path: " + path), std::string::npos)
              << view.description;
        }
      }
    }
    bptree_destroy(&tree);
  }
}

// dot with its node names n<ID> numbered afresh, n0, n1, ..., in the order
// they first appear.
std::string renamed_in_order(const std::string &dot) {
  std::map<std::string, int> numbers;
  std::string renamed;
  for (size_t i = 0; i < dot.size();) {
    const bool starts =
        dot[i] == 'n' &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(dot[i - 1]))) &&
        i + 1 < dot.size() &&
        std::isdigit(static_cast<unsigned char>(dot[i + 1]));
    if (!starts) {
      renamed += dot[i++];
      continue;
    }
    size_t end = i + 1;
    while (end < dot.size() &&
           std::isdigit(static_cast<unsigned char>(dot[end])))
      ++end;
    const auto entry = numbers.emplace(dot.substr(i + 1, end - i - 1),
                                       static_cast<int>(numbers.size()));
    renamed += "n" + std::to_string(entry.first->second);
    i = end;
  }
  return renamed;
}

// A scene's tree in one line, for comparing: each node in pre-order as
// ID[KEYS], its children after it between parentheses. Reads the scene's
// "root" and "nodes" as explorer_picture writes them.
std::string scene_tree(const std::string &scene) {
  struct Node {
    std::string keys;
    std::vector<std::string> children;
  };
  std::map<std::string, Node> nodes;
  const auto between = [&](size_t from, char open, char close) {
    const size_t start = scene.find(open, from) + 1;
    return scene.substr(start, scene.find(close, start) - start);
  };
  const auto unquoted = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    return text;
  };
  const size_t root_at = scene.find("\"root\": ") + 8;
  const std::string root =
      scene.substr(root_at, scene.find(',', root_at) - root_at);
  const size_t nodes_at = scene.find("\"nodes\": {");
  const size_t nodes_end = scene.find("\"marks\"");
  for (size_t at = scene.find("\n    \"", nodes_at); at < nodes_end;
       at = scene.find("\n    \"", at + 1)) {
    const std::string id = between(at, '"', '"');
    const size_t keys_at = scene.find("\"keys\"", at);
    const size_t children_at = scene.find("\"children\"", at);
    Node node{unquoted(between(keys_at, '[', ']')), {}};
    std::istringstream children(unquoted(between(children_at, '[', ']')));
    for (std::string child; children >> child;) node.children.push_back(child);
    nodes[id] = node;
  }
  std::string text;
  const std::function<void(const std::string &)> write =
      [&](const std::string &id) {
        const Node &node = nodes[id];
        text += id + "[" + node.keys + "]";
        if (node.children.empty()) return;
        text += "(";
        for (size_t i = 0; i < node.children.size(); ++i) {
          if (i > 0) text += " ";
          write(node.children[i]);
        }
        text += ")";
      };
  write(root);
  return text;
}

// Node ids follow contents across every structural event: a split's left
// half keeps its id and the right half takes a new one; at a growth the new
// left child takes the root's id and the root a new one; a merge keeps the
// left node; at a shrink the root takes its child's id; a new tree takes
// fresh ids; no id comes back. Order 1: a node holds one or two keys.
TEST(ExplorerSteps, NodeIdsFollowContentsAcrossEveryStructuralEvent) {
  const auto steps = session(
      1, {"insert 10 20 30 40 50", "delete 50 40 30", "clear", "insert 1"});
  const struct Case {
    int64_t step;
    int64_t part;
    const char *event;
    const char *tree;
  } cases[] = {
      {0, 0, "start", "1[]"},
      {2, 1, "place", "1[10 20]"},
      // The root that the growth makes (3) is drawn at the split already.
      {3, 2, "leaf-split", "3[20](1[10] 2[20 30])"},
      {3, 3, "grow", "3[20](1[10] 2[20 30])"},
      {4, 2, "leaf-split", "3[20 30](1[10] 2[20] 4[30 40])"},
      // The parent holds the new node 5 before its own split.
      {5, 2, "leaf-split", "3[20 30 40](1[10] 2[20] 4[30] 5[40 50])"},
      {5, 3, "inner-split", "7[30](3[20](1[10] 2[20]) 6[40](4[30] 5[40 50]))"},
      {5, 4, "grow", "7[30](3[20](1[10] 2[20]) 6[40](4[30] 5[40 50]))"},
      {7, 3, "merge", "7[30](3[20](1[10] 2[20]) 6[](4[30]))"},
      {7, 4, "merge", "7[](3[20 30](1[10] 2[20] 4[30]))"},
      {7, 5, "shrink", "3[20 30](1[10] 2[20] 4[30])"},
      // The short leaf 4 merges into its left sibling 2, which survives.
      {8, 2, "merge", "3[20](1[10] 2[20])"},
      {9, 0, "clear", "8[]"},
      {10, 1, "place", "8[1]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.event) + " at step " + std::to_string(c.step));
    const ExplorerStepView view = steps->view(c.step, c.part);
    EXPECT_EQ(view.event, c.event);
    EXPECT_EQ(scene_tree(view.scene), c.tree) << view.scene;
  }
}

// Unmarked, a part's digraph is bptree_print_dot's text but for its nodes'
// names, which are their ids: the marks only add to the drawing.
TEST(ExplorerSteps, MarksOnlyAddToTheTreesDrawing) {
  const auto steps = session(1, {"insert 10 20 30 40 50 60 70", "find 40"});
  const std::string marked = steps->view(steps->steps() - 1, 0).dot;
  BPTreeNode *tree = bptree_init(1);
  for (uint64_t key = 10; key <= 70; key += 10) bptree_insert(tree, key, key);
  EXPECT_EQ(renamed_in_order(without_marks(marked)),
            written_to_stream([&](FILE *out) { bptree_print_dot(tree, out); }));
  EXPECT_NE(without_marks(marked), marked);
  bptree_destroy(&tree);
}

// A tree of kDrawLimit nodes is drawn; one node more is its outline.
TEST(ExplorerSteps, TheDrawingLimitHoldsAtItsBoundary) {
  BPTreeNode *tree = bptree_init(1);
  std::string line = "insert";
  uint64_t key = 0;
  const auto nodes = [&] {
    BPTreeStats stats;
    bptree_stats(tree, &stats);
    return stats.leaves + stats.inner_nodes;
  };
  // Keys in a scattered order, whose splits here add one leaf at a time.
  const auto scattered = [](uint64_t i) { return i * 7919 % 100003; };
  while (nodes() < ExplorerSteps::kDrawLimit) {
    ++key;
    bptree_insert(tree, scattered(key), 0);
    line += " " + std::to_string(scattered(key));
  }
  ASSERT_EQ(nodes(), ExplorerSteps::kDrawLimit);
  std::string more = "insert";
  while (nodes() == ExplorerSteps::kDrawLimit) {
    ++key;
    bptree_insert(tree, scattered(key), 0);
    more += " " + std::to_string(scattered(key));
  }
  ASSERT_EQ(nodes(), ExplorerSteps::kDrawLimit + 1);
  bptree_destroy(&tree);

  const auto steps = session(1, {line});
  const ExplorerStepView at = steps->view(steps->steps() - 1);
  EXPECT_EQ(at.nodes, ExplorerSteps::kDrawLimit);
  EXPECT_NE(at.dot, "");
  EXPECT_EQ(at.outline, "");
  ExplorerStatus status;
  steps->run_line(more, &status);
  const ExplorerStepView past = steps->view(steps->steps() - 1);
  EXPECT_EQ(past.nodes, ExplorerSteps::kDrawLimit + 1);
  EXPECT_EQ(past.dot, "");
  EXPECT_EQ(past.outline.substr(0, 1), "[");
  EXPECT_EQ(std::count(past.outline.begin(), past.outline.end(), '\n'),
            ExplorerSteps::kDrawLimit + 1);
}

// A caption shows at most kLineShown bytes of a line, however long the line.
TEST(ExplorerSteps, CaptionsCutLongLines) {
  std::string find = "find";
  for (int i = 0; i < 3000; ++i) find += " 7";
  const std::string order = "order" + std::string(13000, ' ') + "1";
  const auto steps = session(2, {"insert 7", find, order});
  const size_t bound = ExplorerSteps::kLineShown + 40;
  for (int64_t step = 0; step < steps->steps(); step += 500) {
    for (int64_t part = 0; part < steps->parts(step); ++part) {
      EXPECT_LT(steps->view(step, part).caption.size(), bound);
    }
  }
  const ExplorerStepView replaced = steps->view(steps->steps() - 1);
  EXPECT_EQ(replaced.event, "order");
  EXPECT_EQ(replaced.caption, order.substr(0, ExplorerSteps::kLineShown) +
                                  " \u2026 (" + std::to_string(order.size()) +
                                  " bytes): new tree");
  EXPECT_EQ(replaced.line, order);
  EXPECT_EQ(steps->steps(), 1 + 1 + 3000 + 1);
}

// A fold is one step of one part, marked with what changed; new trees are
// one part each, named by their command.
TEST(ExplorerSteps, FoldsAndNewTreesAreOnePart) {
  ExplorerSteps steps(2, 64, "t");
  ExplorerStatus status;
  steps.begin_fold("fill 6");
  for (const char *line : {"insert 1 2 3", "stats", "insert 4 5 6"}) {
    steps.run_line(line, &status);
  }
  steps.end_fold();
  steps.begin_fold("nothing");
  steps.run_line("find 1", &status);
  steps.end_fold();
  ASSERT_EQ(steps.steps(), 3);  // the find, folded, is one step
  EXPECT_EQ(steps.parts(1), 1);
  const ExplorerStepView fill = steps.view(1);
  EXPECT_EQ(fill.event, "fill");
  EXPECT_EQ(fill.caption, "fill 6");
  EXPECT_EQ(fill.description,
            "step 1, part 1 of 1, fill: fill 6; changed: root [3], leaf [1 2], "
            "leaf [3 4 5 6]");
  EXPECT_EQ(steps.run_line("clear", &status), "empty tree\n");
  EXPECT_EQ(steps.run_line("order 3", &status), "order 3, empty tree\n");
  EXPECT_EQ(steps.run_line("bogus", &status),
            "t:7: unknown command 'bogus' (try 'help')\n");
  EXPECT_EQ(status, kExplorerError);
  EXPECT_EQ(steps.order(), 3);
  EXPECT_EQ(steps.lines().size(), 7u);
  ASSERT_EQ(steps.steps(), 5);
  EXPECT_EQ(steps.view(3).event, "clear");
  EXPECT_EQ(steps.view(3).caption, "clear: new tree");
  EXPECT_EQ(steps.view(4).event, "order");
  EXPECT_EQ(steps.view(4).line_number, 6);
  EXPECT_EQ(steps.view(0).event, "start");
  EXPECT_EQ(steps.view(0).caption, "start, order 2");
}

// The ids after name in a scene: a list's for "\"path\": [", a single
// one's for "\"root\": ".
std::vector<int64_t> scene_ids(const std::string &scene,
                               const std::string &name) {
  std::vector<int64_t> ids;
  const size_t at = scene.find(name);
  if (at == std::string::npos) return ids;
  const size_t start = at + name.size();
  const size_t end = name.back() == '['
                         ? scene.find(']', start)
                         : scene.find_first_not_of("0123456789", start);
  std::istringstream list(scene.substr(start, end - start));
  for (std::string id; std::getline(list, id, ',');) {
    if (id.find_first_of("0123456789") != std::string::npos) {
      ids.push_back(std::stoll(id));
    }
  }
  return ids;
}

// A find's answer and each leaf a range reads mark the whole way from the
// root to that leaf, one node per level; the range keeps every leaf read
// that held a key in range, and only the keys in range.
TEST(ExplorerSteps, LookupsMarkTheirPathToEachLeafTheyRead) {
  const auto steps = session(
      1, {"insert 10 20 30 40 50 60 70 80 90", "find 60", "range 25 75"});
  const int64_t range = steps->steps() - 1;
  const int64_t find = range - 1;
  const int64_t height = 4;
  const ExplorerStepView found = steps->view(find, height - 1);
  ASSERT_EQ(found.event, "found");
  const std::vector<int64_t> path = scene_ids(found.scene, "\"path\": [");
  ASSERT_EQ(static_cast<int64_t>(path.size()), height);
  EXPECT_EQ(path.front(), scene_ids(found.scene, "\"root\": ").front());
  EXPECT_EQ(path.back(), scene_ids(found.scene, "\"subject\": ").front());
  EXPECT_EQ(scene_ids(found.scene, "\"hit\": ["),
            std::vector<int64_t>{path.back()});
  EXPECT_NE(found.scene.find("\"key\": \"60\", \"mark\": \"found\""),
            std::string::npos);

  // Leaves [20] [30] [40] [50] [60] [70] [80 90] at order 1: the walk reads
  // [20] (nothing in range) to [80 90] (nothing; 80 ends it).
  std::vector<int64_t> hits;
  int64_t ranges = 0;
  for (int64_t part = 0; part < steps->parts(range); ++part) {
    const ExplorerStepView view = steps->view(range, part);
    if (view.event != "range") continue;
    SCOPED_TRACE(view.caption);
    ++ranges;
    const std::vector<int64_t> walked = scene_ids(view.scene, "\"path\": [");
    const int64_t leaf = scene_ids(view.scene, "\"subject\": ").front();
    ASSERT_EQ(static_cast<int64_t>(walked.size()), height);
    EXPECT_EQ(walked.front(), scene_ids(view.scene, "\"root\": ").front());
    EXPECT_EQ(walked.back(), leaf);
    const bool in_range =
        view.caption.find("in range") != std::string::npos &&
        view.caption.find("no key in range") == std::string::npos;
    if (in_range) hits.push_back(leaf);
    EXPECT_EQ(scene_ids(view.scene, "\"hit\": ["), hits);
  }
  EXPECT_EQ(ranges, 7);
  const std::string last = steps->view(range).scene;
  for (const char *key : {"30", "40", "50", "60", "70"}) {
    EXPECT_NE(last.find(std::string("\"key\": \"") + key +
                        "\", \"mark\": \"in-range\""),
              std::string::npos)
        << key;
  }
  EXPECT_EQ(last.find("\"key\": \"20\", \"mark\": \"in-range\""),
            std::string::npos);
  EXPECT_EQ(last.find("\"key\": \"80\", \"mark\": \"in-range\""),
            std::string::npos);
}

// A session that may restore (the playground's) keeps a copy of the tree
// it restored, so that its steps show it even once the file is gone, with a
// caption that says the tree was rebuilt; `load` and `save` stay refused.
TEST(ExplorerSteps, RestoreStepsReplayWhereOnlyRestoreIsAllowed) {
  const ScratchDirectory scratch;
  BPTreeNode *saved = bptree_init(1);
  for (uint64_t key = 1; key <= 9; ++key) bptree_insert(saved, key, key * 10);
  const std::string file = scratch.path("t.snap");
  ASSERT_TRUE(bptree_save(saved, file.c_str(), nullptr, 0));
  bptree_destroy(&saved);

  // The page's files stand in the working directory, named bare.
  const WorkingDirectory in_scratch(scratch.path());
  ExplorerSteps steps(2, 64, "t", /*restore_allowed=*/true);
  ExplorerStatus status;
  EXPECT_EQ(steps.run_line("insert 100", &status), "inserted 100\n");
  EXPECT_EQ(steps.run_line("restore t.snap", &status),
            "restored 9 entries, order 1\n");
  EXPECT_EQ(status, kExplorerOk);
  EXPECT_EQ(steps.run_line("find 4", &status), "4 = 40\n");
  EXPECT_EQ(steps.run_line("load " + file, &status),
            "t:4: 'load' is not available here\n");
  EXPECT_EQ(steps.run_line("save " + scratch.path("x"), &status),
            "t:5: 'save' is not available here\n");
  EXPECT_EQ(steps.run_line("snapshot " + scratch.path("x"), &status),
            "t:6: 'snapshot' is not available here\n");
  // A path is refused before anything is opened: in the browser it could
  // name a device that asks the user for input.
  EXPECT_EQ(steps.run_line("restore /dev/tty", &status),
            "t:7: 'restore' reads a file by its bare name here, not "
            "'/dev/tty'\n");
  EXPECT_EQ(status, kExplorerError);
  EXPECT_EQ(steps.run_line("restore " + file, &status),
            "t:8: 'restore' reads a file by its bare name here, not '" + file +
                "'\n");
  EXPECT_EQ(steps.order(), 1);
  ASSERT_EQ(steps.steps(), 4);
  ASSERT_EQ(unlink(file.c_str()), 0);
  const ExplorerStepView restored = steps.view(2);
  EXPECT_EQ(restored.event, "fill");
  EXPECT_EQ(restored.line, "restore t.snap");
  EXPECT_EQ(restored.caption,
            "restore t.snap: new tree, rebuilt by bulk load from the "
            "snapshot's entries at its order, so its shape may differ from "
            "the tree that was saved");
  EXPECT_NE(restored.stats.find("entries 9,"), std::string::npos)
      << restored.stats;
  EXPECT_EQ(steps.view(3).answer, "find 4: 40");

  // A session without the switch refuses it, as the explorer does.
  ExplorerSteps plain(2, 64, "t");
  EXPECT_EQ(plain.run_line("restore " + file, &status),
            "t:1: 'restore' is not available here\n");
  EXPECT_EQ(plain.steps(), 1);
}

// A session long enough to keep copies of its tree along the way shows each
// step's tree as the index built it: the last part of every step draws the
// tree that the same operations build directly, and its nodes keep their
// ids from one step into the next, across the copies.
TEST(ExplorerSteps, EveryStepOfALongSessionShowsItsOwnTree) {
  std::vector<std::string> lines;
  std::vector<std::pair<bool, uint64_t>> operations;  // insert?, key
  for (uint64_t i = 0; i < 400; ++i) {
    const uint64_t key = i * 37 % 401;
    lines.push_back("insert " + std::to_string(key));
    operations.push_back({true, key});
    if (i % 3 == 2) {
      const uint64_t gone = (i - 1) * 37 % 401;
      lines.push_back("delete " + std::to_string(gone));
      operations.push_back({false, gone});
    }
  }
  const auto steps = session(1, lines);
  ASSERT_EQ(steps->steps(), static_cast<int64_t>(operations.size()) + 1);
  BPTreeNode *tree = bptree_init(1);
  for (int64_t step = 1; step < steps->steps(); ++step) {
    const auto [insert, key] = operations[static_cast<size_t>(step - 1)];
    if (insert) {
      bptree_insert(tree, key, key);
    } else {
      bptree_delete(tree, key);
    }
    if (step % 7 != 0 && step + 1 != steps->steps()) continue;
    SCOPED_TRACE(step);
    EXPECT_EQ(
        renamed_in_order(without_marks(steps->view(step).dot)),
        written_to_stream([&](FILE *out) { bptree_print_dot(tree, out); }));
    // The step's first part, its descent, shows the tree that the step
    // before left, node for node with the same ids.
    EXPECT_EQ(scene_tree(steps->view(step, 0).scene),
              scene_tree(steps->view(step - 1).scene));
  }
  bptree_destroy(&tree);
}

// A session and its views take no file descriptor: with every descriptor
// taken, lines still answer and parts still draw.
TEST(ExplorerSteps, RunsWithEveryFileDescriptorTaken) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    while (dup(0) >= 0) {
    }
    if (errno != EMFILE) _exit(3);
    ExplorerSteps steps(1, 64, "t");
    ExplorerStatus status;
    const bool answered = steps.run_line("insert 1 2 3", &status) ==
                              "inserted 1\ninserted 2\ninserted 3\n" &&
                          steps.run_line("find 9", &status) == "9 not found\n";
    const ExplorerStepView view = steps.view(3, 2);
    _exit(answered && view.event == "leaf-split" && !view.dot.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status))
      << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The recorder hands over every part of the steps it takes; once its taker
// declines, the steps after are one last picture, whose caption tells what
// was left out, one step or several.
TEST(ExplorerStepRecorder, EndsOnTheTreeAtTheEndWhenFull) {
  for (int64_t left_out : {1, 3}) {
    SCOPED_TRACE(left_out);
    std::vector<std::pair<int64_t, ExplorerStepView>> taken;
    ExplorerStepRecorder recorder(
        [&](int64_t step, int64_t, const ExplorerStepView &view) {
          taken.push_back({step, view});
          return step < 2;  // step 2's parts all come, then no more
        });
    MemoryStream out;
    ExplorerConfig config{2, 64, false, "t", out.file(), out.file()};
    config.on_event = [&](const ExplorerEvent &e) { recorder.on_event(e); };
    config.on_part = [&](const ExplorerPart &p) { recorder.on_part(p); };
    config.on_index_event = [&](const BPTreeEvent &e) {
      recorder.on_index_event(e);
    };
    Explorer explorer(config);
    recorder.watch(explorer, 2);
    std::vector<std::string> lines = {"insert 1 2"};
    for (int64_t i = 0; i < left_out - 1; ++i) {
      lines.push_back("insert " + std::to_string(10 + i));
    }
    lines.push_back("range 1 9");
    bool changed;
    for (size_t i = 0; i < lines.size(); ++i) {
      recorder.begin_line(lines[i]);
      explorer.run_line(lines[i], static_cast<int64_t>(i + 1), &changed);
    }
    recorder.finish();
    ASSERT_EQ(taken.size(), 1u + 2 + 2 + 1);
    EXPECT_EQ(taken[4].first, 2);
    EXPECT_EQ(taken[4].second.part, 1);
    EXPECT_EQ(taken[4].second.parts, 2);
    const ExplorerStepView &end = taken.back().second;
    EXPECT_EQ(taken.back().first, 2 + left_out);
    EXPECT_EQ(end.event, "fill");
    EXPECT_EQ(end.caption,
              left_out == 1
                  ? std::string("range 1 9: the tree as this step left it, "
                                "its parts left out")
                  : "the tree at the end: steps 3 to 4 are left out, and the "
                    "marks show what changed since step 2");
    EXPECT_EQ(end.line, lines.back());
    // Marked with what changed since the last step taken: nothing, when
    // only the range was left out.
    EXPECT_EQ(end.dot.find("changed") != std::string::npos, left_out > 1);
    out.take();
  }
}

// Each part's stats line counts the tree its picture shows, not the live
// tree between two writes of the operation: a split's new leaf is in the
// picture before its parent holds it, and so it is in the counts.
TEST(ExplorerSteps, StatsCountThePicturedTree) {
  std::vector<std::string> lines = {"order 1"};
  for (int key = 1; key <= 9; ++key) {
    lines.push_back("insert " + std::to_string(key));
  }
  lines.push_back("delete 9");
  lines.push_back("delete 8");
  const auto steps = session(1, lines);
  for (int64_t step = 2; step < steps->steps(); ++step) {
    for (int64_t part = 0; part < steps->parts(step); ++part) {
      const ExplorerStepView view = steps->view(step, part);
      SCOPED_TRACE("step " + std::to_string(step) + " part " +
                   std::to_string(part) + " " + view.event + ": " + view.stats);
      long long entries = 0, leaves = 0, inner = 0;
      ASSERT_EQ(std::sscanf(view.stats.c_str(),
                            "height %*d, entries %lld, leaves %lld, inner "
                            "nodes %lld",
                            &entries, &leaves, &inner),
                3);
      EXPECT_EQ(leaves + inner, view.nodes);
      // An insertion's key is in the picture from its place on; the last
      // part of every step shows the tree as the step left it.
      const int64_t stored = step - 1;
      if (step <= 10 && view.event != "descend") {
        EXPECT_EQ(entries, stored);
      }
      if (part == steps->parts(step) - 1) {
        EXPECT_EQ(entries, step <= 10 ? stored : 9 - (step - 10));
      }
    }
  }
}

}  // namespace
