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
// nodes that a `find` or `range` descended through, from the root by the
// descent rule, form the path.
//
// Two ways to see a session as steps. ExplorerSteps runs the session itself
// and rebuilds any step on demand, for a page that lays out only the step
// shown (the playground). ExplorerStepRecorder watches a session that its
// caller runs and hands over each step as it completes, for a page that
// holds every step's picture (the replay page of bptree-explore, whose
// `load` and `save` touch files, so that its lines cannot be run again).
#ifndef DIRECTORY_INDEX_EXPLORER_STEPS_H_
#define DIRECTORY_INDEX_EXPLORER_STEPS_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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
  std::string line;     // the line that made the step, trimmed; "" for step 0
  int64_t line_number = 0;  // that line's, from 1; 0 for step 0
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

  // The order of the session's tree as it is now, after its last line.
  int order() const { return explorer_.tree()->order; }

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

// Steps as a live session makes them. The caller builds its Explorer with
// an on_event that calls this recorder's on_event, calls watch() once the
// explorer exists, begin_line() before each line it runs, and finish() at
// the end. Each step goes to take() once it is complete, that is when the
// next step begins or at finish(), so that the path of the last `find` or
// `range` run between the two is marked on it.
//
// take() returns whether it wants more steps one by one. Once it says no,
// the recorder only counts the steps that follow, and finish() hands over a
// last one: the tree at the end, its marks what changed since the last step
// taken. So a session of any length costs the caller a bounded page.
class ExplorerStepRecorder {
 public:
  using Take = std::function<bool(int64_t step, const ExplorerStepView &view)>;

  explicit ExplorerStepRecorder(Take take);
  ~ExplorerStepRecorder();
  ExplorerStepRecorder(const ExplorerStepRecorder &) = delete;
  ExplorerStepRecorder &operator=(const ExplorerStepRecorder &) = delete;

  // The watched explorer's event. REQUIRES: watch() was called.
  void on_event(const ExplorerEvent &event);

  // Starts on explorer's tree, of order, as step 0. explorer must outlive
  // the recorder's last call.
  void watch(const Explorer &explorer, int order);

  // Line is the next one the explorer runs.
  void begin_line(std::string_view line);

  // Hands over the steps not yet taken. Call it once, after the last line.
  void finish();

  // Steps so far, step 0 included.
  int64_t steps() const { return steps_; }

  struct Pending;  // a step looked at, waiting for its path

 private:
  Take take_;
  const Explorer *explorer_ = nullptr;
  std::string line_;         // the line being run, trimmed
  int64_t line_number_ = 0;  // counts begin_line calls
  int64_t steps_ = 0;
  std::unique_ptr<Pending> pending_;
  std::vector<uint64_t> lookups_;  // of the last line that looked up since
  int64_t lookup_line_ = 0;        // that line's number
  std::string lookup_text_;        // and the line, trimmed
  bool taking_ = true;             // false once take() declined
  int64_t first_left_out_ = -1;    // the first step not taken, if any
  ExplorerEvent last_event_{ExplorerEvent::kNewTree, 0};
  std::string last_line_;  // of the last step left out
  int64_t last_line_number_ = 0;

  void hand_over();
  void mark_pending();
};

#endif  // DIRECTORY_INDEX_EXPLORER_STEPS_H_
