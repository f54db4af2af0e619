// explorer_picture: a part's picture and words. The digraph is written in
// bptree_print_dot's form from a shot, with each mark's classes and drawing;
// a tree above the drawing limit is its outline instead.
#include "explorer_picture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// The marks of a picture, by pre-order index.
struct Marks {
  std::vector<size_t> changed;
  std::vector<size_t> path;
  std::vector<size_t> hit;
};

bool has(const std::vector<size_t> &ids, size_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The digraph of bptree_print_dot, written from a shot, with marks: a marked
// node or edge carries its classes and a drawing that tells them apart
// without colour. An unmarked shot of a whole tree gives bptree_print_dot's
// text exactly.
void write_dot_node(const TreeShot &shot, size_t id, const Marks &marks,
                    std::string *dot) {
  const NodeShot &node = shot[id];
  char number[32];
  *dot += "  n" + std::to_string(id) + " [label=\"";
  for (size_t i = 0; i < node.keys.size(); ++i) {
    if (!node.is_leaf) *dot += "<p" + std::to_string(i) + ">|";
    // Signed, as the outline prints keys.
    std::snprintf(number, sizeof number,
                  i == 0 || !node.is_leaf ? "%" PRId64 : "|%" PRId64,
                  static_cast<int64_t>(node.keys[i]));
    *dot += number;
    if (!node.is_leaf) *dot += "|";
  }
  if (!node.is_leaf) *dot += "<p" + std::to_string(node.keys.size()) + ">";
  *dot += "\"";
  std::string classes;
  std::string styles;
  const auto add = [&](const char *name, const char *style) {
    classes += classes.empty() ? name : std::string(" ") + name;
    if (style != nullptr)
      styles += styles.empty() ? style : std::string(",") + style;
  };
  if (has(marks.changed, id)) add("changed", nullptr);
  if (has(marks.path, id)) add("path", "dashed");
  if (has(marks.hit, id)) add("hit", "rounded");
  if (!classes.empty()) *dot += ", class=\"" + classes + "\"";
  if (has(marks.changed, id)) *dot += ", penwidth=3";
  if (!styles.empty()) *dot += ", style=\"" + styles + "\"";
  *dot += "];\n";
  for (size_t i = 0; i < node.child_ids.size(); ++i) {
    const size_t child = node.child_ids[i];
    *dot += "  n" + std::to_string(id) + ":p" + std::to_string(i) + ":s -> n" +
            std::to_string(child) + ":n";
    if (has(marks.path, id) && has(marks.path, child)) {
      *dot += " [class=\"path\", style=\"dashed\", penwidth=2]";
    }
    *dot += ";\n";
    write_dot_node(shot, child, marks, dot);
  }
}

std::string dot_of(const TreeShot &shot, const Marks &marks) {
  std::string dot =
      "digraph bptree {\n"
      "  ordering=out;\n"
      "  node [shape=record, fontname=\"monospace\"];\n";
  for (size_t i = 0; i < shot.size(); ++i) {
    if (shot[i].depth == 0) write_dot_node(shot, i, marks, &dot);
  }
  dot += "  { rank=same;";
  for (size_t i = 0; i < shot.size(); ++i) {
    if (shot[i].is_leaf) dot += " n" + std::to_string(i) + ";";
  }
  return dot + " }\n}\n";
}

// The `print` outline of a shot.
std::string outline_of(const TreeShot &shot) {
  std::string outline;
  for (const NodeShot &node : shot) {
    outline.append(2 * static_cast<size_t>(node.depth), ' ');
    outline += '[';
    for (size_t i = 0; i < node.keys.size(); ++i) {
      if (i > 0) outline += ", ";
      outline += std::to_string(static_cast<int64_t>(node.keys[i]));
    }
    outline += "]\n";
  }
  return outline;
}

std::string node_name(const NodeShot &node) {
  std::string text = node.depth == 0 ? "root "
                     : node.is_leaf  ? "leaf "
                                     : "inner node ";
  text += '[';
  for (size_t i = 0; i < node.keys.size(); ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(node.keys[i]);
  }
  return text + "]";
}

// The marks in words, for a picture's description.
std::string marks_text(const TreeShot &shot, const Marks &marks) {
  std::string text;
  const auto list = [&](const char *what, const std::vector<size_t> &ids) {
    if (ids.empty()) return;
    text += std::string("; ") + what + ": ";
    for (size_t i = 0; i < ids.size(); ++i) {
      text += (i == 0 ? "" : ", ") + node_name(shot[ids[i]]);
    }
  };
  list("changed", marks.changed);
  list("path", marks.path);
  list("hit", marks.hit);
  return text;
}

// The stats line of the tree that shot shows. Between two writes of one
// operation the live tree lacks what the picture shows in place (a split's
// new leaf not yet in its parent), so the counts are the shot's; the heap
// bytes are the live tree's per node, since every node of one tree's order
// asks for the same.
std::string stats_of(const TreeShot &shot, const BPTreeNode *root) {
  BPTreeStats live;
  bptree_stats(const_cast<BPTreeNode *>(root), &live);
  const int64_t live_nodes = live.leaves + live.inner_nodes;
  BPTreeStats stats{};
  for (const NodeShot &node : shot) {
    stats.height = std::max(stats.height, node.depth + 1);
    if (node.is_leaf) {
      ++stats.leaves;
      stats.entries += static_cast<int64_t>(node.keys.size());
    } else {
      ++stats.inner_nodes;
    }
  }
  stats.heap_bytes = live_nodes > 0 ? live.heap_bytes / live_nodes *
                                          static_cast<int64_t>(shot.size())
                                    : live.heap_bytes;
  return explorer_stats_line(stats);
}

// A picture of shot with marks: the view's digraph or outline, node count
// and the marks' words (without the step's own), stats of the tree shown.
void draw(const TreeShot &shot, const Marks &marks, const BPTreeNode *root,
          ExplorerStepView *view, std::string *marks_words) {
  view->nodes = static_cast<int64_t>(shot.size());
  if (view->nodes <= ExplorerSteps::kDrawLimit) {
    view->dot = dot_of(shot, marks);
  } else {
    view->outline = outline_of(shot);
  }
  view->stats = stats_of(shot, root);
  *marks_words = marks_text(shot, marks);
}

}  // namespace

std::string explorer_trimmed(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  return std::string(
      line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1));
}

std::string explorer_shown_line(const std::string &line) {
  if (line.size() <= ExplorerSteps::kLineShown) return line;
  size_t cut = ExplorerSteps::kLineShown;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return line.substr(0, cut) + " \u2026 (" + std::to_string(line.size()) +
         " bytes)";
}

std::pair<std::string, std::string> explorer_new_tree(const std::string &line) {
  const std::string word = line.substr(0, line.find_first_of(" \t"));
  const std::string event =
      word == "order" || word == "clear" ? word : std::string("fill");
  return {event, explorer_shown_line(line) + ": new tree"};
}

void explorer_describe(int64_t step, ExplorerStepView *view,
                       const std::string &marks_words) {
  view->description = "step " + std::to_string(step) + ", part " +
                      std::to_string(view->part + 1) + " of " +
                      std::to_string(view->parts) + ", " + view->event + ": " +
                      view->caption + marks_words;
}

ExplorerStepView explorer_part_view(const BPTreeNode *root,
                                    const ExplorerPart &part,
                                    std::string *marks_words) {
  ExplorerStepView view;
  view.event = part.event;
  view.caption = part.caption;
  view.answer = part.answer;
  view.visited = part.visited;
  const TreeShot shot = explorer_tree_shot(root, part.index_event);
  const Marks marks{explorer_shot_indices(shot, part.changed),
                    explorer_shot_indices(shot, part.path),
                    explorer_shot_indices(shot, part.hit)};
  draw(shot, marks, root, &view, marks_words);
  return view;
}

ExplorerStepView explorer_view_since(const TreeShot &before,
                                     const BPTreeNode *root, std::string event,
                                     std::string caption,
                                     std::string *marks_words) {
  ExplorerStepView view;
  view.event = std::move(event);
  view.caption = std::move(caption);
  const TreeShot after = explorer_tree_shot(root);
  draw(after, Marks{explorer_changed_nodes(before, after), {}, {}}, root, &view,
       marks_words);
  return view;
}
