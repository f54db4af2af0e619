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
//
// Ownership: the interpreter owns its tree; the streams belong to the caller
// and must outlive the interpreter.
#ifndef EXPLORER_H_
#define EXPLORER_H_

#include <directory_index/bptree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ExplorerConfig {
  int order;           // the first tree's; REQUIRES: 1 ... order_limit
  int order_limit;     // the largest order `order` accepts; <= kMaxOrder
  bool files_allowed;  // false: `load` and `save` are refused as errors
  const char *source;  // names the input in error lines, e.g. "<stdin>"
  FILE *out;           // answers
  FILE *err;           // error lines
};

enum ExplorerStatus {
  kExplorerOk,     // ran, or skipped a blank or comment line
  kExplorerError,  // reported one error line and changed nothing
  kExplorerQuit,   // `quit`: the caller should stop reading
};

struct Explorer;

// Returns an interpreter over a new empty tree of config->order.
// REQUIRES: config's fields as stated above; config->source outlives the
// interpreter.
Explorer *Explorer_init(const ExplorerConfig *config);

// Releases *explorer and its tree and sets *explorer to null.
void Explorer_destroy(Explorer **explorer);

// Runs one command line of length bytes (a trailing "\n" or "\r\n" is
// ignored; a NUL byte is an ordinary character of a word). line_number names
// the line in error messages. Sets *changed to whether the command stored or
// removed an entry or replaced the tree (load, order, clear); it is false
// whenever the status is not kExplorerOk.
ExplorerStatus Explorer_run_line(Explorer *explorer, const char *line,
                                 size_t length, int64_t line_number,
                                 bool *changed);

// The current tree, for reading only; valid until the next Explorer_run_line
// or Explorer_destroy.
BPTreeNode *Explorer_tree(const Explorer *explorer);

// Writes the `stats` line of the tree below root, without its newline, into
// line, cut to size - 1 characters and terminated.
// REQUIRES: size >= 1.
void explorer_stats_line(BPTreeNode *root, char *line, size_t size);

// Parses word as an order: a decimal or 0x hexadecimal number in 1 ... limit.
// Returns true and stores it in *order; otherwise returns false and writes
// why into message (cut to message_size - 1 characters and terminated).
// REQUIRES: message_size >= 1.
bool explorer_parse_order(const char *word, int limit, int *order,
                          char *message, size_t message_size);

#endif  // EXPLORER_H_
