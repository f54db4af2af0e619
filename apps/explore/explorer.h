// explorer: the explorer program's command language. An interpreter holds one
// tree and runs command lines against it, one at a time, writing answers to
// one stream and errors to another, so that the language runs the same in the
// program, in tests and under a fuzzer.
//
// Commands are described once, in a table (name, number of words, usage,
// summary, handler); the word count is checked from the table before any
// handler runs, and `help` is written from it. A line is split into words at
// blanks; blank lines and lines whose first word starts with '#' are skipped.
//
// Every word of a command is parsed before the command acts: a line with a
// bad word reports one error and changes nothing. The same holds for `load`,
// which reads its whole file before it replaces the tree, and for `save`,
// which writes to a new file beside its target and renames it over the target
// only once everything is written.
//
// Errors are one line each, "SOURCE:LINE: MESSAGE", on the error stream.
// Inside this module and in its two helpers below, whatever can fail returns
// a std::string: empty on success, otherwise the message, which the
// interpreter alone writes out.
//
// Ownership: the interpreter owns its tree; the streams belong to the caller
// and must outlive the interpreter.
#ifndef DIRECTORY_INDEX_EXPLORER_H_
#define DIRECTORY_INDEX_EXPLORER_H_

#include <directory_index/bptree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "explorer_parts.h"

// What a command did to the tree, one event per key: a caller that wants
// every intermediate tree (the replay page, the playground) looks at the
// tree from inside on_event, when it has taken exactly that one change.
struct ExplorerEvent {
  enum Kind {
    kStored,    // key was new
    kReplaced,  // key was stored; its value changed, the shape did not
    kRemoved,   // key left the tree
    kNewTree,   // load, order or clear replaced the whole tree
    kLookup,    // find looked up key, or range walked from key to high
  };
  Kind kind;
  uint64_t key;        // 0 for kNewTree
  uint64_t high = 0;   // a range's upper bound
  bool range = false;  // kLookup: a range (from key to high), not a find
  uint64_t data = 0;   // kStored, kReplaced: the value stored under key
};

struct ExplorerConfig {
  int order;           // the first tree's; REQUIRES: 1 ... order_limit
  int order_limit;     // the largest order `order` accepts; <= kMaxOrder
  bool files_allowed;  // false: `load` and `save` are refused as errors
  const char *source;  // names the input in error lines, e.g. "<stdin>"
  FILE *out;           // answers
  FILE *err;           // error lines
  // Called after each event, before the command goes on; may be empty. It
  // must not change the tree.
  std::function<void(const ExplorerEvent &)> on_event = {};
  // Called with each part of the step that the next on_event ends, as the
  // index reports it (explorer_parts.h): for insert, set and delete while
  // the index runs, with the tree as the part shows it; for find and range
  // once the answer is known. May be empty; it must not change the tree.
  // The explorer listens to the index (bptree_set_observer) only while its
  // own commands run, and puts back the observer it found. The index's
  // observer is the thread's, so explorers on several threads at once each
  // hear their own commands alone.
  std::function<void(const ExplorerPart &)> on_part = {};
  // true: `restore` reads its file even where files_allowed is false, by a
  // bare name alone (no '/'). The playground's files are the snapshots its
  // page opened, each under a name of its own that nothing rewrites, so its
  // lines replay alike.
  bool restore_allowed = false;
  // Called with each of the index's events while the explorer's own
  // operations run (insert, set, delete, find, range), before the part that
  // it makes goes to on_part; may be empty. It must not change the tree.
  // For a caller that follows nodes from event to event (explorer_ids.h).
  std::function<void(const BPTreeEvent &)> on_index_event = {};
};

enum ExplorerStatus {
  kExplorerOk,     // ran, or skipped a blank or comment line
  kExplorerError,  // reported one error line and changed nothing
  kExplorerQuit,   // `quit`: the caller should stop reading
};

// The interpreter: owns one tree, from a new empty one of config.order to its
// destruction. config.source must outlive it.
class Explorer {
 public:
  explicit Explorer(const ExplorerConfig &config);
  ~Explorer();
  Explorer(const Explorer &) = delete;
  Explorer &operator=(const Explorer &) = delete;

  // Runs one command line (a trailing "\n" or "\r\n" is ignored; a NUL byte
  // is an ordinary character of a word). line_number names the line in error
  // messages. Sets *changed to whether the command stored or removed an
  // entry or replaced the tree (load, order, clear); it is false whenever the
  // status is not kExplorerOk.
  ExplorerStatus run_line(std::string_view line, int64_t line_number,
                          bool *changed);

  // The current tree, for reading only; valid until the next run_line or the
  // interpreter's end.
  BPTreeNode *tree() const;

  // Destroys the current tree and takes tree, whose order the explorer's
  // limit allows, in its place, with no event: for a caller that resumes a
  // session from a copy of its tree (explorer_replay.cpp).
  void adopt(BPTreeNode *tree);

  // The command table, for a caller that lists it in its own way: usage and
  // summary of each command, in the order `help` lists them.
  struct CommandHelp {
    const char *usage;
    const char *summary;
  };
  static std::vector<CommandHelp> commands();

  // Writes the command table to out as `help` does.
  static void write_help(FILE *out);

  // Whether on_part is called (and `trace` written) for the operations that
  // follow; on by default. A caller that wants the parts of one step only
  // (a replay up to it) turns them off until then: making them costs.
  void set_parts_wanted(bool wanted);

  // Whether the parts that on_part is given are worded (caption, answer,
  // nodes visited, marks); on by default. Off, each has its kind alone, for
  // a caller that only counts them; `trace` words them still.
  void set_parts_worded(bool worded);

  // The last error line written, whole ("SOURCE:LINE: MESSAGE") without its
  // line end; "" before any.
  const std::string &last_error() const;

  struct State;  // explorer_state.h

 private:
  std::unique_ptr<State> state_;
};

// The `stats` line of the tree below root, without its newline.
std::string explorer_stats_line(BPTreeNode *root);
// The same line of stats already counted.
std::string explorer_stats_line(const BPTreeStats &stats);

// Parses word as an order: a decimal or 0x hexadecimal number in 1 ... limit.
// Returns "" and stores it in *order; otherwise returns why it is not one.
std::string explorer_parse_order(std::string_view word, int limit, int *order);

#endif  // DIRECTORY_INDEX_EXPLORER_H_
