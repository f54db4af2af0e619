#include "explorer_steps.h"

#include <directory_index/bptree.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

namespace {

// A node as a step sees it: identity, place and contents. Nodes are listed
// in pre-order, the order in which bptree_print_dot numbers them n0, n1, ...
struct NodeShot {
  const BPTreeNode *node;
  int depth;
  bool is_leaf;
  std::vector<uint64_t> keys;
  std::vector<const BPTreeNode *> children;

  bool same_as(const NodeShot &other) const {
    return is_leaf == other.is_leaf && keys == other.keys &&
           children == other.children;
  }
};

using TreeShot = std::vector<NodeShot>;

void take_shot(const BPTreeNode *node, int depth, TreeShot *shot) {
  shot->push_back(
      {node, depth, node->is_leaf,
       std::vector<uint64_t>(node->keys, node->keys + node->keys_length),
       std::vector<const BPTreeNode *>(
           node->children, node->children + node->children_length)});
  for (int i = 0; i < node->children_length; ++i) {
    take_shot(node->children[i], depth + 1, shot);
  }
}

TreeShot shot_of(const BPTreeNode *root) {
  TreeShot shot;
  take_shot(root, 0, &shot);
  return shot;
}

// Pre-order indices of the nodes of after that are not in before as they
// are: new nodes, and old ones whose keys or children changed.
std::vector<size_t> changed_nodes(const TreeShot &before,
                                  const TreeShot &after) {
  std::map<const BPTreeNode *, const NodeShot *> old;
  for (const NodeShot &shot : before) old[shot.node] = &shot;
  std::vector<size_t> changed;
  for (size_t i = 0; i < after.size(); ++i) {
    const auto found = old.find(after[i].node);
    if (found == old.end() || !found->second->same_as(after[i])) {
      changed.push_back(i);
    }
  }
  return changed;
}

// Pre-order indices of the nodes that a descent for key passes, root first:
// in an inner node, a key equal to a separator goes to its right.
std::vector<size_t> path_of(const TreeShot &shot, uint64_t key) {
  std::vector<size_t> path;
  size_t at = 0;
  while (true) {
    path.push_back(at);
    const NodeShot &node = shot[at];
    if (node.is_leaf) return path;
    const size_t child = static_cast<size_t>(
        std::upper_bound(node.keys.begin(), node.keys.end(), key) -
        node.keys.begin());
    // Children follow their parent in pre-order, each after the whole
    // subtree of the one before it.
    size_t next = at + 1;
    for (size_t i = 0; i < child; ++i) {
      const int depth = shot[next].depth;
      do ++next;
      while (shot[next].depth > depth);
    }
    at = next;
  }
}

// The leaf where key is, or would be.
size_t leaf_of(const TreeShot &shot, uint64_t key) {
  return path_of(shot, key).back();
}

struct Shape {
  int height = 0;
  int64_t leaves = 0;
  int64_t inner_nodes = 0;
  std::vector<int64_t> per_depth;  // nodes at each depth
};

Shape shape_of(const TreeShot &shot) {
  Shape shape;
  for (const NodeShot &node : shot) {
    if (node.is_leaf) {
      ++shape.leaves;
    } else {
      ++shape.inner_nodes;
    }
    const size_t depth = static_cast<size_t>(node.depth);
    if (shape.per_depth.size() <= depth) shape.per_depth.resize(depth + 1);
    ++shape.per_depth[depth];
  }
  shape.height = static_cast<int>(shape.per_depth.size());
  return shape;
}

// What a change of one key did to the tree's structure, from the shapes
// before and after and the nodes that changed: "" when it only changed a
// leaf (and perhaps a separator above it).
std::string structure_change(const TreeShot &before, const TreeShot &after,
                             const std::vector<size_t> &changed) {
  const Shape old_shape = shape_of(before);
  const Shape new_shape = shape_of(after);
  std::vector<std::string> what;
  if (new_shape.leaves > old_shape.leaves) what.push_back("leaf split");
  const int64_t growth = new_shape.height > old_shape.height ? 1 : 0;
  const int64_t shrink = new_shape.height < old_shape.height ? 1 : 0;
  if (new_shape.inner_nodes - old_shape.inner_nodes > growth) {
    what.push_back("inner split");
  }
  if (growth != 0) what.push_back("growth");
  // A borrow changes two nodes of one level, a node and its sibling, and
  // leaves the level's count as it was; a separator above changes alone.
  std::map<const BPTreeNode *, int> old_depth;
  for (const NodeShot &node : before) old_depth[node.node] = node.depth;
  bool borrow = false;
  for (size_t depth = 0; depth < new_shape.per_depth.size() && !borrow;
       ++depth) {
    if (depth >= old_shape.per_depth.size() ||
        old_shape.per_depth[depth] != new_shape.per_depth[depth]) {
      continue;
    }
    int old_nodes_changed = 0;
    for (size_t i : changed) {
      const auto found = old_depth.find(after[i].node);
      if (static_cast<size_t>(after[i].depth) == depth &&
          found != old_depth.end() &&
          static_cast<size_t>(found->second) == depth) {
        ++old_nodes_changed;
      }
    }
    borrow = old_nodes_changed >= 2;
  }
  if (new_shape.leaves < old_shape.leaves ||
      old_shape.inner_nodes - new_shape.inner_nodes > shrink) {
    what.push_back("merge");
  }
  if (borrow && growth == 0) what.push_back("borrow");
  if (shrink != 0) what.push_back("root shrink");
  std::string text;
  for (const std::string &part : what) {
    text += text.empty() ? part : ", " + part;
  }
  return text;
}

// The digraph of the tree below root, with the marks as SVG classes.
std::string marked_dot(BPTreeNode *root, const std::vector<size_t> &changed,
                       const std::vector<size_t> &path) {
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  if (stream == nullptr) return "";
  bptree_print_dot(root, stream);
  std::fclose(stream);
  std::string dot(text, length);
  std::free(text);
  std::map<size_t, std::string> classes;
  for (size_t i : changed) classes[i] = "changed";
  for (size_t i : path) {
    std::string &name = classes[i];
    name += name.empty() ? "path" : " path";
  }
  std::string marks;
  for (const auto &[id, name] : classes) {
    marks += "  n" + std::to_string(id) + " [class=\"" + name + "\"];\n";
  }
  // Before the digraph's closing brace, its last line.
  dot.insert(dot.rfind('}'), marks);
  return dot;
}

std::string outline_of(BPTreeNode *root) {
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  if (stream == nullptr) return "";
  bptree_fprint(stream, root, 0);
  std::fclose(stream);
  std::string outline(text, length);
  std::free(text);
  return outline;
}

// The line as a caption: without its line end and outer blanks.
std::string trimmed(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  return std::string(
      line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

ExplorerSteps::ExplorerSteps(int order, int order_limit, const char *source)
    : order_(order),
      order_limit_(order_limit),
      source_(source),
      stream_(std::tmpfile()),
      explorer_({order, order_limit, false, source, stream_, stream_,
                 [this](const ExplorerEvent &event) { on_event(event); }}) {
  steps_.push_back({-1, -1, "start, order " + std::to_string(order)});
}

ExplorerSteps::~ExplorerSteps() { std::fclose(stream_); }

void ExplorerSteps::on_event(const ExplorerEvent &event) {
  if (event.kind == ExplorerEvent::kLookup) {
    lookups_.push_back(event.key);
    return;
  }
  const int64_t index = static_cast<int64_t>(events_.size());
  events_.push_back(
      {event.kind, event.key, static_cast<int64_t>(lines_.size()) - 1});
  if (folding_ && steps() > fold_start_) {
    steps_.back().last_event = index;
    return;
  }
  std::string caption;
  if (folding_) {
    caption = fold_caption_;
  } else if (event.kind == ExplorerEvent::kNewTree) {
    caption = trimmed(lines_.back()) + ": new tree";
  }
  steps_.push_back({index, index, std::move(caption)});
}

std::string ExplorerSteps::run_line(std::string_view line,
                                    ExplorerStatus *status) {
  std::string_view bare = line;
  if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
  lines_.emplace_back(bare);
  const int64_t steps_before = steps();
  const std::vector<uint64_t> lookups_before = std::move(lookups_);
  lookups_.clear();
  bool changed = false;
  *status =
      explorer_.run_line(line, static_cast<int64_t>(lines_.size()), &changed);
  // A line that neither changed the tree nor looked anything up leaves the
  // last picture's path as it was.
  if (lookups_.empty() && steps() == steps_before) lookups_ = lookups_before;
  std::fflush(stream_);
  const long written = std::ftell(stream_);
  std::string text(static_cast<size_t>(std::max(written, 0L)), '\0');
  std::rewind(stream_);
  text.resize(std::fread(text.data(), 1, text.size(), stream_));
  std::rewind(stream_);
  if (ftruncate(fileno(stream_), 0) != 0) text += "(transcript lost)\n";
  return text;
}

void ExplorerSteps::begin_fold(std::string caption) {
  folding_ = true;
  fold_start_ = steps();
  fold_caption_ = std::move(caption);
}

void ExplorerSteps::end_fold() { folding_ = false; }

ExplorerStepView ExplorerSteps::view(int64_t step) const {
  const Step &shown = steps_[static_cast<size_t>(step)];
  const bool last = step == steps() - 1;
  ExplorerStepView view;
  TreeShot before;
  // Looks at the tree as the step left it: what changed, and the picture.
  const auto look = [&](BPTreeNode *root) {
    const TreeShot after = shot_of(root);
    std::vector<size_t> changed = changed_nodes(before, after);
    std::vector<size_t> path;
    if (last) {
      for (uint64_t key : lookups_) {
        for (size_t i : path_of(after, key)) path.push_back(i);
      }
    }
    view.caption = shown.caption;
    if (view.caption.empty()) {
      const Event &event = events_[static_cast<size_t>(shown.last_event)];
      const std::string key = std::to_string(event.key);
      if (event.kind == ExplorerEvent::kReplaced) {
        // Only a value changed, which no picture shows: its leaf, then.
        changed = {leaf_of(after, event.key)};
        view.caption = "replaced " + key;
      } else {
        view.caption =
            (event.kind == ExplorerEvent::kStored ? "stored " : "removed ") +
            key;
        const std::string structure = structure_change(before, after, changed);
        if (!structure.empty()) view.caption += ": " + structure;
      }
    }
    view.stats = explorer_stats_line(root);
    view.nodes = static_cast<int64_t>(after.size());
    if (view.nodes <= kDrawLimit) {
      view.dot = marked_dot(root, changed, path);
    } else {
      view.outline = outline_of(root);
    }
  };

  FILE *sink = std::fopen("/dev/null", "w");
  const Explorer *replay_of = nullptr;
  int64_t next_event = 0;
  bool done = false;
  Explorer replay({order_, order_limit_, false, source_, sink, sink,
                   [&](const ExplorerEvent &event) {
                     if (event.kind == ExplorerEvent::kLookup || done) return;
                     const int64_t index = next_event++;
                     if (index + 1 == shown.first_event) {
                       before = shot_of(replay_of->tree());
                     }
                     if (index == shown.last_event) {
                       look(replay_of->tree());
                       done = true;
                     }
                   }});
  replay_of = &replay;
  if (shown.first_event <= 0) before = shot_of(replay.tree());
  if (step == 0) {
    look(replay.tree());
  } else {
    bool changed = false;
    const int64_t last_line =
        events_[static_cast<size_t>(shown.last_event)].line;
    for (int64_t line = 0; line <= last_line && !done; ++line) {
      replay.run_line(lines_[static_cast<size_t>(line)], line + 1, &changed);
    }
  }
  std::fclose(sink);
  return view;
}
