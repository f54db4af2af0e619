// explorer: the command language's interpreter. It holds the command table
// and its handlers, the parsing of words and numbers, the file commands'
// reading and writing, and the listening to the index while an operation
// runs, which turns the index's events into parts (explorer_parts.h) for
// on_part and `trace`.
#include "explorer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct Explorer::State {
  ExplorerConfig config;
  BPTreeNode *tree;    // owned; replaced whole by load, order and clear
  bool trace = false;  // `trace on`: each part's caption goes to out
  std::string last_error = {};
  ExplorerPartMaker maker = {};
  // A find's or range's parts, held until its answer is known.
  std::vector<ExplorerPart> held = {};
  bool holding = false;
  bool skipping = false;     // the operation makes no step: no part goes out
  bool parts_wanted = true;  // set_parts_wanted
  bool parts_worded = true;  // set_parts_worded

  void event(ExplorerEvent::Kind kind, uint64_t key, uint64_t high = 0,
             bool range = false) const {
    if (config.on_event) config.on_event({kind, key, high, range});
  }

  bool wants_parts() const { return trace || (config.on_part && parts_wanted); }

  // Hands a part to on_part and, under `trace`, writes its caption.
  void deliver(const ExplorerPart &part) const {
    if (trace) {
      std::fprintf(config.out, "  %s: %s\n", part.event.c_str(),
                   part.caption.c_str());
    }
    if (config.on_part && parts_wanted && !skipping) config.on_part(part);
  }

  // The parts held, each with the answer, handed over in order.
  void release(const std::string &answer) {
    for (ExplorerPart &part : held) {
      part.answer = answer;
      part.index_event = nullptr;  // reported and gone
      deliver(part);
    }
    held.clear();
  }

  static void observe(const BPTreeEvent *event, void *context) {
    auto *state = static_cast<State *>(context);
    std::vector<ExplorerPart> parts;
    state->maker.on_index_event(*event, &parts);
    for (ExplorerPart &part : parts) {
      if (state->holding) {
        state->held.push_back(std::move(part));
      } else {
        state->deliver(part);
      }
    }
  }
};

namespace {

using State = Explorer::State;
using Words = std::vector<std::string_view>;

// The index's observer while one operation of a command runs, when anyone
// wants its parts; the observer found is put back at the end.
class Listening {
 public:
  Listening(State *state, ExplorerPartMaker::Operation operation, uint64_t key,
            uint64_t high = 0)
      : state_(state), active_(state->wants_parts()) {
    if (!active_) return;
    state->maker.begin(operation, key, high,
                       state->trace || state->parts_worded);
    state->holding = operation == ExplorerPartMaker::kFind ||
                     operation == ExplorerPartMaker::kRange;
    state->skipping = false;
    previous_ = bptree_get_observer(&previous_context_);
    bptree_set_observer(&State::observe, state);
  }
  ~Listening() {
    if (!active_) return;
    bptree_set_observer(previous_, previous_context_);
    state_->holding = false;
    state_->skipping = false;
  }
  Listening(const Listening &) = delete;
  Listening &operator=(const Listening &) = delete;

  bool active() const { return active_; }

 private:
  State *state_;
  bool active_;
  BPTreeObserver previous_ = nullptr;
  void *previous_context_ = nullptr;
};

// A word between quotes, cut at its first NUL byte: messages are C strings.
std::string quoted(std::string_view word) {
  std::string text(1, '\'');
  text.append(word.substr(0, word.find('\0')));
  text += '\'';
  return text;
}

// A message as the one error line of line_number.
void report(State &state, int64_t line_number, const std::string &message) {
  // Answers and errors go to two streams; this keeps them in the order they
  // were made where both reach one terminal or file.
  std::fflush(state.config.out);
  std::string line = std::string(state.config.source) + ":" +
                     std::to_string(line_number) + ": " + message;
  std::fputs(line.c_str(), state.config.err);
  std::fputc('\n', state.config.err);
  state.last_error = std::move(line);
}

std::string errno_message(const char *what, const std::string &path,
                          int error) {
  return std::string(what) + " '" + path.c_str() + "': " + std::strerror(error);
}

// ---- Words and numbers --------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

Words split_words(std::string_view line) {
  Words words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Strips the line end that a line reader leaves on the line.
std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_skipped(const Words &words) {
  return words.empty() || words[0].front() == '#';
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;  // no digit in any base used here
}

// Parses a decimal or 0x hexadecimal number that fits 64 bits; no sign, no
// blanks, nothing after the digits. Returns "" and stores the value, or
// returns what is wrong with word.
std::string parse_number(std::string_view word, uint64_t *value) {
  // Made only for a word that fails: most words are good.
  // A NUL byte in the word ends the whole message there.
  const auto complaint = [word](const char *what) {
    std::string text(1, '\'');
    text.append(word).append("' ").append(what);
    return text.substr(0, text.find('\0'));
  };
  constexpr char kNotANumber[] = "is not a number (decimal or 0x hexadecimal)";
  std::string_view digits = word;
  uint64_t base = 10;
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) return complaint(kNotANumber);
  uint64_t result = 0;
  bool fits = true;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(digit_value(c));
    if (digit >= base) return complaint(kNotANumber);
    if (result > (UINT64_MAX - digit) / base) fits = false;
    result = result * base + digit;
  }
  if (!fits) return complaint("does not fit 64 bits");
  *value = result;
  return "";
}

// Parses words[first ...] into *numbers; returns what is wrong with the
// first bad one.
std::string parse_numbers(const Words &words, size_t first,
                          std::vector<uint64_t> *numbers) {
  for (size_t i = first; i < words.size(); ++i) {
    uint64_t value = 0;
    std::string why = parse_number(words[i], &value);
    if (!why.empty()) return why;
    numbers->push_back(value);
  }
  return "";
}

// Whether the tree holds key, for deciding beforehand whether a deletion
// makes a step.
bool holds(BPTreeNode *tree, uint64_t key) {
  uint64_t data;
  return bptree_search(tree, key, &data);
}

void print_count(FILE *out, const char *prefix, int64_t count) {
  std::fprintf(out, "%s%" PRId64 " %s\n", prefix, count,
               count == 1 ? "entry" : "entries");
}

void replace_tree(State *state, BPTreeNode *tree) {
  bptree_destroy(&state->tree);
  state->tree = tree;
  state->event(ExplorerEvent::kNewTree, 0);
}

// ---- Files ----------------------------------------------------------------

struct Entries {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> data;
};

// What is wrong with one line of a load file, or "": the line is
// "KEY [VALUE]", and its key ascends past every key before it.
std::string read_entry(const Words &words, Entries *entries) {
  if (words.size() > 2) {
    return "extra word " + quoted(words[2]) + "; a line is KEY [VALUE]";
  }
  uint64_t numbers[2] = {0, 0};
  for (size_t i = 0; i < words.size(); ++i) {
    std::string why = parse_number(words[i], &numbers[i]);
    if (!why.empty()) return why;
  }
  if (!entries->keys.empty() && numbers[0] <= entries->keys.back()) {
    return "key " + std::to_string(numbers[0]) + " does not ascend after " +
           std::to_string(entries->keys.back());
  }
  entries->keys.push_back(numbers[0]);
  entries->data.push_back(words.size() == 2 ? numbers[1] : numbers[0]);
  return "";
}

// Reads a load file whole: one "KEY [VALUE]" per line, keys strictly
// ascending; blank and '#' lines are skipped as in scripts. The first fault
// ends the reading.
std::string read_entries(const std::string &path, Entries *entries) {
  FILE *file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return errno_message("cannot read", path, errno);
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  int64_t file_line = 0;
  std::string why;
  while (why.empty() && (length = getline(&line, &capacity, file)) >= 0) {
    ++file_line;
    const Words words = split_words(
        strip_line_end(std::string_view(line, static_cast<size_t>(length))));
    if (is_skipped(words)) continue;
    why = read_entry(words, entries);
    if (!why.empty()) {
      std::string where = path.c_str();
      where.append(":").append(std::to_string(file_line)).append(": ");
      why.insert(0, where);
    }
  }
  if (why.empty() && std::ferror(file)) {
    why = errno_message("cannot read", path, errno);
  }
  std::free(line);
  std::fclose(file);
  return why;
}

// Writes every entry to a new file beside path and renames it over path, so
// that path holds either its old contents or all the new ones; stores the
// count written in *count.
std::string write_entries(BPTreeNode *tree, const std::string &path,
                          int64_t *count) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return errno_message("cannot write", path, errno);
  // mkstemp makes the file private; give it the mode a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE *file = fdopen(fd, "w");
  *count = 0;
  bool ok = file != nullptr;
  if (ok) {
    BPTreeCursor *cursor = BPTreeCursor_init(tree, 0);
    uint64_t key;
    uint64_t data;
    while (BPTreeCursor_next(cursor, &key, &data)) {
      std::fprintf(file, "%" PRIu64 " %" PRIu64 "\n", key, data);
      ++*count;
    }
    BPTreeCursor_destroy(&cursor);
    ok = std::fflush(file) == 0 && fsync(fd) == 0;
  }
  int saved_errno = errno;
  if (file != nullptr) {
    if (std::fclose(file) != 0 && ok) {
      ok = false;
      saved_errno = errno;
    }
  } else {
    close(fd);
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return errno_message("cannot write", path, saved_errno);
  }
  return "";
}

// ---- Commands -------------------------------------------------------------

// A handler runs once the word count is checked. It returns "" or, having
// changed nothing, what is wrong; *changed tells whether it changed the tree.
using Handler = std::string (*)(State *, const Words &, bool *changed);

void store(State *state, uint64_t key, uint64_t data) {
  bool inserted;
  {
    Listening listening(state, ExplorerPartMaker::kInsert, key);
    inserted = bptree_insert(state->tree, key, data);
  }
  std::fprintf(state->config.out, "%s %" PRIu64 "\n",
               inserted ? "inserted" : "replaced", key);
  state->event(inserted ? ExplorerEvent::kStored : ExplorerEvent::kReplaced,
               key);
}

std::string run_insert(State *state, const Words &words, bool *changed) {
  std::vector<uint64_t> keys;
  std::string why = parse_numbers(words, 1, &keys);
  if (!why.empty()) return why;
  for (uint64_t key : keys) store(state, key, key);
  *changed = true;
  return "";
}

std::string run_set(State *state, const Words &words, bool *changed) {
  std::vector<uint64_t> numbers;
  std::string why = parse_numbers(words, 1, &numbers);
  if (!why.empty()) return why;
  store(state, numbers[0], numbers[1]);
  *changed = true;
  return "";
}

std::string run_delete(State *state, const Words &words, bool *changed) {
  std::vector<uint64_t> keys;
  std::string why = parse_numbers(words, 1, &keys);
  if (!why.empty()) return why;
  for (uint64_t key : keys) {
    bool deleted;
    {
      // A key not stored makes no step: its descent is traced alone.
      const bool makes_step = !state->wants_parts() || holds(state->tree, key);
      Listening listening(state, ExplorerPartMaker::kDelete, key);
      state->skipping = !makes_step;
      deleted = bptree_delete(state->tree, key);
    }
    if (deleted) {
      std::fprintf(state->config.out, "deleted %" PRIu64 "\n", key);
      *changed = true;
      state->event(ExplorerEvent::kRemoved, key);
    } else {
      std::fprintf(state->config.out, "%" PRIu64 " not found\n", key);
    }
  }
  return "";
}

std::string run_find(State *state, const Words &words, bool *) {
  std::vector<uint64_t> keys;
  std::string why = parse_numbers(words, 1, &keys);
  if (!why.empty()) return why;
  for (uint64_t key : keys) {
    uint64_t data = 0;
    bool stored;
    {
      Listening listening(state, ExplorerPartMaker::kFind, key);
      stored = bptree_search(state->tree, key, &data);
      if (listening.active()) {
        state->held.push_back(state->maker.found(stored, data));
        state->release(state->held.back().answer);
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
  std::string why = parse_numbers(words, 1, &bounds);
  if (!why.empty()) return why;
  // Where the walk's parts are listened to, its entries are written after
  // it, so that a trace of the parts comes before the answer, as for every
  // other command; otherwise each is written as it is read, so that a range
  // over the whole of a large tree holds no copy of its answer.
  std::string entries;
  int64_t count = 0;
  {
    Listening listening(state, ExplorerPartMaker::kRange, bounds[0], bounds[1]);
    BPTreeCursor *cursor = BPTreeCursor_init(state->tree, bounds[0]);
    uint64_t key;
    uint64_t data;
    while (BPTreeCursor_next(cursor, &key, &data) && key <= bounds[1]) {
      if (listening.active()) {
        entries += std::to_string(key) + " = " + std::to_string(data) + "\n";
      } else {
        std::fprintf(state->config.out, "%" PRIu64 " = %" PRIu64 "\n", key,
                     data);
      }
      ++count;
    }
    BPTreeCursor_destroy(&cursor);
    if (listening.active()) {
      state->release(state->maker.command() + ": " + std::to_string(count) +
                     (count == 1 ? " entry" : " entries"));
    }
  }
  std::fputs(entries.c_str(), state->config.out);
  print_count(state->config.out, "", count);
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

std::string run_verify(State *state, const Words &, bool *) {
  char message[256];
  if (bptree_verify(state->tree, message, sizeof message)) {
    std::fputs("ok\n", state->config.out);
  } else {
    std::fprintf(state->config.out, "violation: %s\n", message);
  }
  return "";
}

std::string files_refused(const State &state, std::string_view command) {
  if (state.config.files_allowed) return "";
  return quoted(command) + " is not available here";
}

std::string run_load(State *state, const Words &words, bool *changed) {
  std::string why = files_refused(*state, words[0]);
  Entries entries;
  if (why.empty()) why = read_entries(std::string(words[1]), &entries);
  if (!why.empty()) return why;
  const int64_t count = static_cast<int64_t>(entries.keys.size());
  replace_tree(state, bptree_bulk_load(state->tree->order, entries.keys.data(),
                                       entries.data.data(), count));
  print_count(state->config.out, "loaded ", count);
  *changed = true;
  return "";
}

std::string run_save(State *state, const Words &words, bool *) {
  std::string why = files_refused(*state, words[0]);
  int64_t count = 0;
  if (why.empty())
    why = write_entries(state->tree, std::string(words[1]), &count);
  if (!why.empty()) return why;
  print_count(state->config.out, "saved ", count);
  return "";
}

// A snapshot (docs/format.md): the tree's order and entries, checked on the
// way back in. bptree_save replaces the file atomically, and bptree_load
// refuses a damaged one whole, so both leave the tree as it was on error.
std::string run_snapshot(State *state, const Words &words, bool *) {
  std::string why = files_refused(*state, words[0]);
  if (!why.empty()) return why;
  char message[512];
  const std::string path(words[1]);
  if (!bptree_save(state->tree, path.c_str(), message, sizeof message)) {
    return message;
  }
  BPTreeStats stats;
  bptree_stats(state->tree, &stats);
  print_count(state->config.out, "snapshot of ", stats.entries);
  return "";
}

std::string run_restore(State *state, const Words &words, bool *changed) {
  std::string why =
      state->config.restore_allowed ? "" : files_refused(*state, words[0]);
  if (!why.empty()) return why;
  const std::string path(words[1]);
  // Where only restore reads files (the playground), it reads a file the
  // page wrote beside it, by its bare name: a path could name a device, such
  // as /dev/tty, which the browser would answer with a dialog.
  if (!state->config.files_allowed && path.find('/') != std::string::npos) {
    return quoted(words[0]) + " reads a file by its bare name here, not " +
           quoted(path);
  }
  char message[512];
  BPTreeNode *tree = bptree_load(path.c_str(), 0, message, sizeof message);
  if (tree == nullptr) return message;
  if (tree->order > state->config.order_limit) {
    const int order = tree->order;
    bptree_destroy(&tree);
    return path + ": the snapshot's order " + std::to_string(order) +
           " is above this explorer's limit, " +
           std::to_string(state->config.order_limit);
  }
  BPTreeStats stats;
  bptree_stats(tree, &stats);
  replace_tree(state, tree);
  std::fprintf(state->config.out, "restored %" PRId64 " %s, order %d\n",
               stats.entries, stats.entries == 1 ? "entry" : "entries",
               state->tree->order);
  *changed = true;
  return "";
}

std::string run_order(State *state, const Words &words, bool *changed) {
  int order;
  std::string why =
      explorer_parse_order(words[1], state->config.order_limit, &order);
  if (!why.empty()) return why;
  replace_tree(state, bptree_init(order));
  std::fprintf(state->config.out, "order %d, empty tree\n", order);
  *changed = true;
  return "";
}

std::string run_clear(State *state, const Words &, bool *changed) {
  replace_tree(state, bptree_init(state->tree->order));
  std::fputs("empty tree\n", state->config.out);
  *changed = true;
  return "";
}

std::string run_help(State *state, const Words &, bool *);

std::string run_trace(State *state, const Words &words, bool *) {
  if (words[1] != "on" && words[1] != "off") {
    return "trace takes 'on' or 'off', not " + quoted(words[1]);
  }
  state->trace = words[1] == "on";
  return "";
}

std::string run_quit(State *, const Words &, bool *) { return ""; }

struct Command {
  const char *name;
  int arity;  // words on the line, the name included; -n: at least n
  const char *usage;
  const char *summary;
  Handler handler;
};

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
     "replace the tree by FILE's ascending 'KEY [VALUE]' lines", run_load},
    {"save", 2, "save FILE", "write every entry to FILE as 'KEY VALUE' lines",
     run_save},
    {"snapshot", 2, "snapshot FILE",
     "write the tree to FILE as a checked snapshot", run_snapshot},
    {"restore", 2, "restore FILE",
     "replace the tree by FILE's snapshot, at its order", run_restore},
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

const Command *find_command(std::string_view name) {
  for (const Command &command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// What is wrong with the number of words for command, or "".
std::string check_arity(const Command &command, const Words &words) {
  const size_t least =
      static_cast<size_t>(command.arity < 0 ? -command.arity : command.arity);
  if (words.size() < least) {
    return std::string("missing word for '") + command.name +
           "'; usage: " + command.usage;
  }
  if (command.arity > 0 && words.size() > least) {
    return "extra word " + quoted(words[least]) + " for '" + command.name +
           "'; usage: " + command.usage;
  }
  return "";
}

}  // namespace

Explorer::Explorer(const ExplorerConfig &config)
    : state_(new State{config, bptree_init(config.order)}) {}

Explorer::~Explorer() { bptree_destroy(&state_->tree); }

ExplorerStatus Explorer::run_line(std::string_view line, int64_t line_number,
                                  bool *changed) {
  *changed = false;
  const Words words = split_words(strip_line_end(line));
  if (is_skipped(words)) return kExplorerOk;
  const Command *command = find_command(words[0]);
  std::string why;
  if (command == nullptr) {
    why = "unknown command " + quoted(words[0]) + " (try 'help')";
  } else {
    why = check_arity(*command, words);
    if (why.empty()) why = command->handler(state_.get(), words, changed);
  }
  if (!why.empty()) {
    report(*state_, line_number, why);
    *changed = false;
    return kExplorerError;
  }
  return command->handler == run_quit ? kExplorerQuit : kExplorerOk;
}

BPTreeNode *Explorer::tree() const { return state_->tree; }

void Explorer::set_parts_worded(bool worded) { state_->parts_worded = worded; }

void Explorer::set_parts_wanted(bool wanted) { state_->parts_wanted = wanted; }

const std::string &Explorer::last_error() const { return state_->last_error; }

void Explorer::write_help(FILE *out) {
  std::fputs("Commands (KEY, VALUE, N: decimal or 0x hexadecimal):\n", out);
  for (const Command &command : kCommands) {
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

std::string explorer_stats_line(const BPTreeStats &stats) {
  return "height " + std::to_string(stats.height) + ", entries " +
         std::to_string(stats.entries) + ", leaves " +
         std::to_string(stats.leaves) + ", inner nodes " +
         std::to_string(stats.inner_nodes) + ", heap bytes " +
         std::to_string(stats.heap_bytes);
}

std::string explorer_parse_order(std::string_view word, int limit, int *order) {
  uint64_t value = 0;
  std::string why = parse_number(word, &value);
  if (!why.empty()) return why;
  if (value < 1 || value > static_cast<uint64_t>(limit)) {
    return "order " + std::string(word) + " is outside 1 ... " +
           std::to_string(limit);
  }
  *order = static_cast<int>(value);
  return "";
}
