#include "explorer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct Explorer {
  ExplorerConfig config;
  BPTreeNode *tree;     // owned; replaced whole by load, order and clear
  int64_t line_number;  // of the line being run, for error messages
};

namespace {

using Words = std::vector<std::string_view>;

// An int holds any length of a word that this module prints with "%.*s".
int printable_length(std::string_view word) {
  return static_cast<int>(std::min<size_t>(word.size(), INT_MAX));
}

void report(Explorer *explorer, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void report(Explorer *explorer, const char *format, ...) {
  // Answers and errors go to two streams; this keeps them in the order they
  // were made where both reach one terminal or file.
  std::fflush(explorer->config.out);
  std::fprintf(explorer->config.err, "%s:%" PRId64 ": ",
               explorer->config.source, explorer->line_number);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(explorer->config.err, format, arguments);
  va_end(arguments);
  std::fputc('\n', explorer->config.err);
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
  const auto complaint = [word](const char *what) {
    std::string text(1, '\'');
    text.append(word);
    text.append("' ");
    text.append(what);
    return text;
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

// Parses words[first ...] into *numbers, reporting the first bad one.
bool parse_numbers(Explorer *explorer, const Words &words, size_t first,
                   std::vector<uint64_t> *numbers) {
  for (size_t i = first; i < words.size(); ++i) {
    uint64_t value = 0;
    const std::string why = parse_number(words[i], &value);
    if (!why.empty()) {
      report(explorer, "%s", why.c_str());
      return false;
    }
    numbers->push_back(value);
  }
  return true;
}

void print_count(FILE *out, const char *prefix, int64_t count) {
  std::fprintf(out, "%s%" PRId64 " %s\n", prefix, count,
               count == 1 ? "entry" : "entries");
}

// The outline as bptree_print writes it, to any stream: the array line of
// each node, keys as signed decimals, indented two spaces per level.
void print_outline(BPTreeNode *node, int depth, FILE *out) {
  for (int level = 0; level < depth; ++level) std::fputs("  ", out);
  std::fputc('[', out);
  for (int i = 0; i < node->keys_length; ++i) {
    std::fprintf(out, i == 0 ? "%" PRId64 : ", %" PRId64,
                 static_cast<int64_t>(node->keys[i]));
  }
  std::fputs("]\n", out);
  for (int i = 0; i < node->children_length; ++i) {
    print_outline(node->children[i], depth + 1, out);
  }
}

void replace_tree(Explorer *explorer, BPTreeNode *tree) {
  bptree_destroy(&explorer->tree);
  explorer->tree = tree;
}

// ---- Files ----------------------------------------------------------------

struct Entries {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> data;
};

// Reads a load file whole: one "KEY [VALUE]" per line, keys strictly
// ascending; blank and '#' lines are skipped as in scripts.
bool read_entries(Explorer *explorer, const std::string &path,
                  Entries *entries) {
  FILE *file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    report(explorer, "cannot read '%s': %s", path.c_str(),
           std::strerror(errno));
    return false;
  }
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  int64_t file_line = 0;
  bool ok = true;
  while ((length = getline(&line, &capacity, file)) >= 0) {
    ++file_line;
    const Words words = split_words(
        strip_line_end(std::string_view(line, static_cast<size_t>(length))));
    if (is_skipped(words)) continue;
    if (words.size() > 2) {
      report(
          explorer, "%s:%" PRId64 ": extra word '%.*s'; a line is KEY [VALUE]",
          path.c_str(), file_line, printable_length(words[2]), words[2].data());
      ok = false;
      break;
    }
    uint64_t numbers[2] = {0, 0};
    for (size_t i = 0; i < words.size() && ok; ++i) {
      const std::string why = parse_number(words[i], &numbers[i]);
      if (!why.empty()) {
        report(explorer, "%s:%" PRId64 ": %s", path.c_str(), file_line,
               why.c_str());
        ok = false;
      }
    }
    if (!ok) break;
    if (!entries->keys.empty() && numbers[0] <= entries->keys.back()) {
      report(explorer,
             "%s:%" PRId64 ": key %" PRIu64 " does not ascend after %" PRIu64,
             path.c_str(), file_line, numbers[0], entries->keys.back());
      ok = false;
      break;
    }
    entries->keys.push_back(numbers[0]);
    entries->data.push_back(words.size() == 2 ? numbers[1] : numbers[0]);
  }
  if (ok && std::ferror(file)) {
    report(explorer, "cannot read '%s': %s", path.c_str(),
           std::strerror(errno));
    ok = false;
  }
  std::free(line);
  std::fclose(file);
  return ok;
}

// Writes every entry to a new file beside path and renames it over path, so
// that path holds either its old contents or all the new ones. Returns the
// count written, or -1 after reporting the failure.
int64_t write_entries(Explorer *explorer, const std::string &path) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    report(explorer, "cannot write '%s': %s", path.c_str(),
           std::strerror(errno));
    return -1;
  }
  // mkstemp makes the file private; give it the mode a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE *file = fdopen(fd, "w");
  int64_t count = 0;
  bool ok = file != nullptr;
  if (ok) {
    BPTreeCursor *cursor = BPTreeCursor_init(explorer->tree, 0);
    uint64_t key;
    uint64_t data;
    while (BPTreeCursor_next(cursor, &key, &data)) {
      std::fprintf(file, "%" PRIu64 " %" PRIu64 "\n", key, data);
      ++count;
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
    report(explorer, "cannot write '%s': %s", path.c_str(),
           std::strerror(saved_errno));
    return -1;
  }
  return count;
}

// ---- Commands -------------------------------------------------------------

// A handler runs once the word count is checked; it reports its own errors
// and then leaves the tree as it was.
using Handler = ExplorerStatus (*)(Explorer *, const Words &, bool *changed);

void store(Explorer *explorer, uint64_t key, uint64_t data) {
  const bool inserted = bptree_insert(explorer->tree, key, data);
  std::fprintf(explorer->config.out, "%s %" PRIu64 "\n",
               inserted ? "inserted" : "replaced", key);
}

ExplorerStatus run_insert(Explorer *explorer, const Words &words,
                          bool *changed) {
  std::vector<uint64_t> keys;
  if (!parse_numbers(explorer, words, 1, &keys)) return kExplorerError;
  for (uint64_t key : keys) store(explorer, key, key);
  *changed = true;
  return kExplorerOk;
}

ExplorerStatus run_set(Explorer *explorer, const Words &words, bool *changed) {
  std::vector<uint64_t> numbers;
  if (!parse_numbers(explorer, words, 1, &numbers)) return kExplorerError;
  store(explorer, numbers[0], numbers[1]);
  *changed = true;
  return kExplorerOk;
}

ExplorerStatus run_delete(Explorer *explorer, const Words &words,
                          bool *changed) {
  std::vector<uint64_t> keys;
  if (!parse_numbers(explorer, words, 1, &keys)) return kExplorerError;
  for (uint64_t key : keys) {
    if (bptree_delete(explorer->tree, key)) {
      std::fprintf(explorer->config.out, "deleted %" PRIu64 "\n", key);
      *changed = true;
    } else {
      std::fprintf(explorer->config.out, "%" PRIu64 " not found\n", key);
    }
  }
  return kExplorerOk;
}

ExplorerStatus run_find(Explorer *explorer, const Words &words, bool *) {
  std::vector<uint64_t> keys;
  if (!parse_numbers(explorer, words, 1, &keys)) return kExplorerError;
  for (uint64_t key : keys) {
    uint64_t data;
    if (bptree_search(explorer->tree, key, &data)) {
      std::fprintf(explorer->config.out, "%" PRIu64 " = %" PRIu64 "\n", key,
                   data);
    } else {
      std::fprintf(explorer->config.out, "%" PRIu64 " not found\n", key);
    }
  }
  return kExplorerOk;
}

ExplorerStatus run_range(Explorer *explorer, const Words &words, bool *) {
  std::vector<uint64_t> bounds;
  if (!parse_numbers(explorer, words, 1, &bounds)) return kExplorerError;
  BPTreeCursor *cursor = BPTreeCursor_init(explorer->tree, bounds[0]);
  int64_t count = 0;
  uint64_t key;
  uint64_t data;
  while (BPTreeCursor_next(cursor, &key, &data) && key <= bounds[1]) {
    std::fprintf(explorer->config.out, "%" PRIu64 " = %" PRIu64 "\n", key,
                 data);
    ++count;
  }
  BPTreeCursor_destroy(&cursor);
  print_count(explorer->config.out, "", count);
  return kExplorerOk;
}

ExplorerStatus run_print(Explorer *explorer, const Words &, bool *) {
  print_outline(explorer->tree, 0, explorer->config.out);
  return kExplorerOk;
}

ExplorerStatus run_dot(Explorer *explorer, const Words &, bool *) {
  bptree_print_dot(explorer->tree, explorer->config.out);
  return kExplorerOk;
}

ExplorerStatus run_stats(Explorer *explorer, const Words &, bool *) {
  char line[256];
  explorer_stats_line(explorer->tree, line, sizeof line);
  std::fprintf(explorer->config.out, "%s\n", line);
  return kExplorerOk;
}

ExplorerStatus run_verify(Explorer *explorer, const Words &, bool *) {
  char message[256];
  if (bptree_verify(explorer->tree, message, sizeof message)) {
    std::fputs("ok\n", explorer->config.out);
  } else {
    std::fprintf(explorer->config.out, "violation: %s\n", message);
  }
  return kExplorerOk;
}

bool files_allowed(Explorer *explorer, std::string_view command) {
  if (explorer->config.files_allowed) return true;
  report(explorer, "'%.*s' is not available here", printable_length(command),
         command.data());
  return false;
}

ExplorerStatus run_load(Explorer *explorer, const Words &words, bool *changed) {
  if (!files_allowed(explorer, words[0])) return kExplorerError;
  Entries entries;
  if (!read_entries(explorer, std::string(words[1]), &entries)) {
    return kExplorerError;
  }
  const int64_t count = static_cast<int64_t>(entries.keys.size());
  replace_tree(explorer,
               bptree_bulk_load(explorer->tree->order, entries.keys.data(),
                                entries.data.data(), count));
  print_count(explorer->config.out, "loaded ", count);
  *changed = true;
  return kExplorerOk;
}

ExplorerStatus run_save(Explorer *explorer, const Words &words, bool *) {
  if (!files_allowed(explorer, words[0])) return kExplorerError;
  const int64_t count = write_entries(explorer, std::string(words[1]));
  if (count < 0) return kExplorerError;
  print_count(explorer->config.out, "saved ", count);
  return kExplorerOk;
}

ExplorerStatus run_order(Explorer *explorer, const Words &words,
                         bool *changed) {
  const std::string word(words[1]);
  int order;
  char message[256];
  if (!explorer_parse_order(word.c_str(), explorer->config.order_limit, &order,
                            message, sizeof message)) {
    report(explorer, "%s", message);
    return kExplorerError;
  }
  replace_tree(explorer, bptree_init(order));
  std::fprintf(explorer->config.out, "order %d, empty tree\n", order);
  *changed = true;
  return kExplorerOk;
}

ExplorerStatus run_clear(Explorer *explorer, const Words &, bool *changed) {
  replace_tree(explorer, bptree_init(explorer->tree->order));
  std::fputs("empty tree\n", explorer->config.out);
  *changed = true;
  return kExplorerOk;
}

ExplorerStatus run_help(Explorer *explorer, const Words &, bool *);

ExplorerStatus run_quit(Explorer *, const Words &, bool *) {
  return kExplorerQuit;
}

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
    {"order", 2, "order N", "replace the tree by an empty tree of order N",
     run_order},
    {"clear", 1, "clear", "replace the tree by an empty tree", run_clear},
    {"help", 1, "help", "show this list", run_help},
    {"quit", 1, "quit", "end the session", run_quit},
};

ExplorerStatus run_help(Explorer *explorer, const Words &, bool *) {
  std::fputs("Commands (KEY, VALUE, N: decimal or 0x hexadecimal):\n",
             explorer->config.out);
  for (const Command &command : kCommands) {
    std::fprintf(explorer->config.out, "  %-16s %s\n", command.usage,
                 command.summary);
  }
  return kExplorerOk;
}

const Command *find_command(std::string_view name) {
  for (const Command &command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

Explorer *Explorer_init(const ExplorerConfig *config) {
  return new Explorer{*config, bptree_init(config->order), 0};
}

void Explorer_destroy(Explorer **explorer) {
  bptree_destroy(&(*explorer)->tree);
  delete *explorer;
  *explorer = nullptr;
}

ExplorerStatus Explorer_run_line(Explorer *explorer, const char *line,
                                 size_t length, int64_t line_number,
                                 bool *changed) {
  *changed = false;
  explorer->line_number = line_number;
  const Words words = split_words(strip_line_end({line, length}));
  if (is_skipped(words)) return kExplorerOk;
  const Command *command = find_command(words[0]);
  if (command == nullptr) {
    report(explorer, "unknown command '%.*s' (try 'help')",
           printable_length(words[0]), words[0].data());
    return kExplorerError;
  }
  const size_t least = static_cast<size_t>(command->arity < 0 ? -command->arity
                                                              : command->arity);
  if (words.size() < least) {
    report(explorer, "missing word for '%s'; usage: %s", command->name,
           command->usage);
    return kExplorerError;
  }
  if (command->arity > 0 && words.size() > least) {
    report(explorer, "extra word '%.*s' for '%s'; usage: %s",
           printable_length(words[least]), words[least].data(), command->name,
           command->usage);
    return kExplorerError;
  }
  const ExplorerStatus status = command->handler(explorer, words, changed);
  if (status != kExplorerOk) *changed = false;
  return status;
}

BPTreeNode *Explorer_tree(const Explorer *explorer) { return explorer->tree; }

void explorer_stats_line(BPTreeNode *root, char *line, size_t size) {
  BPTreeStats stats;
  bptree_stats(root, &stats);
  std::snprintf(line, size,
                "height %d, entries %" PRId64 ", leaves %" PRId64
                ", inner nodes %" PRId64 ", heap bytes %" PRId64,
                stats.height, stats.entries, stats.leaves, stats.inner_nodes,
                stats.heap_bytes);
}

bool explorer_parse_order(const char *word, int limit, int *order,
                          char *message, size_t message_size) {
  uint64_t value = 0;
  const std::string why = parse_number(word, &value);
  if (!why.empty()) {
    std::snprintf(message, message_size, "%s", why.c_str());
    return false;
  }
  if (value < 1 || value > static_cast<uint64_t>(limit)) {
    std::snprintf(message, message_size, "order %s is outside 1 ... %d", word,
                  limit);
    return false;
  }
  *order = static_cast<int>(value);
  return true;
}
