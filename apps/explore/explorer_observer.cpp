// explorer_observer: the bridge from the index's observer to the explorer's
// parts. While one operation runs, an ExplorerScopedObserver makes the
// interpreter's state the index's observer; each event becomes parts
// (explorer_parts.h), which go to `trace` and on_part at once, or, for a find
// or range, once its answer is known.
#include <string>
#include <utility>
#include <vector>

#include "explorer_state.h"

void Explorer::State::deliver(const ExplorerPart &part) const {
  if (trace) {
    std::fprintf(config.out, "  %s: %s\n", part.event.c_str(),
                 part.caption.c_str());
  }
  if (config.on_part && parts_wanted && !parts_unstepped) config.on_part(part);
}

void Explorer::State::release(const std::string &answer) {
  for (size_t i = 0; i < deferred.size(); ++i) {
    ExplorerPart &part = deferred[i];
    // The answer shows once the search has reached it.
    const bool last = i + 1 == deferred.size();
    part.answer = ExplorerPartMaker::shows_answer(part, last) ? answer : "";
    part.index_event = nullptr;  // reported and gone
    deliver(part);
  }
  deferred.clear();
}

void Explorer::State::observe(const BPTreeEvent *event, void *context) {
  auto *state = static_cast<State *>(context);
  if (state->config.on_index_event) state->config.on_index_event(*event);
  // A caller may stop wanting parts while an operation runs.
  if (!state->wants_parts()) return;
  std::vector<ExplorerPart> parts;
  state->maker.on_index_event(*event, &parts);
  for (ExplorerPart &part : parts) {
    if (state->defer_parts) {
      state->deferred.push_back(std::move(part));
    } else {
      state->deliver(part);
    }
  }
}

ExplorerScopedObserver::ExplorerScopedObserver(
    Explorer::State *state, ExplorerPartMaker::Operation operation,
    uint64_t key, uint64_t high)
    : state_(state),
      wants_parts_(state->wants_parts()),
      active_(wants_parts_ || state->config.on_index_event) {
  if (!active_) return;
  state->maker.begin(operation, key, high, state->trace || state->parts_worded);
  state->defer_parts = operation == ExplorerPartMaker::kFind ||
                       operation == ExplorerPartMaker::kRange;
  state->parts_unstepped = false;
  previous_ = bptree_get_observer(&previous_context_);
  bptree_set_observer(&Explorer::State::observe, state);
}

ExplorerScopedObserver::~ExplorerScopedObserver() {
  if (!active_) return;
  bptree_set_observer(previous_, previous_context_);
  state_->defer_parts = false;
  state_->parts_unstepped = false;
}
