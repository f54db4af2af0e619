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

std::string dot_of(BPTreeNode *root) {
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  if (stream == nullptr) return "";
  bptree_print_dot(root, stream);
  std::fclose(stream);
  std::string dot(text, length);
  std::free(text);
  return dot;
}

// Gives the nodes of dot, a digraph of bptree_print_dot, their marks as SVG
// classes: one attribute statement per marked node, since a later class
// attribute of a node replaces an earlier one.
void add_marks(std::string *dot, const std::vector<size_t> &changed,
               const std::vector<size_t> &path) {
  std::map<size_t, std::string> classes;
  for (size_t i : changed) classes[i] = "changed";
  for (size_t i : path) {
    std::string &name = classes[i];
    if (name.find("path") == std::string::npos) {
      name += name.empty() ? "path" : " path";
    }
  }
  std::string marks;
  for (const auto &[id, name] : classes) {
    marks += "  n" + std::to_string(id) + " [class=\"" + name + "\"];\n";
  }
  // Before the digraph's closing brace, its last line.
  dot->insert(dot->rfind('}'), marks);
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

// A step looked at: the tree it left, the nodes it changed, and its view,
// whose digraph is not yet marked (a later lookup may add a path).
struct Look {
  TreeShot after;
  std::vector<size_t> changed;
  ExplorerStepView view;
};

// Looks at the tree below root as a step left it, before being the tree just
// before the step. A step with a caption of its own (step 0, a fold, a new
// tree) keeps it; otherwise event, the step's last, names the key and what
// happened.
Look look_at(const TreeShot &before, BPTreeNode *root, std::string caption,
             const ExplorerEvent &event) {
  Look look;
  look.after = shot_of(root);
  look.changed = changed_nodes(before, look.after);
  ExplorerStepView &view = look.view;
  view.caption = std::move(caption);
  if (view.caption.empty()) {
    const std::string key = std::to_string(event.key);
    if (event.kind == ExplorerEvent::kReplaced) {
      // Only a value changed, which no picture shows: its leaf, then.
      look.changed = {leaf_of(look.after, event.key)};
      view.caption = "replaced " + key;
    } else {
      view.caption =
          (event.kind == ExplorerEvent::kStored ? "stored " : "removed ") + key;
      const std::string structure =
          structure_change(before, look.after, look.changed);
      if (!structure.empty()) view.caption += ": " + structure;
    }
  }
  view.stats = explorer_stats_line(root);
  view.nodes = static_cast<int64_t>(look.after.size());
  if (view.nodes <= ExplorerSteps::kDrawLimit) {
    view.dot = dot_of(root);
  } else {
    view.outline = outline_of(root);
  }
  return look;
}

// Marks look's digraph: the nodes changed, and the path to each of lookups.
void mark(Look *look, const std::vector<uint64_t> &lookups) {
  if (look->view.dot.empty()) return;
  std::vector<size_t> path;
  for (uint64_t key : lookups) {
    for (size_t i : path_of(look->after, key)) path.push_back(i);
  }
  add_marks(&look->view.dot, look->changed, path);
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

int64_t ExplorerSteps::parts(int64_t) const { return 1; }

ExplorerStepView ExplorerSteps::view(int64_t step, int64_t part) const {
  ExplorerStepView view = whole_view(step);
  view.part = part;
  view.parts = 1;
  view.event = step == 0 ? "start" : "place";
  view.description = view.caption;
  return view;
}

ExplorerStepView ExplorerSteps::whole_view(int64_t step) const {
  const Step &shown = steps_[static_cast<size_t>(step)];
  const bool last = step == steps() - 1;
  ExplorerStepView view;
  TreeShot before;
  // Looks at the tree as the step left it: what changed, and the picture.
  const auto look = [&](BPTreeNode *root) {
    ExplorerEvent event{ExplorerEvent::kNewTree, 0};
    if (shown.last_event >= 0) {
      const Event &at = events_[static_cast<size_t>(shown.last_event)];
      event = {at.kind, at.key};
      view.line = trimmed(lines_[static_cast<size_t>(at.line)]);
      view.line_number = at.line + 1;
    }
    Look seen = look_at(before, root, shown.caption, event);
    mark(&seen, last ? lookups_ : std::vector<uint64_t>{});
    seen.view.line = std::move(view.line);
    seen.view.line_number = view.line_number;
    view = std::move(seen.view);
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

struct ExplorerStepRecorder::Pending {
  Look look;
  int64_t step;
  bool handed;  // take() has had it; look.after stays the tree shown last
};

ExplorerStepRecorder::ExplorerStepRecorder(Take take)
    : take_(std::move(take)) {}

ExplorerStepRecorder::~ExplorerStepRecorder() = default;

void ExplorerStepRecorder::watch(const Explorer &explorer, int order) {
  explorer_ = &explorer;
  BPTreeNode *root = explorer.tree();
  const TreeShot start = shot_of(root);
  pending_.reset(new Pending{
      look_at(start, root, "start, order " + std::to_string(order), {}), 0,
      false});
  steps_ = 1;
}

void ExplorerStepRecorder::begin_line(std::string_view line) {
  line_ = trimmed(line);
  ++line_number_;
}

// The path is the last lookup's since the step; the caption says whose, as
// the line that looked up made no step of its own.
void ExplorerStepRecorder::mark_pending() {
  Look &look = pending_->look;
  mark(&look, lookups_);
  if (!lookups_.empty() && !look.view.dot.empty()) {
    look.view.caption += "; then " + lookup_text_ + ", its path marked";
  }
  pending_->handed = true;
}

void ExplorerStepRecorder::hand_over() {
  mark_pending();
  ExplorerStepView &view = pending_->look.view;
  view.event = pending_->step == 0 ? "start" : "place";
  view.description = view.caption;
  taking_ = take_(pending_->step, 0, view);
}

void ExplorerStepRecorder::on_event(const ExplorerEvent &event) {
  if (event.kind == ExplorerEvent::kLookup) {
    // The path shown is that of the last line that looked anything up.
    if (lookup_line_ != line_number_) lookups_.clear();
    lookup_line_ = line_number_;
    lookup_text_ = line_;
    lookups_.push_back(event.key);
    return;
  }
  const int64_t step = steps_++;
  if (taking_ && !pending_->handed) hand_over();
  lookups_.clear();
  if (!taking_) {
    if (first_left_out_ < 0) first_left_out_ = step;
    last_event_ = event;
    last_line_ = line_;
    last_line_number_ = line_number_;
    return;
  }
  std::string caption;
  if (event.kind == ExplorerEvent::kNewTree) caption = line_ + ": new tree";
  Look look = look_at(pending_->look.after, explorer_->tree(),
                      std::move(caption), event);
  look.view.line = line_;
  look.view.line_number = line_number_;
  pending_.reset(new Pending{std::move(look), step, false});
}

void ExplorerStepRecorder::on_index_event(const BPTreeEvent &) {}

void ExplorerStepRecorder::finish(const std::string &) {
  if (!pending_->handed) hand_over();
  if (first_left_out_ < 0) return;
  // The steps left out end in one picture, marked against the last taken.
  const int64_t last = steps_ - 1;
  std::string caption;
  if (last > first_left_out_) {
    caption = "the tree at the end: steps " + std::to_string(first_left_out_) +
              " to " + std::to_string(last - 1) +
              " are left out, and the marks show what changed since step " +
              std::to_string(pending_->step);
  } else if (last_event_.kind == ExplorerEvent::kNewTree) {
    caption = last_line_ + ": new tree";
  }
  Look look = look_at(pending_->look.after, explorer_->tree(),
                      std::move(caption), last_event_);
  look.view.line = last_line_;
  look.view.line_number = last_line_number_;
  pending_.reset(new Pending{std::move(look), last, false});
  mark_pending();
  pending_->look.view.event = "fill";
  take_(last, 0, pending_->look.view);
}
