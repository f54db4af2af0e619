// explorer_steps: a session of the explorer's language seen as steps, and
// each step as the parts that the index went through, for pages that step
// through a session's trees and mark what each part touched.
//
// Steps. Step 0 is the tree the session starts with. Each key that a command
// stores, replaces or removes is one step, and so is each key that `find`
// looks up, each `range`, and each replacement of the tree (order, clear,
// load); a caller may fold the events of several lines into one step (a
// random fill, an opened script). Lines that neither change the tree nor
// look anything up add no step.
//
// Parts. A step is the sequence of sub-steps ("parts") that the index itself
// reports while it runs the step's operation (bptree_set_observer), in the
// order it does them, numbered from 0; a step's last part shows the tree as
// the step left it. The event kinds, in ExplorerStepView::event:
//   start        step 0, the empty tree                            (1 part)
//   order clear  the tree replaced by `order N`, `clear`           (1 part)
//   fill         the tree replaced by `load` or `restore`, or a folded
//                step                                            (1 part)
//   insertion    descend, then place or replace, then for each level that
//                overflowed leaf-split or inner-split, and grow when the
//                root split
//   deletion     descend, remove, then for each level that fell short
//                borrow or merge, and shrink when the root lost its level
//   find         descend, then found or not-found
//   range        descend, then one range part per leaf that the walk read
// A descent is one part per inner node visited, each with its comparison
// (one part when the root is a leaf).
//   error        the replay page's last step after a batch stopped at an
//                error                                           (1 part)
// A part's picture is the tree at that moment, with what the index is about
// to put into a node drawn there already: a key placed into a full leaf
// shows it holding 2k + 1 keys until the split; after a split the parent
// holds the separator and the new node (the index does that next), so a
// parent that overflows in turn is drawn with one key too many, as the
// caption says, until its own split; over a root that split and its new
// sibling stands already the root that the growth makes, holding the key
// that moves up.
//
// Marks, as SVG classes of the digraph's nodes and edges (space-separated
// when several apply; each is also drawn differently, so that no mark needs
// colour):
//   changed  a node that the part created or changed        (thick border)
//   path     a node or edge of the descent, in descend parts and in every
//            later part of a find or range                  (dashed)
//   hit      the leaf holding a found key, or every leaf that a range has
//            read so far that held a key in range           (rounded)
// Node attributes: changed adds penwidth=3, path style "dashed", hit style
// "rounded" (combined as style="dashed,rounded"); a path edge carries
// [class="path", style="dashed", penwidth=2]. Otherwise the digraph is
// bptree_print_dot's text, but that each node's name is n<ID>, its id
// (explorer_ids.h). A step of one part that is not the index's (start, a
// new tree, a fold, the replay page's step for steps left out) marks as
// changed the nodes not in the tree before it, by id, keys and children.
//
// Only the part shown is ever laid out: a session keeps its lines and, per
// step, which events it spans and how many parts, and rebuilds a part's tree
// by running its step again on a copy of the tree before it. Copies are
// kept every so often (after each new tree, and once entries changed by a
// quarter of the tree's size or 64, whichever is more), and the events
// between the latest copy and the step are run again without parts. So
// showing a part costs a copy of the tree, at most that many operations
// and the parts of its own step before it, whatever the session's length;
// a session of 10^5 insertions keeps 10^5 small records and some forty
// copies of a growing tree, about five times its entries in all.
//
// Two ways to see a session as steps. ExplorerSteps runs the session itself
// and rebuilds any part on demand, for a page that lays out only the part
// shown (the playground). ExplorerStepRecorder watches a session that its
// caller runs and hands over each part as it happens, for a page that holds
// every part's picture (the replay page of bptree-explore, whose `load` and
// `save` touch files, so that its lines cannot be run again).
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
#include "explorer_ids.h"

// What a page shows of one part of one step.
struct ExplorerStepView {
  // The part's kind: one of the event kinds listed above ("descend",
  // "leaf-split", "found", ...).
  std::string event;
  int64_t part = 0;   // this part, from 0
  int64_t parts = 1;  // the step's count of parts, >= 1
  // The part's reason in the tree's own numbers, one sentence, e.g. "leaf
  // [10 20 30 40 50] holds 5 keys, more than 2 × 2: leaf split; [10 20]
  // stays, [30 40 50] moves to a new right leaf, and 30 is copied up into
  // the root [30]". A new tree's is its line, cut to kLineShown bytes, and
  // ": new tree"; a fold's is the caption given to begin_fold.
  std::string caption;
  // For the parts of a find or range: the answer, naming the command, as
  // "find 30: 300", "find 31: not stored", "range 10 40: 3 entries";
  // otherwise "".
  std::string answer;
  // Nodes that the find or range visited up to this part (the descent's,
  // then each leaf a range read); 0 for other steps.
  int64_t visited = 0;
  // The part and its marks in words, for the picture's <title> and <desc>:
  // "step 4, part 3 of 5, leaf-split: CAPTION; changed: leaf [10 20], leaf
  // [30 40 50], root [30]" (then "; path: ..." and "; hit: ..." when
  // marked; nodes named "root", "inner node" or "leaf" and their keys).
  std::string description;
  std::string stats;  // the `stats` line of the part's tree
  int64_t nodes = 0;  // nodes of the part's tree
  // The part's tree as a Graphviz digraph with the marks above; empty when
  // the tree has more than the drawing limit's nodes.
  std::string dot;
  std::string outline;  // the `print` outline, when dot is empty
  // The part as JSON, for a page that draws it itself: its tree's nodes by
  // id, with their keys (decimal strings) and children, and what the part
  // marks. The form is given in docs/explorer.md.
  std::string scene;
  std::string line;  // the line that made the step, trimmed; "" for step 0
  int64_t line_number = 0;  // that line's, from 1; 0 for step 0
};

class ExplorerSteps {
 public:
  // A tree with more nodes than this is shown as its outline: a layout of
  // thousands of records takes seconds and is too dense to read. A tree of
  // exactly kDrawLimit nodes is drawn.
  static constexpr int64_t kDrawLimit = 2000;
  // A caption shows at most this many bytes of a line.
  static constexpr size_t kLineShown = 120;

  // A session over an empty tree of order; errors name source. Files are
  // refused, but for `restore` when restore_allowed (ExplorerConfig's); a
  // tree it reads is kept as a copy, so its file is read once.
  ExplorerSteps(int order, int order_limit, const char *source,
                bool restore_allowed = false);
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

  // Step step's count of parts, >= 1, known without laying anything out.
  // REQUIRES: 0 <= step < steps().
  int64_t parts(int64_t step) const;

  // Part part of step step. REQUIRES: 0 <= step < steps(), 0 <= part <
  // parts(step).
  ExplorerStepView view(int64_t step, int64_t part) const;

  // The step's last part: the tree as the step left it.
  ExplorerStepView view(int64_t step) const {
    return view(step, parts(step) - 1);
  }

  // The order of the session's tree as it is now, after its last line.
  int order() const { return explorer_.tree()->order; }

  // The session's tree as it is now; the session keeps owning it.
  BPTreeNode *tree() const { return explorer_.tree(); }

  // The lines run so far, each without its line end.
  const std::vector<std::string> &lines() const { return lines_; }

 private:
  struct Event {
    ExplorerEvent::Kind kind;
    uint64_t key;
    uint64_t high;
    bool range;
    uint64_t data;
    int64_t line;  // index into lines_
  };
  struct Step {
    int64_t first_event;  // -1 for step 0
    int64_t last_event;
    int64_t parts;
    // The event of a step of one part that is no index's (start, a new
    // tree, a fold), with its caption; "" for a step made of parts.
    std::string kind;
    std::string caption;
  };
  // A copy of the tree as it stood before event `event` (after every event
  // before it), with its nodes' ids: a replay starts from the latest one at
  // or before the event it wants. There is one before event 0, one after
  // each new tree, and one whenever enough entries changed since the last.
  struct Checkpoint {
    int64_t event;
    BPTreeNode *tree;  // owned
    ExplorerNodeIds::Saved ids;
  };

  int order_;
  int order_limit_;
  const char *source_;
  bool restore_allowed_;
  std::string transcript_;  // explorer_'s answers and errors, one line's
  FILE *stream_;            // owned: writes to transcript_
  Explorer explorer_;       // the live session, whose answers run_line returns
  ExplorerNodeIds ids_;     // the live session's nodes
  std::vector<std::string> lines_;
  std::vector<Event> events_;
  std::vector<Step> steps_;
  std::vector<Checkpoint> checkpoints_;  // by event, ascending
  int64_t entries_ = 0;                  // in the live tree
  int64_t changes_since_checkpoint_ = 0;
  int64_t parts_made_ = 0;  // since the last event
  bool folding_ = false;
  int64_t fold_start_ = 0;  // steps() when begin_fold was called
  std::string fold_caption_;

  void on_event(const ExplorerEvent &event);
  void checkpoint(int64_t event);
  const Checkpoint &checkpoint_before(int64_t event) const;
  // Brings replay's tree (and ids) from just before event from to just
  // before event to, with no part made.
  void replay_events(Explorer *replay, ExplorerNodeIds *ids, int64_t from,
                     int64_t to) const;
  // The line that runs event's operation again: "set K V", "delete K",
  // "find K" or "range LOW HIGH".
  static std::string line_of(const Event &event);
};

// Steps as a live session makes them. The caller builds its Explorer with
// an on_event, an on_part and an on_index_event that call this recorder's
// on_event, on_part and on_index_event, calls watch() once the explorer exists,
// begin_line() before each line it runs, and finish() at the end, telling it
// whether the session stopped at an error. Each part goes to take() as soon as
// the step it belongs to is complete, its parts in order.
//
// take() returns whether it wants more steps. Once it says no (after any
// part), the recorder still hands over the rest of that step's parts, then
// only counts the steps that follow, and finish() hands over one last step
// of one part: the tree at the end (event "fill"), its marks what changed
// since the last step taken. A session that stopped at an error ends with a
// step of one part whose event is "error" and whose caption quotes the
// error line. So a session of any length costs the caller a bounded page.
class ExplorerStepRecorder {
 public:
  using Take = std::function<bool(int64_t step, int64_t part,
                                  const ExplorerStepView &view)>;

  explicit ExplorerStepRecorder(Take take);
  ~ExplorerStepRecorder();
  ExplorerStepRecorder(const ExplorerStepRecorder &) = delete;
  ExplorerStepRecorder &operator=(const ExplorerStepRecorder &) = delete;

  // The watched explorer's events. REQUIRES: watch() was called.
  void on_event(const ExplorerEvent &event);
  void on_part(const ExplorerPart &part);
  void on_index_event(const BPTreeEvent &event);

  // Starts on explorer's tree, of order, as step 0. explorer must outlive
  // the recorder's last call.
  void watch(const Explorer &explorer, int order);

  // Line is the next one the explorer runs.
  void begin_line(std::string_view line);

  // Hands over the steps not yet taken. Call it once, after the last line;
  // error is the error line that stopped the session, or "" when it ran to
  // its end.
  void finish(const std::string &error = "");

  // Steps so far, step 0 included.
  int64_t steps() const { return steps_; }

  struct Pending;  // the parts of the step being made

 private:
  Take take_;
  const Explorer *explorer_ = nullptr;
  std::string line_;         // the line being run, trimmed
  int64_t line_number_ = 0;  // counts begin_line calls
  int64_t steps_ = 0;
  std::unique_ptr<Pending> pending_;
  bool taking_ = true;           // false once take() declined
  int64_t first_left_out_ = -1;  // the first step not taken, if any
  ExplorerEvent last_event_{ExplorerEvent::kNewTree, 0};
  std::string last_line_;  // of the last step left out
  int64_t last_line_number_ = 0;

  // Hands the parts of step to take_, as many as there are, and forgets
  // them.
  void deliver_step(int64_t step);
};

// At most ExplorerSteps::kLineShown bytes of line, cut before a character's
// first byte (never inside a UTF-8 sequence), and then " … (N bytes)" when
// it was longer.
std::string explorer_shown_line(const std::string &line);

#endif  // DIRECTORY_INDEX_EXPLORER_STEPS_H_
