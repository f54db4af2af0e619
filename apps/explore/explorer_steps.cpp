// explorer_steps: the step index of a session that ExplorerSteps runs
// itself: each line run live, its events and part counts recorded as steps,
// with folds of several lines into one step. explorer_replay.cpp rebuilds a
// step's part on demand.
#include "explorer_steps.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "explorer_picture.h"
#include "explorer_stream.h"

ExplorerSteps::ExplorerSteps(int order, int order_limit, const char *source,
                             bool restore_allowed)
    : order_(order),
      order_limit_(order_limit),
      source_(source),
      restore_allowed_(restore_allowed),
      stream_(explorer_string_stream(&transcript_)),
      explorer_(
          {order, order_limit, false, source, stream_, stream_,
           [this](const ExplorerEvent &event) { on_event(event); },
           [this](const ExplorerPart &) { ++parts_made_; }, restore_allowed,
           [this](const BPTreeEvent &event) { ids_.on_index_event(event); }}) {
  // The live session counts each step's parts; the replay words them.
  explorer_.set_parts_worded(false);
  ids_.renumber(explorer_.tree());
  checkpoint(0);
  steps_.push_back(
      {-1, -1, 1, "start", "start, order " + std::to_string(order)});
}

ExplorerSteps::~ExplorerSteps() {
  for (Checkpoint &kept : checkpoints_) bptree_destroy(&kept.tree);
  std::fclose(stream_);
}

void ExplorerSteps::checkpoint(int64_t event) {
  const BPTreeNode *tree = explorer_.tree();
  checkpoints_.push_back({event, bptree_clone(tree), ids_.save(tree)});
  changes_since_checkpoint_ = 0;
}

void ExplorerSteps::on_event(const ExplorerEvent &event) {
  const int64_t index = static_cast<int64_t>(events_.size());
  events_.push_back({event.kind, event.key, event.high, event.range, event.data,
                     static_cast<int64_t>(lines_.size()) - 1});
  // A new tree comes from no event that a replay could run again: it is
  // kept whole. Otherwise a copy is kept once the changes since the last
  // one would cost a replay about as much as a copy.
  if (event.kind == ExplorerEvent::kNewTree) {
    ids_.renumber(explorer_.tree());
    BPTreeStats stats;
    bptree_stats(explorer_.tree(), &stats);
    entries_ = stats.entries;
    checkpoint(index + 1);
  } else if (event.kind != ExplorerEvent::kLookup) {
    if (event.kind == ExplorerEvent::kStored) ++entries_;
    if (event.kind == ExplorerEvent::kRemoved) --entries_;
    if (++changes_since_checkpoint_ >= std::max<int64_t>(64, entries_ / 4)) {
      checkpoint(index + 1);
    }
  }
  const int64_t parts = std::max<int64_t>(parts_made_, 1);
  parts_made_ = 0;
  if (folding_ && steps() > fold_start_) {
    steps_.back().last_event = index;
    return;
  }
  if (folding_) {
    steps_.push_back({index, index, 1, "fill", fold_caption_});
  } else if (event.kind == ExplorerEvent::kNewTree) {
    auto [kind, caption] = explorer_new_tree(explorer_trimmed(lines_.back()));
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
  std::string text = std::move(transcript_);
  transcript_.clear();
  if (std::ferror(stream_)) {
    text += "(transcript lost)\n";
    std::clearerr(stream_);
  }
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
