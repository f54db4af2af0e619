// explorer_files: the commands that read and write files. `load` and `save`
// use lines of "KEY [VALUE]", `snapshot` and `restore` the library's checked
// snapshot (docs/format.md). Each leaves the tree and the files as they were
// when it fails.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "explorer_state.h"

namespace {

using State = Explorer::State;
using Words = ExplorerWords;

std::string errno_message(const char *what, const std::string &path,
                          int error) {
  return std::string(what) + " '" + path.c_str() + "': " + std::strerror(error);
}

struct Entries {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> data;
};

// What is wrong with one line of a load file, or "": the line is
// "KEY [VALUE]", and its key ascends past every key before it.
std::string read_entry(const Words &words, Entries *entries) {
  if (words.size() > 2) {
    return "extra word " + explorer_quoted(words[2]) +
           "; a line is KEY [VALUE]";
  }
  uint64_t numbers[2] = {0, 0};
  for (size_t i = 0; i < words.size(); ++i) {
    std::string why = explorer_parse_number(words[i], &numbers[i]);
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
    const Words words = explorer_split_words(explorer_strip_line_end(
        std::string_view(line, static_cast<size_t>(length))));
    if (explorer_is_skipped(words)) continue;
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

// atomic_replace_file's writer of a save file: every entry of tree, one
// "KEY VALUE" line each, counted in count.
struct EntriesWriter {
  const BPTreeNode *tree;
  int64_t count = 0;

  static int write(FILE *file, void *context, std::string *) {
    auto *self = static_cast<EntriesWriter *>(context);
    BPTreeCursor *cursor = BPTreeCursor_init(self->tree, 0);
    uint64_t key;
    uint64_t data;
    while (BPTreeCursor_next(cursor, &key, &data)) {
      std::fprintf(file, "%" PRIu64 " %" PRIu64 "\n", key, data);
      ++self->count;
    }
    BPTreeCursor_destroy(&cursor);
    return std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  }
};

// Writes every entry to path, replacing it whole (atomic_file.h), so that
// path holds either its old contents or all the new ones; stores the count
// written in *count.
std::string write_entries(const BPTreeNode *tree, const std::string &path,
                          int64_t *count) {
  EntriesWriter writer{tree};
  std::string why;
  const int error = directory_index::atomic_replace_file(
      path.c_str(), &EntriesWriter::write, &writer, &why);
  if (error != 0) return errno_message("cannot write", path, error);
  *count = writer.count;
  return "";
}

std::string files_refused(const State &state, std::string_view command) {
  if (state.config.files_allowed) return "";
  return explorer_quoted(command) + " is not available here";
}

}  // namespace

std::string explorer_run_load(State *state, const Words &words, bool *changed) {
  std::string why = files_refused(*state, words[0]);
  Entries entries;
  if (why.empty()) why = read_entries(std::string(words[1]), &entries);
  if (!why.empty()) return why;
  const int64_t count = static_cast<int64_t>(entries.keys.size());
  explorer_replace_tree(
      state, bptree_bulk_load(state->tree->order, entries.keys.data(),
                              entries.data.data(), count));
  explorer_print_count(state->config.out, "loaded ", count);
  *changed = true;
  return "";
}

std::string explorer_run_save(State *state, const Words &words, bool *) {
  std::string why = files_refused(*state, words[0]);
  int64_t count = 0;
  if (why.empty())
    why = write_entries(state->tree, std::string(words[1]), &count);
  if (!why.empty()) return why;
  explorer_print_count(state->config.out, "saved ", count);
  return "";
}

// A snapshot (docs/format.md): the tree's order and entries, checked on the
// way back in. bptree_save replaces the file atomically, and bptree_load
// refuses a damaged one whole, so both leave the tree as it was on error.
std::string explorer_run_snapshot(State *state, const Words &words, bool *) {
  std::string why = files_refused(*state, words[0]);
  if (!why.empty()) return why;
  char message[512];
  const std::string path(words[1]);
  if (!bptree_save(state->tree, path.c_str(), message, sizeof message)) {
    return message;
  }
  BPTreeStats stats;
  bptree_stats(state->tree, &stats);
  explorer_print_count(state->config.out, "snapshot of ", stats.entries);
  return "";
}

std::string explorer_run_restore(State *state, const Words &words,
                                 bool *changed) {
  std::string why =
      state->config.restore_allowed ? "" : files_refused(*state, words[0]);
  if (!why.empty()) return why;
  const std::string path(words[1]);
  // Where only restore reads files (the playground), it reads a file the
  // page wrote beside it, by its bare name: a path could name a device, such
  // as /dev/tty, which the browser would answer with a dialog.
  if (!state->config.files_allowed && path.find('/') != std::string::npos) {
    return explorer_quoted(words[0]) + " reads a file by its bare name here, " +
           "not " + explorer_quoted(path);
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
  explorer_replace_tree(state, tree);
  std::fprintf(state->config.out, "restored %" PRId64 " %s, order %d\n",
               stats.entries, stats.entries == 1 ? "entry" : "entries",
               state->tree->order);
  *changed = true;
  return "";
}
