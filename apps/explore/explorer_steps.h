// explorer_steps: a session of the explorer's language seen as steps, one
// per key that a command stores or removes, for pages that step through a
// session's trees and mark what each step changed.
//
// Step 0 is the tree the session starts with. Each event of kStored,
// kReplaced or kRemoved is one step, and so is each replacement of the tree
// (order, clear, load); a caller may fold the events of several lines into
// one step (a random fill, an opened script). Lines that change nothing add
// no step.
//
// Only the step shown is ever laid out: a session keeps its lines and, per
// step, which events it spans, and rebuilds a step's tree by running the
// lines again up to that step's last event. So a session of 10^5 insertions
// keeps 10^5 small records, not 10^5 trees.
//
// Marks: a node that a step changed or created is one that did not exist,
// by identity and keys and children, in the tree just before the step; the
// nodes that a `find` or `range` on the last line descended through, from
// the root by the descent rule, form the path.
#ifndef EXPLORER_STEPS_H_
#define EXPLORER_STEPS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "explorer.h"

// What a page shows of one step.
struct ExplorerStepView {
  std::string caption;  // the key and what happened to the tree
  std::string stats;    // the `stats` line of the step's tree
  int64_t nodes = 0;    // nodes of the step's tree
  // The step's tree as a Graphviz digraph whose changed nodes carry the SVG
  // class "changed" and path nodes the class "path"; empty when the tree has
  // more than the drawing limit's nodes.
  std::string dot;
  std::string outline;  // the `print` outline, when dot is empty
};

class ExplorerSteps {
 public:
  // A tree with more nodes than this is shown as its outline: a layout of
  // thousands of records takes seconds and is too dense to read.
  static constexpr int64_t kDrawLimit = 2000;

  // A session over an empty tree of order; errors name source.
  ExplorerSteps(int order, int order_limit, const char *source);
  ~ExplorerSteps();
  ExplorerSteps(const ExplorerSteps &) = delete;
  ExplorerSteps &operator=(const ExplorerSteps &) = delete;

  // Runs line as the session's next line; returns what bptree-explore
  // writes for it, answers and error lines in the order written.
  std::string run_line(std::string_view line, ExplorerStatus *status);

  // Between these two calls, every event is folded into one step captioned
  // caption. Lines that change nothing leave no step behind.
  void begin_fold(std::string caption);
  void end_fold();

  // Steps, step 0 included: always >= 1.
  int64_t steps() const { return static_cast<int64_t>(steps_.size()); }

  // Step step's picture; the last step's carries the path of a find or
  // range on the session's last line.
  // REQUIRES: 0 <= step < steps().
  ExplorerStepView view(int64_t step) const;

  // The lines run so far, each without its line end.
  const std::vector<std::string> &lines() const { return lines_; }

 private:
  struct Event {
    ExplorerEvent::Kind kind;
    uint64_t key;
    int64_t line;  // index into lines_
  };
  struct Step {
    int64_t first_event;  // -1 for step 0
    int64_t last_event;
    std::string caption;  // of a fold or a new tree; otherwise made at view
  };

  int order_;
  int order_limit_;
  const char *source_;
  FILE *stream_;       // owned: explorer_'s answers and errors, one line's
  Explorer explorer_;  // the live session, whose answers run_line returns
  std::vector<std::string> lines_;
  std::vector<Event> events_;
  std::vector<Step> steps_;
  std::vector<uint64_t> lookups_;  // keys looked up by the last line
  bool folding_ = false;
  int64_t fold_start_ = 0;  // steps() when begin_fold was called
  std::string fold_caption_;

  void on_event(const ExplorerEvent &event);
};

#endif  // EXPLORER_STEPS_H_
