// explorer_state: what the interpreter's files share. The interpreter's state,
// a line's words, the parsing every command uses, the scoped observer that
// turns the index's events into parts while one operation runs, and the
// handlers of the file commands, which the command table in explorer.cpp
// names.
#ifndef DIRECTORY_INDEX_EXPLORER_STATE_H_
#define DIRECTORY_INDEX_EXPLORER_STATE_H_

#include <directory_index/bptree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "explorer.h"
#include "explorer_parts.h"

struct Explorer::State {
  ExplorerConfig config;
  BPTreeNode *tree;    // owned; replaced whole by load, order and clear
  bool trace = false;  // `trace on`: each part's caption goes to out
  std::string last_error = {};
  ExplorerPartMaker maker = {};
  // A find's or range's parts, kept back until its answer is known: while
  // defer_parts is set, each part made goes to deferred, not out.
  std::vector<ExplorerPart> deferred = {};
  bool defer_parts = false;
  // The operation makes no step (a deletion of a key not stored): its parts
  // go to `trace` alone, never to on_part.
  bool parts_unstepped = false;
  bool parts_wanted = true;  // set_parts_wanted
  bool parts_worded = true;  // set_parts_worded

  void event(ExplorerEvent::Kind kind, uint64_t key, uint64_t high = 0,
             bool range = false, uint64_t data = 0) const {
    if (config.on_event) config.on_event({kind, key, high, range, data});
  }

  bool wants_parts() const { return trace || (config.on_part && parts_wanted); }

  // Hands a part to on_part and, under `trace`, writes its caption.
  void deliver(const ExplorerPart &part) const;

  // The deferred parts, each with the answer, handed over in order.
  void release(const std::string &answer);

  // The index's observer: context is the State.
  static void observe(const BPTreeEvent *event, void *context);
};

using ExplorerWords = std::vector<std::string_view>;

// The index's observer for as long as it is in scope, while one operation of
// a command runs and anyone wants its parts; the observer found is put back
// at the end.
class ExplorerScopedObserver {
 public:
  ExplorerScopedObserver(Explorer::State *state,
                         ExplorerPartMaker::Operation operation, uint64_t key,
                         uint64_t high = 0);
  ~ExplorerScopedObserver();
  ExplorerScopedObserver(const ExplorerScopedObserver &) = delete;
  ExplorerScopedObserver &operator=(const ExplorerScopedObserver &) = delete;

  // Whether someone wants the operation's parts, as it was when it began.
  bool wants_parts() const { return wants_parts_; }

 private:
  Explorer::State *state_;
  bool wants_parts_;
  bool active_;  // listening: parts wanted, or on_index_event set
  BPTreeObserver previous_ = nullptr;
  void *previous_context_ = nullptr;
};

// ---- Words and numbers (explorer_words.cpp) ------------------------------

// A word between quotes, cut at its first NUL byte: messages are C strings.
std::string explorer_quoted(std::string_view word);

// The words of line, split at blanks (spaces and tabs).
ExplorerWords explorer_split_words(std::string_view line);

// line without the "\n" or "\r\n" that a line reader leaves on it.
std::string_view explorer_strip_line_end(std::string_view line);

// Whether a line of these words is skipped: blank, or a '#' comment.
bool explorer_is_skipped(const ExplorerWords &words);

// Parses a decimal or 0x hexadecimal number that fits 64 bits; no sign, no
// blanks, nothing after the digits. Returns "" and stores the value, or
// returns what is wrong with word.
std::string explorer_parse_number(std::string_view word, uint64_t *value);

// Parses words[first ...] into *numbers; returns what is wrong with the
// first bad one.
std::string explorer_parse_numbers(const ExplorerWords &words, size_t first,
                                   std::vector<uint64_t> *numbers);

// ---- What the commands share (explorer.cpp) -----------------------------

// "PREFIX3 entries", "PREFIX1 entry" and its newline, to out.
void explorer_print_count(FILE *out, const char *prefix, int64_t count);

// Destroys the tree and takes tree in its place, as one kNewTree event.
void explorer_replace_tree(Explorer::State *state, BPTreeNode *tree);

// ---- The file commands (explorer_files.cpp) ------------------------------

// Each runs once the word count is checked. It returns "" or, having changed
// nothing, what is wrong; *changed tells whether it changed the tree.
std::string explorer_run_load(Explorer::State *state,
                              const ExplorerWords &words, bool *changed);
std::string explorer_run_save(Explorer::State *state,
                              const ExplorerWords &words, bool *changed);
std::string explorer_run_snapshot(Explorer::State *state,
                                  const ExplorerWords &words, bool *changed);
std::string explorer_run_restore(Explorer::State *state,
                                 const ExplorerWords &words, bool *changed);

#endif  // DIRECTORY_INDEX_EXPLORER_STATE_H_
