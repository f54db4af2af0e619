// explorer_recorder: the steps of a session that its caller runs, each part
// drawn as it happens and handed over once its step is whole, until the
// caller wants no more; then one last step shows the tree at the end.
#include <string>
#include <utility>

#include "explorer_picture.h"
#include "explorer_steps.h"

struct ExplorerStepRecorder::Pending {
  std::vector<ExplorerStepView> views;  // the step's parts so far
  std::vector<std::string> marks;       // each one's marks in words
  TreeShot before;      // the tree as the last step taken left it
  ExplorerNodeIds ids;  // the watched explorer's nodes

  // Adds a part of the step, made by the line numbered number.
  void add(ExplorerStepView view, std::string marks_words,
           const std::string &line, int64_t number) {
    view.line = line;
    view.line_number = number;
    views.push_back(std::move(view));
    marks.push_back(std::move(marks_words));
  }
};

ExplorerStepRecorder::ExplorerStepRecorder(Take take)
    : take_(std::move(take)), pending_(new Pending) {}

ExplorerStepRecorder::~ExplorerStepRecorder() = default;

void ExplorerStepRecorder::watch(const Explorer &explorer, int order) {
  explorer_ = &explorer;
  const BPTreeNode *root = explorer.tree();
  pending_->ids.renumber(root);
  pending_->before = explorer_tree_shot(root, nullptr, pending_->ids);
  std::string marks;
  pending_->views.push_back(
      explorer_view_since(pending_->before, root, pending_->ids, "start",
                          "start, order " + std::to_string(order), &marks));
  pending_->marks.push_back(std::move(marks));
  steps_ = 1;
  deliver_step(0);
}

void ExplorerStepRecorder::begin_line(std::string_view line) {
  line_ = explorer_trimmed(line);
  ++line_number_;
}

void ExplorerStepRecorder::deliver_step(int64_t step) {
  Pending &pending = *pending_;
  bool wants_more = true;
  const int64_t parts = static_cast<int64_t>(pending.views.size());
  for (int64_t part = 0; part < parts; ++part) {
    ExplorerStepView &view = pending.views[static_cast<size_t>(part)];
    view.part = part;
    view.parts = parts;
    explorer_describe(step, &view, pending.marks[static_cast<size_t>(part)]);
    wants_more = take_(step, part, view) && wants_more;
  }
  pending.views.clear();
  pending.marks.clear();
  pending.before = explorer_tree_shot(explorer_->tree(), nullptr, pending.ids);
  taking_ = wants_more;
}

void ExplorerStepRecorder::on_part(const ExplorerPart &part) {
  if (!taking_) return;
  std::string marks;
  ExplorerStepView view =
      explorer_part_view(explorer_->tree(), part, pending_->ids, &marks);
  pending_->add(std::move(view), std::move(marks), line_, line_number_);
}

void ExplorerStepRecorder::on_index_event(const BPTreeEvent &event) {
  pending_->ids.on_index_event(event);
}

void ExplorerStepRecorder::on_event(const ExplorerEvent &event) {
  if (event.kind == ExplorerEvent::kNewTree) {
    pending_->ids.renumber(explorer_->tree());
  }
  const int64_t step = steps_++;
  if (!taking_) {
    if (first_left_out_ < 0) first_left_out_ = step;
    last_event_ = event;
    last_line_ = line_;
    last_line_number_ = line_number_;
    return;
  }
  if (pending_->views.empty()) {  // a new tree: one part
    auto [kind, caption] = explorer_new_tree(line_);
    std::string marks;
    ExplorerStepView view =
        explorer_view_since(pending_->before, explorer_->tree(), pending_->ids,
                            std::move(kind), std::move(caption), &marks);
    pending_->add(std::move(view), std::move(marks), line_, line_number_);
  }
  deliver_step(step);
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
      caption = explorer_new_tree(last_line_).second;
    } else {
      caption = what_happened(last_event_) +
                ": the tree as this step left it, its parts left out";
    }
    std::string marks;
    ExplorerStepView view =
        explorer_view_since(pending_->before, explorer_->tree(), pending_->ids,
                            "fill", std::move(caption), &marks);
    pending_->add(std::move(view), std::move(marks), last_line_,
                  last_line_number_);
    deliver_step(last);
  }
  if (!error.empty()) {
    std::string marks;
    ExplorerStepView view = explorer_view_since(
        explorer_tree_shot(explorer_->tree(), nullptr, pending_->ids),
        explorer_->tree(), pending_->ids, "error",
        "the batch stopped at an error: " + explorer_shown_line(error), &marks);
    pending_->add(std::move(view), std::move(marks), line_, line_number_);
    deliver_step(steps_++);
  }
}