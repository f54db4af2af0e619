// explorer_replay: one part of an ExplorerSteps session, rebuilt by running
// the session's lines again in a fresh explorer up to that part, which alone
// is made and drawn.
#include <cstdio>
#include <string>

#include "explorer_picture.h"
#include "explorer_steps.h"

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
  ExplorerNodeIds ids;
  config.on_index_event = [&](const BPTreeEvent &event) {
    ids.on_index_event(event);
  };
  config.on_event = [&](const ExplorerEvent &event) {
    if (done) return;
    if (event.kind == ExplorerEvent::kNewTree) ids.renumber(replay_of->tree());
    const int64_t index = next_event++;
    // The parts are made for the step shown alone.
    if (by_parts && index + 1 == shown.first_event) {
      replay_parts->set_parts_wanted(true);
    }
    if (by_parts) return;
    if (index + 1 == shown.first_event)
      before = explorer_tree_shot(replay_of->tree(), nullptr, ids);
    if (index == shown.last_event) {
      view = explorer_view_since(before, replay_of->tree(), ids, shown.kind,
                                 shown.caption, &marks_words);
      done = true;
    }
  };
  if (by_parts) {
    config.on_part = [&](const ExplorerPart &made) {
      if (done || next_event != shown.first_event) return;
      if (next_part++ == part) {
        view = explorer_part_view(replay_of->tree(), made, ids, &marks_words);
        done = true;
      }
    };
  }
  Explorer replay(config);
  replay_of = &replay;
  replay_parts = &replay;
  ids.renumber(replay.tree());
  replay.set_parts_wanted(by_parts && shown.first_event == 0);
  if (shown.first_event <= 0) {
    before = explorer_tree_shot(replay.tree(), nullptr, ids);
  }
  if (step == 0) {
    view = explorer_view_since(before, replay.tree(), ids, shown.kind,
                               shown.caption, &marks_words);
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
    view.line = explorer_trimmed(lines_[static_cast<size_t>(at.line)]);
    view.line_number = at.line + 1;
  }
  view.part = part;
  view.parts = shown.parts;
  explorer_describe(step, &view, marks_words);
  return view;
}
