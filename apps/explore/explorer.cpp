// explorer: the command language's interpreter: its command table, the
// handlers of the commands that work on the tree in memory, and the running
// of one line (words checked against the table, then the handler). Words and
// numbers are parsed in explorer_words.cpp, the file commands run in
// explorer_files.cpp, and explorer_observer.cpp listens to the index while
// an operation runs.
#include "explorer.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "explorer_state.h"

namespace {

using State = Explorer::State;
using Words = ExplorerWords;

// A message as the one error line of line_number.
void report(State &state, int64_t line_number, const std::string &message) {
  // Answers and errors go to two streams; this keeps them in the order they
  // were made where both reach one terminal or file.
  std::fflush(state.config.out);
  std::string line = std::string(state.config.source) + ":" +
                     std::to_string(line_number) + ": " + message;
  std::fputs(line.c_str(), state.config.err);
  std::fputc('\n', state.config.err);
  // The line is moved only after both writes, because a moved-from string no longer has dependable
  // contents. It is kept without the newline, which went to the stream separately.
  state.last_error = std::move(line);
}

// Whether the tree holds key, for deciding beforehand whether a deletion
// makes a step.
bool holds(BPTreeNode *tree, uint64_t key) {
  // The search needs somewhere to put the value; only its yes or no is used here.
  uint64_t data;
  return bptree_search(tree, key, &data);
}

// ---- Commands -------------------------------------------------------------

// A handler runs once the word count is checked. It returns "" or, having
// changed nothing, what is wrong; *changed tells whether it changed the tree.
using Handler = std::string (*)(State *, const Words &, bool *changed);

// Shared by `insert` and `set`. The inner block ends the listening before the answer is printed,
// and the event comes last, so a listener gets the parts of a step first and then the event that
// closes it, with the tree already changed.
void store(State *state, uint64_t key, uint64_t data) {
  bool inserted;
  {
    ExplorerScopedObserver listening(state, ExplorerPartMaker::kInsert, key);
    inserted = bptree_insert(state->tree, key, data);
  }
  std::fprintf(state->config.out, "%s %" PRIu64 "\n",
               inserted ? "inserted" : "replaced", key);
  // The 0 and false are the defaults of a range's fields, spelled out only to reach the data
  // argument behind them.
  state->event(inserted ? ExplorerEvent::kStored : ExplorerEvent::kReplaced,
               key, 0, false, data);
}

// All keys are parsed before the first is stored, so `insert 5 x` stores nothing. A key given
// twice is no error: `insert 8 8`, with 8 not yet stored, answers "inserted 8" and then "replaced
// 8", with one event for each.
std::string run_insert(State *state, const Words &words, bool *changed) {
  std::vector<uint64_t> keys;
  std::string why = explorer_parse_numbers(words, 1, &keys);
  if (!why.empty()) return why;
  for (uint64_t key : keys) store(state, key, key);
  *changed = true;
  return "";
}

std::string run_set(State *state, const Words &words, bool *changed) {
  std::vector<uint64_t> numbers;
  std::string why = explorer_parse_numbers(words, 1, &numbers);
  if (!why.empty()) return why;
  // Both elements exist because the table gives `set` an exact count of three words: `set 7 70`
  // parses to {7, 70}.
  store(state, numbers[0], numbers[1]);
  *changed = true;
  return "";
}

// A missing key is an answer and not an error, so the remaining keys are still tried. *changed
// stays false when no key was found, and becomes true as soon as one was deleted.
std::string run_delete(State *state, const Words &words, bool *changed) {
  std::vector<uint64_t> keys;
  std::string why = explorer_parse_numbers(words, 1, &keys);
  if (!why.empty()) return why;
  for (uint64_t key : keys) {
    bool deleted;
    {
      // A key not stored makes no step: its descent is traced alone.
      const bool makes_step = !state->wants_parts() || holds(state->tree, key);
      // Listening starts only after holds has searched the tree; the other way round, that extra
      // search would be heard as part of the deletion.
      ExplorerScopedObserver listening(state, ExplorerPartMaker::kDelete, key);
      // This has to be set before bptree_delete runs, since the parts are made while the index
      // works. It is decided per key: in `delete 5 5` the second 5 is already gone and makes no
      // step.
      state->parts_unstepped = !makes_step;
      deleted = bptree_delete(state->tree, key);
    }
    if (deleted) {
      std::fprintf(state->config.out, "deleted %" PRIu64 "\n", key);
      *changed = true;
      // Only a real removal raises an event; a key that was not found leaves the tree as it was.
      state->event(ExplorerEvent::kRemoved, key);
    } else {
      std::fprintf(state->config.out, "%" PRIu64 " not found\n", key);
    }
  }
  return "";
}

// Unlike `delete`, a lookup raises its event whether or not the key is stored, so each key given
// makes a step.
std::string run_find(State *state, const Words &words, bool *) {
  std::vector<uint64_t> keys;
  std::string why = explorer_parse_numbers(words, 1, &keys);
  if (!why.empty()) return why;
  for (uint64_t key : keys) {
    // Starts at 0 because the value is passed on to the part maker even when the search finds
    // nothing.
    uint64_t data = 0;
    bool stored;
    {
      ExplorerScopedObserver listening(state, ExplorerPartMaker::kFind, key);
      stored = bptree_search(state->tree, key, &data);
      if (listening.wants_parts()) {
        // The closing part can be made only now that the search has its result. It joins the end
        // of the held parts, and its answer goes along when they are released.
        state->deferred.push_back(state->maker.found(stored, data));
        state->release(state->deferred.back().answer);
      }
    }
    if (stored) {
      std::fprintf(state->config.out, "%" PRIu64 " = %" PRIu64 "\n", key, data);
    } else {
      std::fprintf(state->config.out, "%" PRIu64 " not found\n", key);
    }
    state->event(ExplorerEvent::kLookup, key);
  }
  return "";
}

std::string run_range(State *state, const Words &words, bool *) {
  std::vector<uint64_t> bounds;
  std::string why = explorer_parse_numbers(words, 1, &bounds);
  if (!why.empty()) return why;
  // Where the walk's parts are listened to, its entries are written after
  // it, so that a trace of the parts comes before the answer, as for every
  // other command; otherwise each is written as it is read, so that a range
  // over the whole of a large tree holds no copy of its answer.
  const bool empty = bounds[0] > bounds[1];
  std::string entries;
  int64_t count = 0;
  {
    ExplorerScopedObserver listening(state, ExplorerPartMaker::kRange,
                                     bounds[0], bounds[1]);
    // The cursor starts at the low bound, so smaller keys are not read.
    BPTreeCursor *cursor = BPTreeCursor_init(state->tree, bounds[0]);
    uint64_t key;
    uint64_t data;
    // Keys come in ascending order, so the first one above the high bound ends the walk. With keys
    // 1, 3 and 5, `range 2 4` counts 3, reads 5 and stops with one entry. For `range 5 3` any key
    // read is at least 5, which already exceeds 3, so the count stays 0. The cursor's result is
    // tested first, so that key is not examined after the last entry.
    while (BPTreeCursor_next(cursor, &key, &data) && key <= bounds[1]) {
      if (listening.wants_parts()) {
        entries += std::to_string(key) + " = " + std::to_string(data) + "\n";
      } else {
        std::fprintf(state->config.out, "%" PRIu64 " = %" PRIu64 "\n", key,
                     data);
      }
      ++count;
    }
    BPTreeCursor_destroy(&cursor);
    if (listening.wants_parts()) {
      state->release(state->maker.command() + ": " +
                     (empty ? "empty"
                            : std::to_string(count) +
                                  (count == 1 ? " entry" : " entries")));
    }
  }
  // Writes nothing unless the parts were listened to, since the string is filled only in that
  // case.
  std::fputs(entries.c_str(), state->config.out);
  if (empty) {
    // An answer, not an error: the range holds nothing, and says why.
    std::fprintf(state->config.out,
                 "0 entries: %" PRIu64 " is above %" PRIu64
                 ", so the range is empty\n",
                 bounds[0], bounds[1]);
  } else {
    explorer_print_count(state->config.out, "", count);
  }
  state->event(ExplorerEvent::kLookup, bounds[0], bounds[1], true);
  return "";
}

std::string run_print(State *state, const Words &, bool *) {
  bptree_fprint(state->config.out, state->tree, 0);
  return "";
}

std::string run_dot(State *state, const Words &, bool *) {
  bptree_print_dot(state->tree, state->config.out);
  return "";
}

std::string run_stats(State *state, const Words &, bool *) {
  std::fprintf(state->config.out, "%s\n",
               explorer_stats_line(state->tree).c_str());
  return "";
}

// A violation is printed as an answer and the command still succeeds, so a batch goes on after it.
// The message is read only when the check returns false.
std::string run_verify(State *state, const Words &, bool *) {
  char message[256];
  if (bptree_verify(state->tree, message, sizeof message)) {
    std::fputs("ok\n", state->config.out);
  } else {
    std::fprintf(state->config.out, "violation: %s\n", message);
  }
  return "";
}

std::string run_order(State *state, const Words &words, bool *changed) {
  int order;
  std::string why =
      explorer_parse_order(words[1], state->config.order_limit, &order);
  if (!why.empty()) return why;
  // The new order has passed its check by now, so a bad number leaves the old tree in place. The
  // new tree belongs to the state from here on.
  explorer_replace_tree(state, bptree_init(order));
  std::fprintf(state->config.out, "order %d, empty tree\n", order);
  *changed = true;
  return "";
}

std::string run_clear(State *state, const Words &, bool *changed) {
  // The argument is evaluated before the call, so the order is read from the old tree while it
  // still exists.
  explorer_replace_tree(state, bptree_init(state->tree->order));
  std::fputs("empty tree\n", state->config.out);
  *changed = true;
  return "";
}

// Declared ahead because the table needs its address, while its body follows the table.
std::string run_help(State *state, const Words &, bool *);

std::string run_trace(State *state, const Words &words, bool *) {
  if (words[1] != "on" && words[1] != "off") {
    return "trace takes 'on' or 'off', not " + explorer_quoted(words[1]);
  }
  state->trace = words[1] == "on";
  return "";
}

// Has nothing to do: run_line recognises the command by comparing the handler's address with this
// function.
std::string run_quit(State *, const Words &, bool *) { return ""; }

// The strings are literals, so the pointers that commands() hands out stay valid for the whole
// program.
struct Command {
  const char *name;
  int arity;  // words on the line, the name included; -n: at least n
  const char *usage;
  const char *summary;
  Handler handler;
};

// Handlers index words on the strength of the arity given here, so lowering one means checking its
// handler too. The order of the rows is the order in which `help` lists them.
constexpr Command kCommands[] = {
    {"insert", -2, "insert KEY...", "insert each KEY with the value KEY",
     run_insert},
    {"set", 3, "set KEY VALUE", "insert KEY with VALUE", run_set},
    {"delete", -2, "delete KEY...", "delete each KEY", run_delete},
    {"find", -2, "find KEY...", "show the value of each KEY", run_find},
    {"range", 3, "range LOW HIGH", "list the entries with LOW <= key <= HIGH",
     run_range},
    {"print", 1, "print", "show the tree as an outline", run_print},
    {"dot", 1, "dot", "show the tree as a Graphviz digraph", run_dot},
    {"stats", 1, "stats", "show height, entries, nodes and heap bytes",
     run_stats},
    {"verify", 1, "verify", "check every invariant of the tree", run_verify},
    {"load", 2, "load FILE",
     "replace the tree by FILE's ascending 'KEY [VALUE]' lines",
     explorer_run_load},
    {"save", 2, "save FILE", "write every entry to FILE as 'KEY VALUE' lines",
     explorer_run_save},
    {"snapshot", 2, "snapshot FILE",
     "write the tree to FILE as a checked snapshot", explorer_run_snapshot},
    {"restore", 2, "restore FILE",
     "replace the tree by FILE's snapshot, at its order", explorer_run_restore},
    {"order", 2, "order N", "replace the tree by an empty tree of order N",
     run_order},
    {"clear", 1, "clear", "replace the tree by an empty tree", run_clear},
    {"trace", 2, "trace on|off",
     "show each step's parts as the index makes them", run_trace},
    {"help", 1, "help", "show this list", run_help},
    {"quit", 1, "quit", "end the session", run_quit},
};

std::string run_help(State *state, const Words &, bool *) {
  Explorer::write_help(state->config.out);
  return "";
}

// Only the whole name in its exact case matches, with no abbreviations. Returns null for an
// unknown name.
const Command *find_command(std::string_view name) {
  for (const Command &command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// What is wrong with the number of words for command, or "".
std::string check_arity(const Command &command, const Words &words) {
  // Both forms give the smallest allowed count: 3 for `set`, and 2 for `insert` from its -2.
  const size_t least =
      static_cast<size_t>(command.arity < 0 ? -command.arity : command.arity);
  if (words.size() < least) {
    return std::string("missing word for '") + command.name +
           "'; usage: " + command.usage;
  }
  // Only a positive arity has an upper limit. For `set 1 2 3` least is 3 and there are four words,
  // so words[3], the "3", is named as the extra one.
  if (command.arity > 0 && words.size() > least) {
    return "extra word " + explorer_quoted(words[least]) + " for '" +
           command.name + "'; usage: " + command.usage;
  }
  return "";
}

}  // namespace

// The prefix brings its own trailing space: "loaded " with 1 gives "loaded 1 entry", and with 0
// "loaded 0 entries".
void explorer_print_count(FILE *out, const char *prefix, int64_t count) {
  std::fprintf(out, "%s%" PRId64 " %s\n", prefix, count,
               count == 1 ? "entry" : "entries");
}

// Takes ownership of tree, which must not be the current one, as that is destroyed first. The
// event comes last so that a listener already sees the new tree.
void explorer_replace_tree(State *state, BPTreeNode *tree) {
  bptree_destroy(&state->tree);
  state->tree = tree;
  state->event(ExplorerEvent::kNewTree, 0);
}

Explorer::Explorer(const ExplorerConfig &config)
    : state_(new State{config, bptree_init(config.order)}) {}

// The tree is a plain pointer inside the state, so it is destroyed here, before the unique_ptr
// frees the state itself.
Explorer::~Explorer() { bptree_destroy(&state_->tree); }

ExplorerStatus Explorer::run_line(std::string_view line, int64_t line_number,
                                  bool *changed) {
  *changed = false;
  const Words words = explorer_split_words(explorer_strip_line_end(line));
  // Must come before words[0] is used, because a blank line has no words.
  if (explorer_is_skipped(words)) return kExplorerOk;
  const Command *command = find_command(words[0]);
  std::string why;
  if (command == nullptr) {
    why = "unknown command " + explorer_quoted(words[0]) + " (try 'help')";
  } else {
    why = check_arity(*command, words);
    // The handler runs only after the word count is right, and its message shares the error path
    // below with the other two checks.
    if (why.empty()) why = command->handler(state_.get(), words, changed);
  }
  if (!why.empty()) {
    report(*state_, line_number, why);
    *changed = false;
    return kExplorerError;
  }
  // The command cannot be null here, since an unknown name has already returned as an error.
  return command->handler == run_quit ? kExplorerQuit : kExplorerOk;
}

BPTreeNode *Explorer::tree() const { return state_->tree; }

// The old tree goes first, so passing the tree already held would leave a dangling pointer.
void Explorer::adopt(BPTreeNode *tree) {
  bptree_destroy(&state_->tree);
  state_->tree = tree;
}

void Explorer::set_parts_worded(bool worded) { state_->parts_worded = worded; }

void Explorer::set_parts_wanted(bool wanted) { state_->parts_wanted = wanted; }

const std::string &Explorer::last_error() const { return state_->last_error; }

void Explorer::write_help(FILE *out) {
  std::fputs("Commands (KEY, VALUE, N: decimal or 0x hexadecimal):\n", out);
  for (const Command &command : kCommands) {
    // The usage column is 16 wide and the longest usage, "range LOW HIGH", takes 14; one above 16
    // would push its summary out of line.
    std::fprintf(out, "  %-16s %s\n", command.usage, command.summary);
  }
}

std::vector<Explorer::CommandHelp> Explorer::commands() {
  std::vector<CommandHelp> help;
  for (const Command &command : kCommands) {
    help.push_back({command.usage, command.summary});
  }
  return help;
}

std::string explorer_stats_line(BPTreeNode *root) {
  BPTreeStats stats;
  bptree_stats(root, &stats);
  return explorer_stats_line(stats);
}

// The labels are fixed, so a single entry reads "entries 1", unlike the wording of
// explorer_print_count.
std::string explorer_stats_line(const BPTreeStats &stats) {
  return "height " + std::to_string(stats.height) + ", entries " +
         std::to_string(stats.entries) + ", leaves " +
         std::to_string(stats.leaves) + ", inner nodes " +
         std::to_string(stats.inner_nodes) + ", heap bytes " +
         std::to_string(stats.heap_bytes);
}
