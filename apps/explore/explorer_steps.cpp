// explorer_steps: a session's steps and their parts, from the explorer's
// events and parts: the record a session keeps of them, the replay that
// rebuilds one part's tree, and each part's picture (a marked digraph in the
// form of bptree_print_dot, or the outline), caption and description.
#include "explorer_steps.h"

#include <directory_index/bptree.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

namespace {

// A node as a part sees it: identity, place and contents, with what the
// index is about to put into it. Nodes are listed in pre-order, the order in
// which bptree_print_dot numbers them n0, n1, ...
struct NodeShot {
  const BPTreeNode *node;
  int depth;
  bool is_leaf;
  std::vector<uint64_t> keys;
  std::vector<const BPTreeNode *> children;
  std::vector<size_t> child_ids;  // the children's indices in the shot

  bool same_as(const NodeShot &other) const {
    return is_leaf == other.is_leaf && keys == other.keys &&
           children == other.children;
  }
};

using TreeShot = std::vector<NodeShot>;

void take_shot(const BPTreeNode *node, int depth, const BPTreeEvent *event,
               TreeShot *shot) {
  const size_t id = shot->size();
  shot->push_back(
      {node,
       depth,
       node->is_leaf,
       std::vector<uint64_t>(node->keys, node->keys + node->keys_length),
       std::vector<const BPTreeNode *>(node->children,
                                       node->children + node->children_length),
       {}});
  if (event != nullptr && node == event->pending_node) {
    NodeShot &taken = (*shot)[id];
    taken.keys.insert(taken.keys.begin() + event->pending_index,
                      event->pending_key);
    if (event->pending_child != nullptr) {
      taken.children.insert(taken.children.begin() + event->pending_index + 1,
                            event->pending_child);
    }
  }
  const std::vector<const BPTreeNode *> children = (*shot)[id].children;
  for (const BPTreeNode *child : children) {
    (*shot)[id].child_ids.push_back(shot->size());
    take_shot(child, depth + 1, event, shot);
  }
}

// The tree below root as event shows it: what is pending in place, and a
// split root's new sibling, which has no parent yet, beside it.
TreeShot shot_of(const BPTreeNode *root, const BPTreeEvent *event = nullptr) {
  TreeShot shot;
  take_shot(root, 0, event, &shot);
  if (event != nullptr &&
      (event->kind == kBPTreeLeafSplit || event->kind == kBPTreeInnerSplit) &&
      event->pending_node == nullptr) {
    take_shot(event->sibling, 0, event, &shot);
  }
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

// The marks of a picture, by pre-order index.
struct Marks {
  std::vector<size_t> changed;
  std::vector<size_t> path;
  std::vector<size_t> hit;
};

bool has(const std::vector<size_t> &ids, size_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The indices of nodes in shot, in the order given; nodes not in it (freed,
// or not drawn) are left out.
std::vector<size_t> ids_of(const TreeShot &shot,
                           const std::vector<const BPTreeNode *> &nodes) {
  std::vector<size_t> ids;
  for (const BPTreeNode *node : nodes) {
    for (size_t i = 0; i < shot.size(); ++i) {
      if (shot[i].node == node) {
        if (!has(ids, i)) ids.push_back(i);
        break;
      }
    }
  }
  return ids;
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

// The line as a caption: without its line end and outer blanks.
std::string trimmed(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  return std::string(
      line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1));
}

// At most kLineShown bytes of line, cut before a character's first byte.
std::string shown_line(const std::string &line) {
  if (line.size() <= ExplorerSteps::kLineShown) return line;
  size_t cut = ExplorerSteps::kLineShown;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return line.substr(0, cut) + " \u2026 (" + std::to_string(line.size()) +
         " bytes)";
}

// A new tree's event and caption, from the line that made it.
std::pair<std::string, std::string> new_tree_of(const std::string &line) {
  const std::string word = line.substr(0, line.find_first_of(" \t"));
  const std::string event =
      word == "order" || word == "clear" ? word : std::string("fill");
  return {event, shown_line(line) + ": new tree"};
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

// "step 4, part 3 of 5, leaf-split: CAPTION; changed: ...".
void describe(int64_t step, ExplorerStepView *view,
              const std::string &marks_words) {
  view->description = "step " + std::to_string(step) + ", part " +
                      std::to_string(view->part + 1) + " of " +
                      std::to_string(view->parts) + ", " + view->event + ": " +
                      view->caption + marks_words;
}

// A part's view, the tree as the index shows it at the part.
ExplorerStepView part_view(const BPTreeNode *root, const ExplorerPart &part,
                           std::string *marks_words) {
  ExplorerStepView view;
  view.event = part.event;
  view.caption = part.caption;
  view.answer = part.answer;
  view.visited = part.visited;
  const TreeShot shot = shot_of(root, part.index_event);
  const Marks marks{ids_of(shot, part.changed), ids_of(shot, part.path),
                    ids_of(shot, part.hit)};
  draw(shot, marks, root, &view, marks_words);
  return view;
}

// A step of one part whose marks are what changed since before: step 0, a
// new tree, a fold, the end of a page.
ExplorerStepView whole_view(const TreeShot &before, const BPTreeNode *root,
                            std::string event, std::string caption,
                            std::string *marks_words) {
  ExplorerStepView view;
  view.event = std::move(event);
  view.caption = std::move(caption);
  const TreeShot after = shot_of(root);
  draw(after, Marks{changed_nodes(before, after), {}, {}}, root, &view,
       marks_words);
  return view;
}

}  // namespace

ExplorerSteps::ExplorerSteps(int order, int order_limit, const char *source,
                             bool restore_allowed)
    : order_(order),
      order_limit_(order_limit),
      source_(source),
      restore_allowed_(restore_allowed),
      stream_(std::tmpfile()),
      explorer_({order, order_limit, false, source, stream_, stream_,
                 [this](const ExplorerEvent &event) { on_event(event); },
                 [this](const ExplorerPart &) { ++parts_made_; },
                 restore_allowed}) {
  // The live session counts each step's parts; the replay words them.
  explorer_.set_parts_worded(false);
  steps_.push_back(
      {-1, -1, 1, "start", "start, order " + std::to_string(order)});
}

ExplorerSteps::~ExplorerSteps() { std::fclose(stream_); }

void ExplorerSteps::on_event(const ExplorerEvent &event) {
  const int64_t index = static_cast<int64_t>(events_.size());
  events_.push_back({event.kind, event.key, event.high,
                     static_cast<int64_t>(lines_.size()) - 1});
  const int64_t parts = std::max<int64_t>(parts_made_, 1);
  parts_made_ = 0;
  if (folding_ && steps() > fold_start_) {
    steps_.back().last_event = index;
    return;
  }
  if (folding_) {
    steps_.push_back({index, index, 1, "fill", fold_caption_});
  } else if (event.kind == ExplorerEvent::kNewTree) {
    auto [kind, caption] = new_tree_of(trimmed(lines_.back()));
    steps_.push_back({index, index, 1, std::move(kind), std::move(caption)});
  } else {
    steps_.push_back({index, index, parts, "", ""});
  }
}

std::string ExplorerSteps::run_line(std::string_view line,
                                    ExplorerStatus *status) {
  std::string_view bare = line;
  if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
  lines_.emplace_back(bare);
  parts_made_ = 0;
  bool changed = false;
  *status =
      explorer_.run_line(line, static_cast<int64_t>(lines_.size()), &changed);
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

int64_t ExplorerSteps::parts(int64_t step) const {
  return steps_[static_cast<size_t>(step)].parts;
}

ExplorerStepView ExplorerSteps::view(int64_t step, int64_t part) const {
  const Step &shown = steps_[static_cast<size_t>(step)];
  // Steps of one part made of the index's parts are replayed to that part;
  // the others to the step's last event, marked against the tree before.
  const bool by_parts = shown.kind.empty();
  ExplorerStepView view;
  std::string marks_words;
  TreeShot before;
  FILE *sink = std::fopen("/dev/null", "w");
  const Explorer *replay_of = nullptr;
  int64_t next_event = 0;
  int64_t next_part = 0;
  bool done = false;
  ExplorerConfig config{order_, order_limit_, false, source_, sink, sink};
  config.restore_allowed = restore_allowed_;
  Explorer *replay_parts = nullptr;
  config.on_event = [&](const ExplorerEvent &) {
    if (done) return;
    const int64_t index = next_event++;
    // The parts are made for the step shown alone.
    if (by_parts && index + 1 == shown.first_event) {
      replay_parts->set_parts_wanted(true);
    }
    if (by_parts) return;
    if (index + 1 == shown.first_event) before = shot_of(replay_of->tree());
    if (index == shown.last_event) {
      view = whole_view(before, replay_of->tree(), shown.kind, shown.caption,
                        &marks_words);
      done = true;
    }
  };
  if (by_parts) {
    config.on_part = [&](const ExplorerPart &made) {
      if (done || next_event != shown.first_event) return;
      if (next_part++ == part) {
        view = part_view(replay_of->tree(), made, &marks_words);
        done = true;
      }
    };
  }
  Explorer replay(config);
  replay_of = &replay;
  replay_parts = &replay;
  replay.set_parts_wanted(by_parts && shown.first_event == 0);
  if (shown.first_event <= 0) before = shot_of(replay.tree());
  if (step == 0) {
    view = whole_view(before, replay.tree(), shown.kind, shown.caption,
                      &marks_words);
  } else {
    bool changed = false;
    const int64_t last_line =
        events_[static_cast<size_t>(shown.last_event)].line;
    for (int64_t line = 0; line <= last_line && !done; ++line) {
      replay.run_line(lines_[static_cast<size_t>(line)], line + 1, &changed);
    }
  }
  std::fclose(sink);
  if (shown.last_event >= 0) {
    const Event &at = events_[static_cast<size_t>(shown.last_event)];
    view.line = trimmed(lines_[static_cast<size_t>(at.line)]);
    view.line_number = at.line + 1;
  }
  view.part = part;
  view.parts = shown.parts;
  describe(step, &view, marks_words);
  return view;
}

struct ExplorerStepRecorder::Pending {
  std::vector<ExplorerStepView> views;  // the step's parts so far
  std::vector<std::string> marks;       // each one's marks in words
  TreeShot before;  // the tree as the last step taken left it
};

ExplorerStepRecorder::ExplorerStepRecorder(Take take)
    : take_(std::move(take)), pending_(new Pending) {}

ExplorerStepRecorder::~ExplorerStepRecorder() = default;

void ExplorerStepRecorder::watch(const Explorer &explorer, int order) {
  explorer_ = &explorer;
  const BPTreeNode *root = explorer.tree();
  pending_->before = shot_of(root);
  std::string marks;
  pending_->views.push_back(whole_view(pending_->before, root, "start",
                                       "start, order " + std::to_string(order),
                                       &marks));
  pending_->marks.push_back(std::move(marks));
  steps_ = 1;
  hand_over(0);
}

void ExplorerStepRecorder::begin_line(std::string_view line) {
  line_ = trimmed(line);
  ++line_number_;
}

// Hands over the parts of step, as many as there are, and forgets them.
void ExplorerStepRecorder::hand_over(int64_t step) {
  Pending &pending = *pending_;
  bool wants_more = true;
  const int64_t parts = static_cast<int64_t>(pending.views.size());
  for (int64_t part = 0; part < parts; ++part) {
    ExplorerStepView &view = pending.views[static_cast<size_t>(part)];
    view.part = part;
    view.parts = parts;
    describe(step, &view, pending.marks[static_cast<size_t>(part)]);
    wants_more = take_(step, part, view) && wants_more;
  }
  pending.views.clear();
  pending.marks.clear();
  pending.before = shot_of(explorer_->tree());
  taking_ = wants_more;
}

void ExplorerStepRecorder::on_part(const ExplorerPart &part) {
  if (!taking_) return;
  std::string marks;
  ExplorerStepView view = part_view(explorer_->tree(), part, &marks);
  view.line = line_;
  view.line_number = line_number_;
  pending_->views.push_back(std::move(view));
  pending_->marks.push_back(std::move(marks));
}

void ExplorerStepRecorder::on_event(const ExplorerEvent &event) {
  const int64_t step = steps_++;
  if (!taking_) {
    if (first_left_out_ < 0) first_left_out_ = step;
    last_event_ = event;
    last_line_ = line_;
    last_line_number_ = line_number_;
    return;
  }
  if (pending_->views.empty()) {  // a new tree: one part
    auto [kind, caption] = new_tree_of(line_);
    std::string marks;
    ExplorerStepView view =
        whole_view(pending_->before, explorer_->tree(), std::move(kind),
                   std::move(caption), &marks);
    view.line = line_;
    view.line_number = line_number_;
    pending_->views.push_back(std::move(view));
    pending_->marks.push_back(std::move(marks));
  }
  hand_over(step);
}

namespace {

// What a step left out did, in a word and its key.
std::string what_happened(const ExplorerEvent &event) {
  const std::string key = std::to_string(event.key);
  switch (event.kind) {
    case ExplorerEvent::kStored:
      return "stored " + key;
    case ExplorerEvent::kReplaced:
      return "replaced " + key;
    case ExplorerEvent::kRemoved:
      return "removed " + key;
    case ExplorerEvent::kLookup:
      return event.range ? "range " + key + " " + std::to_string(event.high)
                         : "find " + key;
    case ExplorerEvent::kNewTree:
      break;
  }
  return "a new tree";
}

}  // namespace

void ExplorerStepRecorder::finish(const std::string &error) {
  const int64_t last = steps_ - 1;
  if (first_left_out_ >= 0) {
    // The steps left out end in one picture, marked against the last taken.
    std::string caption;
    if (last > first_left_out_) {
      caption = "the tree at the end: steps " +
                std::to_string(first_left_out_) + " to " +
                std::to_string(last - 1) +
                " are left out, and the marks show what changed since step " +
                std::to_string(first_left_out_ - 1);
    } else if (last_event_.kind == ExplorerEvent::kNewTree) {
      caption = new_tree_of(last_line_).second;
    } else {
      caption = what_happened(last_event_) +
                ": the tree as this step left it, its parts left out";
    }
    std::string marks;
    ExplorerStepView view = whole_view(pending_->before, explorer_->tree(),
                                       "fill", std::move(caption), &marks);
    view.line = last_line_;
    view.line_number = last_line_number_;
    pending_->views.push_back(std::move(view));
    pending_->marks.push_back(std::move(marks));
    hand_over(last);
  }
  if (!error.empty()) {
    std::string marks;
    ExplorerStepView view = whole_view(
        shot_of(explorer_->tree()), explorer_->tree(), "error",
        "the batch stopped at an error: " + shown_line(error), &marks);
    view.line = line_;
    view.line_number = line_number_;
    pending_->views.push_back(std::move(view));
    pending_->marks.push_back(std::move(marks));
    hand_over(steps_++);
  }
}
