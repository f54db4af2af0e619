// explorer_replay: one part of an ExplorerSteps session, rebuilt on demand.
// A fresh explorer takes a copy of the latest tree kept before the step,
// runs the events from there to the step without making parts, then runs
// the step's own operation again with parts on until the part wanted is
// made, and draws that part alone.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "explorer_picture.h"
#include "explorer_steps.h"
#include "explorer_stream.h"

const ExplorerSteps::Checkpoint &ExplorerSteps::checkpoint_before(
    int64_t event) const {
  // The first checkpoint is before event 0, so one always qualifies.
  size_t low = 0;
  size_t high = checkpoints_.size();
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (checkpoints_[middle].event <= event) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return checkpoints_[low];
}

std::string ExplorerSteps::line_of(const Event &event) {
  char line[96];
  switch (event.kind) {
    case ExplorerEvent::kStored:
    case ExplorerEvent::kReplaced:
      std::snprintf(line, sizeof line, "set %" PRIu64 " %" PRIu64, event.key,
                    event.data);
      break;
    case ExplorerEvent::kRemoved:
      std::snprintf(line, sizeof line, "delete %" PRIu64, event.key);
      break;
    case ExplorerEvent::kLookup:
      if (event.range) {
        std::snprintf(line, sizeof line, "range %" PRIu64 " %" PRIu64,
                      event.key, event.high);
      } else {
        std::snprintf(line, sizeof line, "find %" PRIu64, event.key);
      }
      break;
    case ExplorerEvent::kNewTree:
      return "";
  }
  return line;
}

void ExplorerSteps::replay_events(Explorer *replay, ExplorerNodeIds *ids,
                                  int64_t from, int64_t to) const {
  for (int64_t index = from; index < to; ++index) {
    const Event &event = events_[static_cast<size_t>(index)];
    if (event.kind == ExplorerEvent::kLookup) continue;  // changes nothing
    if (event.kind == ExplorerEvent::kNewTree) {
      // Every new tree is kept, just after its event.
      const Checkpoint &kept = checkpoint_before(index + 1);
      replay->adopt(bptree_clone(kept.tree));
      ids->restore(replay->tree(), kept.ids);
      continue;
    }
    bool changed = false;
    replay->run_line(line_of(event), event.line + 1, &changed);
  }
}

ExplorerStepView ExplorerSteps::view(int64_t step, int64_t part) const {
  const Step &shown = steps_[static_cast<size_t>(step)];
  // Steps of one part made of the index's parts are replayed to that part;
  // the others to the step's last event, marked against the tree before.
  const bool by_parts = shown.kind.empty();
  const int64_t first = step == 0 ? 0 : shown.first_event;
  ExplorerStepView view;
  std::string marks_words;
  ExplorerNodeIds ids;
  bool taken = false;
  int64_t next_part = 0;
  // Closed after the replay, which writes to it, whichever way view returns.
  const auto close = [](FILE *stream) { std::fclose(stream); };
  const std::unique_ptr<FILE, decltype(close)> sink(
      explorer_discarding_stream(), close);
  ExplorerConfig config{order_,  order_limit_, false,
                        source_, sink.get(),   sink.get()};
  config.restore_allowed = restore_allowed_;
  Explorer *replay_of = nullptr;
  config.on_index_event = [&](const BPTreeEvent &event) {
    if (!taken) ids.on_index_event(event);
  };
  if (by_parts) {
    config.on_part = [&](const ExplorerPart &made) {
      if (taken || next_part++ != part) return;
      view = explorer_part_view(replay_of->tree(), made, ids, &marks_words);
      taken = true;
      replay_of->set_parts_wanted(false);
    };
  }
  Explorer replay(config);
  replay_of = &replay;
  replay.set_parts_wanted(false);
  const Checkpoint &start = checkpoint_before(first);
  replay.adopt(bptree_clone(start.tree));
  ids.restore(replay.tree(), start.ids);
  replay_events(&replay, &ids, start.event, first);
  if (by_parts) {
    // Listening stops once the part is taken: the rest of the operation
    // makes no part and follows no id.
    replay.set_parts_wanted(true);
    const Event &event = events_[static_cast<size_t>(first)];
    bool changed = false;
    replay.run_line(line_of(event), event.line + 1, &changed);
  } else {
    const TreeShot before = explorer_tree_shot(replay.tree(), nullptr, ids);
    if (step > 0) replay_events(&replay, &ids, first, shown.last_event + 1);
    view = explorer_view_since(before, replay.tree(), ids, shown.kind,
                               shown.caption, &marks_words);
  }
  if (shown.last_event >= 0) {
    const Event &at = events_[static_cast<size_t>(shown.last_event)];
    view.line = explorer_trimmed(lines_[static_cast<size_t>(at.line)]);
    view.line_number = at.line + 1;
  }
  view.part = part;
  view.parts = shown.parts;
  explorer_describe(step, &view, marks_words);
  return view;
}
