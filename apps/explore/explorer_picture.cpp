// explorer_picture: a part's picture and words. The digraph is written in
// bptree_print_dot's form from a shot, with each mark's classes and drawing;
// a tree above the drawing limit is its outline instead.
#include "explorer_picture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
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

// Writes to a string what write writes to a stream. A memory stream fails
// only when memory runs out, which is then reported as for any string.
template <typename Write>
std::string written(const Write &write) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  if (stream == nullptr) throw std::bad_alloc();
  write(stream);
  const bool ok = std::fclose(stream) == 0;
  std::string text = ok && buffer != nullptr ? std::string(buffer, size) : "";
  std::free(buffer);
  if (!ok) throw std::bad_alloc();
  return text;
}

// The shot's nodes as nodes of the index's own form, for its Graphviz
// writer: each holds the shot's keys and children, nothing else.
struct ShotTree {
  std::vector<BPTreeNode> nodes;
  std::vector<std::vector<BPTreeNode *>> children;
  std::vector<int64_t> parents;  // each node's parent index; -1 for the root
};

void build_shot_tree(const TreeShot &shot, ShotTree *tree) {
  tree->nodes.resize(shot.size());
  tree->children.resize(shot.size());
  tree->parents.assign(shot.size(), -1);
  for (size_t i = 0; i < shot.size(); ++i) {
    const NodeShot &node = shot[i];
    for (size_t child : node.child_indices) {
      tree->children[i].push_back(&tree->nodes[child]);
      tree->parents[child] = static_cast<int64_t>(i);
    }
    BPTreeNode &built = tree->nodes[i];
    built = BPTreeNode{};
    built.is_leaf = node.is_leaf;
    built.keys_length = static_cast<int>(node.keys.size());
    built.keys = const_cast<uint64_t *>(node.keys.data());
    built.children_length = static_cast<int>(tree->children[i].size());
    built.children = tree->children[i].data();
  }
}

// What the marker reads: the shot drawn and its marks, and the attribute
// texts it hands the writer.
struct DotMarking {
  const TreeShot *shot;
  const Marks *marks;
  const ShotTree *tree;
  std::string node_attributes;
  std::string edge_attributes;
};

// Names each node n<ID> and adds its marks: a marked node or edge carries
// its classes and a drawing that tells them apart without colour.
void mark_dot_node(const BPTreeNode *node, BPTreeDotMark *mark, void *context) {
  auto *marking = static_cast<DotMarking *>(context);
  const size_t index = static_cast<size_t>(node - marking->tree->nodes.data());
  const Marks &marks = *marking->marks;
  mark->name = (*marking->shot)[index].id;
  std::string classes;
  std::string styles;
  const auto add = [&](const char *name, const char *style) {
    classes += classes.empty() ? name : std::string(" ") + name;
    if (style != nullptr)
      styles += styles.empty() ? style : std::string(",") + style;
  };
  if (has(marks.changed, index)) add("changed", nullptr);
  if (has(marks.path, index)) add("path", "dashed");
  if (has(marks.hit, index)) add("hit", "rounded");
  std::string &attributes = marking->node_attributes;
  attributes.clear();
  if (!classes.empty()) attributes += "class=\"" + classes + "\"";
  if (has(marks.changed, index)) {
    attributes += attributes.empty() ? "penwidth=3" : ", penwidth=3";
  }
  if (!styles.empty()) {
    attributes += (attributes.empty() ? "" : ", ") + std::string("style=\"") +
                  styles + "\"";
  }
  mark->node_attributes = attributes.c_str();
  const int64_t parent = marking->tree->parents[index];
  const bool path_edge = parent >= 0 &&
                         has(marks.path, static_cast<size_t>(parent)) &&
                         has(marks.path, index);
  marking->edge_attributes =
      path_edge ? "class=\"path\", style=\"dashed\", penwidth=2" : "";
  mark->edge_attributes = marking->edge_attributes.c_str();
}

// The digraph of bptree_print_dot_marked, written from a shot, with marks.
std::string dot_of(const TreeShot &shot, const Marks &marks) {
  ShotTree tree;
  build_shot_tree(shot, &tree);
  DotMarking marking{&shot, &marks, &tree, {}, {}};
  return written([&](FILE *out) {
    bptree_print_dot_marked(&tree.nodes[0], out, &mark_dot_node, &marking);
  });
}

// The `print` outline of a shot, with keys unsigned as in every picture.
std::string outline_of(const TreeShot &shot) {
  std::string outline;
  for (const NodeShot &node : shot) {
    outline.append(2 * static_cast<size_t>(node.depth), ' ');
    outline += '[';
    for (size_t i = 0; i < node.keys.size(); ++i) {
      if (i > 0) outline += ", ";
      outline += std::to_string(node.keys[i]);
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
    text += "; ";
    text += what;
    text += ": ";
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) text += ", ";  // in two steps, as in json_ids
      text += node_name(shot[ids[i]]);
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

// A JSON string of text, which is UTF-8 already.
std::string json_string(const std::string &text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

// Keys cross as decimal strings: they exceed JavaScript's exact integers.
// Built in steps: GCC 12 warns of the temporaries' operator+ here, wrongly
// (-Wrestrict), once the call is inlined.
std::string json_key(uint64_t key) {
  std::string json = "\"";
  json += std::to_string(key);
  json += '"';
  return json;
}

// The id of node, as JSON: its id in shot, or for a node that the part
// freed (a merge's right node) the id it had; null for no node.
std::string json_id(const TreeShot &shot, const ExplorerNodeIds &ids,
                    const BPTreeNode *node) {
  const int64_t index = explorer_shot_index(shot, node);
  if (index >= 0) return std::to_string(shot[static_cast<size_t>(index)].id);
  const int64_t id = node == nullptr ? -1 : ids.id(node);
  return id < 0 ? "null" : std::to_string(id);
}

std::string json_ids(const TreeShot &shot, const std::vector<size_t> &indices) {
  std::string json = "[";
  for (size_t i = 0; i < indices.size(); ++i) {
    // Appended in two steps: GCC 12's link-time optimisation warns of a
    // temporary's operator+ here, wrongly (-Wstringop-overflow).
    if (i != 0) json += ", ";
    json += std::to_string(shot[indices[i]].id);
  }
  return json + "]";
}

// The part's scene but its step, part, parts and event, which
// explorer_describe puts first: "\"root\": ..." up to the closing brace.
std::string scene_of(const TreeShot &shot, const Marks &marks,
                     const ExplorerPart *part, const ExplorerNodeIds &ids) {
  std::string json =
      "\"root\": " + std::to_string(shot[0].id) + ",\n  \"nodes\": {";
  for (size_t i = 0; i < shot.size(); ++i) {
    const NodeShot &node = shot[i];
    json += i == 0 ? "\n    " : ",\n    ";
    // Appended piece by piece, as in json_key.
    json += '"';
    json += std::to_string(node.id);
    json += "\": {\"leaf\": ";
    json += node.is_leaf ? "true" : "false";
    json += ", \"keys\": [";
    for (size_t k = 0; k < node.keys.size(); ++k) {
      if (k != 0) json += ", ";  // in two steps, as in json_ids
      json += json_key(node.keys[k]);
    }
    json += "], \"children\": " + json_ids(shot, node.child_indices) + "}";
  }
  json += "},\n  \"marks\": {\"changed\": " + json_ids(shot, marks.changed) +
          ", \"path\": " + json_ids(shot, marks.path) +
          ", \"hit\": " + json_ids(shot, marks.hit) + "},\n  \"keys\": [";
  bool first = true;
  if (part != nullptr) {
    for (const ExplorerPart::KeyMark &mark : part->keys) {
      const std::string node = json_id(shot, ids, mark.node);
      if (node == "null") continue;
      json += std::string(first ? "" : ", ") + "{\"node\": " + node +
              ", \"key\": " + json_key(mark.key) + ", \"mark\": \"" +
              mark.mark + "\"}";
      first = false;
    }
  }
  json += "],\n  \"moved_up\": ";
  if (part != nullptr && part->moves_up) {
    json += "{\"key\": " + json_key(part->up_key) +
            ", \"from\": " + json_id(shot, ids, part->up_from) +
            ", \"to\": " + json_id(shot, ids, part->up_to) + "}";
  } else {
    json += "null";
  }
  json += ",\n  \"separator\": ";
  if (part != nullptr && !part->separators.empty()) {
    const ExplorerPart::Separator &changed = part->separators.front();
    json += "{\"node\": " + json_id(shot, ids, changed.node) +
            ", \"from\": " + json_key(changed.from) +
            ", \"to\": " + json_key(changed.to) + "}";
  } else {
    json += "null";
  }
  json += ",\n  \"comparison\": ";
  if (part != nullptr && part->compares) {
    json += "{\"node\": " + json_id(shot, ids, part->subject) +
            ", \"key\": " + json_key(part->compared_key) +
            ", \"text\": " + json_string(part->comparison) +
            ", \"child\": " + std::to_string(part->child) + "}";
  } else {
    json += "null";
  }
  const bool sided = part != nullptr && part->side != 0;
  json += ",\n  \"subject\": " +
          (part != nullptr && part->subject != nullptr
               ? json_id(shot, ids, part->subject)
               : std::string("null")) +
          ", \"sibling\": " +
          (part != nullptr && part->sibling != nullptr
               ? json_id(shot, ids, part->sibling)
               : std::string("null")) +
          ", \"side\": " +
          (sided ? std::string(part->side < 0 ? "\"left\"" : "\"right\"")
                 : std::string("null")) +
          "\n}";
  return json;
}

// A picture of shot with marks: the view's digraph or outline, its scene,
// node count and the marks' words (without the step's own), stats of the
// tree shown. part is null for a step of one part that is no index event's.
void draw(const TreeShot &shot, const Marks &marks, const BPTreeNode *root,
          const ExplorerPart *part, const ExplorerNodeIds &ids,
          ExplorerStepView *view, std::string *marks_words) {
  view->nodes = static_cast<int64_t>(shot.size());
  if (view->nodes <= ExplorerSteps::kDrawLimit) {
    view->dot = dot_of(shot, marks);
  } else {
    view->outline = outline_of(shot);
  }
  view->scene = scene_of(shot, marks, part, ids);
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
  // A snapshot keeps entries, not nodes: the tree is bulk loaded anew.
  const char *rebuilt =
      word == "restore"
          ? ", rebuilt by bulk load from the snapshot's entries at its order, "
            "so its shape may differ from the tree that was saved"
          : "";
  return {event, explorer_shown_line(line) + ": new tree" + rebuilt};
}

void explorer_describe(int64_t step, ExplorerStepView *view,
                       const std::string &marks_words) {
  view->description = "step " + std::to_string(step) + ", part " +
                      std::to_string(view->part + 1) + " of " +
                      std::to_string(view->parts) + ", " + view->event + ": " +
                      view->caption + marks_words;
  if (view->scene.rfind("{", 0) != 0) {
    view->scene = "{\"step\": " + std::to_string(step) +
                  ", \"part\": " + std::to_string(view->part) +
                  ", \"parts\": " + std::to_string(view->parts) +
                  ", \"event\": " + json_string(view->event) + ",\n  " +
                  view->scene;
  }
}

ExplorerStepView explorer_part_view(const BPTreeNode *root,
                                    const ExplorerPart &part,
                                    const ExplorerNodeIds &ids,
                                    std::string *marks_words) {
  ExplorerStepView view;
  view.event = part.event;
  view.caption = part.caption;
  view.answer = part.answer;
  view.visited = part.visited;
  const TreeShot shot = explorer_tree_shot(root, part.index_event, ids);
  const Marks marks{explorer_shot_indices(shot, part.changed),
                    explorer_shot_indices(shot, part.path),
                    explorer_shot_indices(shot, part.hit)};
  draw(shot, marks, root, &part, ids, &view, marks_words);
  return view;
}

ExplorerStepView explorer_view_since(const TreeShot &before,
                                     const BPTreeNode *root,
                                     const ExplorerNodeIds &ids,
                                     std::string event, std::string caption,
                                     std::string *marks_words) {
  ExplorerStepView view;
  view.event = std::move(event);
  view.caption = std::move(caption);
  const TreeShot after = explorer_tree_shot(root, nullptr, ids);
  draw(after, Marks{explorer_changed_nodes(before, after), {}, {}}, root,
       nullptr, ids, &view, marks_words);
  return view;
}
