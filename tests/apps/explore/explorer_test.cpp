/*
 * Feeds command lines to the explorer and compares its output, error text, status and changed flag
 * with exact expected values. Most tests go through run_script, which builds one explorer over
 * memory streams, runs the lines in order and checks the tree's invariants after each; the file
 * tests reach it through a fixture that swaps "$D" for a scratch directory. Tests that need a
 * single line's result, or the tree itself, hold an Interpreter instead. The lines of one script
 * share one tree, so a later line such as `find` or `stats` shows what an earlier one did or left
 * alone.
 */
#include "explorer.h"

#include <directory_index/bptree.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bptree_check.h"
#include "capture.h"
#include "memory_stream.h"
#include "process.h"

namespace {

struct ScriptRun {
  std::string out;
  std::string err;
  int status;  // 0, or 1 once any line failed
};

// One interpreter over its own tree, writing to memory, for the tests that
// look at a single line's result or reach into the tree.
class Interpreter {
 public:
  // Starts at order 2 and allows orders up to 8, so `order 9` is refused here while run_script
  // accepts it. The source name becomes the prefix of each error message, as in "t:15: ...".
  Interpreter(bool files_allowed, const char *source)
      : config_{2, 8, files_allowed, source, out_.file(), err_.file()},
        explorer_(std::make_unique<Explorer>(config_)) {}

  // Runs line as line number 1 unless said otherwise.
  ExplorerStatus run(const std::string &line, bool *changed = nullptr,
                     int64_t number = 1) {
    // Gives run_line somewhere to write the flag when the caller has no use for it; its value is
    // not read.
    bool ignored;
    return explorer_->run_line(line, number,
                               changed != nullptr ? changed : &ignored);
  }
  // The tree stays the explorer's: callers look at it or alter its keys, but do not destroy it.
  BPTreeNode *tree() { return explorer_->tree(); }

  // Ends the interpreter; what it wrote to standard output, then to error.
  std::pair<std::string, std::string> finish() {
    // The explorer ends before the streams are taken, so whatever it writes up to its end is in
    // the result. Afterwards explorer_ is null, and neither run nor tree may be called.
    explorer_.reset();
    std::string out = out_.take();
    return {out, err_.take()};
  }

 private:
  // Members are built in the order declared: both streams must precede config_, which takes their
  // FILE pointers, and config_ must precede explorer_, which is built from it. Destruction runs
  // the other way, so the explorer never outlives its streams.
  MemoryStream out_;
  MemoryStream err_;
  const ExplorerConfig config_;
  std::unique_ptr<Explorer> explorer_;
};

// Runs the script's lines through one interpreter, as a session does: on
// past an error, to see that the error changed nothing, but only to `quit`.
// The invariants are checked after every line.
ScriptRun run_script(const std::string &script, int order = 2) {
  // The streams stand outside the inner block, so the explorer is gone before their text is taken.
  MemoryStream out;
  MemoryStream err;
  // Allows orders up to kMaxOrder and the file commands. The source name "t" gives error messages
  // the form "t:LINE: text".
  const ExplorerConfig config{order, kMaxOrder,  true,
                              "t",   out.file(), err.file()};
  int status = 0;
  {
    Explorer explorer(config);
    // getline splits at '\n' alone, so a '\r' before it reaches run_line, as the CRLF case needs.
    // A last line without a newline still runs.
    std::istringstream lines(script);
    std::string line;
    // Blank and comment lines count too, so the number in a message is the line's place in the
    // script, from 1.
    for (int64_t number = 1; std::getline(lines, line); ++number) {
      // Starts as true so that a failing line must clear it: a run_line that left the flag
      // untouched would fail the check below.
      bool changed = true;
      const ExplorerStatus result = explorer.run_line(line, number, &changed);
      // Checked before the result is looked at, so the tree must be sound after a failed line and
      // after `quit` as well.
      EXPECT_EQ(bptree_violation(explorer.tree()), "") << line;
      if (result == kExplorerError) {
        EXPECT_FALSE(changed) << line;
        // Not reset by later lines: one failure anywhere makes the whole run's status 1.
        status = 1;
      }
      if (result == kExplorerQuit) break;
    }
  }
  return {out.take(), err.take(), status};
}

// The search resumes behind the text just put in, so a replacement that itself contains the
// searched text is not expanded again. The searched text must not be empty, since an empty one is
// found at every position and the loop would not end.
std::string replace_all(std::string text, const std::string &from,
                        const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A fresh directory for the file commands; "$D" in a script stands for it.
class ExplorerFiles : public testing::Test {
 protected:
  std::string path(const std::string &name) const {
    return scratch_.path(name);
  }
  void write(const std::string &name, const std::string &text) const {
    scratch_.write(name, text);
  }
  // Expands "$D" before the script runs, so the explorer's messages hold the real path. Expected
  // texts written with "$D" need the same replacement before they are compared.
  ScriptRun session(const std::string &script) const {
    return run_script(replace_all(script, "$D", scratch_.path()));
  }
  // Counts the directory's direct entries without descending: a subdirectory is one, whatever it
  // holds. Tests use it to show that no temporary file was left.
  int64_t files() const {
    return std::distance(std::filesystem::directory_iterator(scratch_.path()),
                         std::filesystem::directory_iterator());
  }

  // GoogleTest makes a new fixture object for each test, so no test sees another's files.
  ScratchDirectory scratch_;
};

struct Case {
  const char *name;
  const char *script;
  // Compared by CommandTable only. The rejected loads leave it empty, because one fixed output is
  // expected of them all.
  const char *out;
  // Complete lines, each with its "t:LINE: " prefix and newline. The load cases may contain "$D",
  // which that test replaces before comparing.
  const char *err;
  int status;
};

// Each row gets a new explorer of order 2, so rows do not depend on one another and can be added
// or moved freely.
TEST(Explorer, CommandTable) {
  // At order 2 a leaf holds up to 4 keys. The fifth insertion splits [1, 2, 3, 4, 5] into [1, 2]
  // and [3, 4, 5] and copies 3 up as separator, giving three nodes; at 128 heap bytes each that is
  // the 384 `stats` reports. The outline prints keys as signed, so 18446744073709551615 shows
  // there as -1, while `find` and `range` print it unsigned.
  const Case cases[] = {
      {"insert, decimal and hexadecimal, replace",
       "insert 1 0x10 0X1f 0 0xAF 0xa9\ninsert 1",
       "inserted 1\ninserted 16\n"
       "inserted 31\ninserted 0\ninserted 175\ninserted 169\nreplaced 1\n",
       "", 0},
      {"zero and 2^64 - 1, printed unsigned but in the outline",
       "insert 0 18446744073709551615\nfind 0xffffffffffffffff 0\nprint",
       "inserted 0\ninserted 18446744073709551615\n"
       "18446744073709551615 = 18446744073709551615\n0 = 0\n[0, -1]\n",
       "", 0},
      {"set replaces the value", "set 5 50\nset 5 0x33\nfind 5 6",
       "inserted 5\nreplaced 5\n5 = 51\n6 not found\n", "", 0},
      {"delete", "insert 1 2\ndelete 2 3\nfind 1 2",
       "inserted 1\ninserted 2\ndeleted 2\n3 not found\n1 = 1\n2 not found\n",
       "", 0},
      {"range, inclusive, empty, one entry, to the top",
       "insert 1 2 3 18446744073709551615\nrange 2 3\nrange 3 2\nrange 1 1\n"
       "range 3 0xffffffffffffffff",
       "inserted 1\ninserted 2\ninserted 3\ninserted 18446744073709551615\n"
       "2 = 2\n3 = 3\n2 entries\n0 entries: 3 is above 2, so the range is "
       "empty\n1 = 1\n1 entry\n3 = 3\n"
       "18446744073709551615 = 18446744073709551615\n2 entries\n",
       "", 0},
      {"print after a leaf split", "insert 1 2 3 4 5\nprint",
       "inserted 1\ninserted 2\ninserted 3\ninserted 4\ninserted 5\n"
       "[3]\n  [1, 2]\n  [3, 4, 5]\n",
       "", 0},
      {"dot of the empty tree", "dot",
       "digraph bptree {\n  ordering=out;\n"
       "  node [shape=record, fontname=\"monospace\"];\n  n0 [label=\"\"];\n"
       "  { rank=same; n0; }\n}\n",
       "", 0},
      {"stats and verify", "stats\ninsert 1 2 3 4 5\nstats\nverify",
       "height 1, entries 0, leaves 1, inner nodes 0, heap bytes 128\n"
       "inserted 1\ninserted 2\ninserted 3\ninserted 4\ninserted 5\n"
       "height 2, entries 5, leaves 2, inner nodes 1, heap bytes 384\nok\n",
       "", 0},
      {"order and clear replace the tree",
       "insert 1\norder 0x3\nfind 1\ninsert 1 2 3 4 5 6 7\nprint\nclear\n"
       "print\nstats",
       "inserted 1\norder 3, empty tree\n1 not found\ninserted 1\ninserted 2\n"
       "inserted 3\ninserted 4\ninserted 5\ninserted 6\ninserted 7\n"
       "[4]\n  [1, 2, 3]\n  [4, 5, 6, 7]\nempty tree\n[]\n"
       "height 1, entries 0, leaves 1, inner nodes 0, heap bytes 160\n",
       "", 0},
      {"blank, comment, tab and CRLF lines",
       "\n   \n# a comment\n  #x y\n"
       "insert\t7 \r\n\tfind 7\r",
       "inserted 7\n7 = 7\n", "", 0},
      {"quit ends the run", "insert 1\nquit\ninsert 2", "inserted 1\n", "", 0},

      {"unknown command", "insert 1\nfrobnicate 2\nprint", "inserted 1\n[1]\n",
       "t:2: unknown command 'frobnicate' (try 'help')\n", 1},
      {"commands are case-sensitive", "INSERT 1", "",
       "t:1: unknown command 'INSERT' (try 'help')\n", 1},
      {"missing words", "insert\nset 1\nrange 1\nload\norder\ndelete\nfind", "",
       "t:1: missing word for 'insert'; usage: insert KEY...\n"
       "t:2: missing word for 'set'; usage: set KEY VALUE\n"
       "t:3: missing word for 'range'; usage: range LOW HIGH\n"
       "t:4: missing word for 'load'; usage: load FILE\n"
       "t:5: missing word for 'order'; usage: order N\n"
       "t:6: missing word for 'delete'; usage: delete KEY...\n"
       "t:7: missing word for 'find'; usage: find KEY...\n",
       1},
      {"extra words",
       "print all\nset 1 2 345\ndot x\nstats x\nverify x\nclear x\n"
       "help x\nquit now\nprint",
       "[]\n",
       "t:1: extra word 'all' for 'print'; usage: print\n"
       "t:2: extra word '345' for 'set'; usage: set KEY VALUE\n"
       "t:3: extra word 'x' for 'dot'; usage: dot\n"
       "t:4: extra word 'x' for 'stats'; usage: stats\n"
       "t:5: extra word 'x' for 'verify'; usage: verify\n"
       "t:6: extra word 'x' for 'clear'; usage: clear\n"
       "t:7: extra word 'x' for 'help'; usage: help\n"
       "t:8: extra word 'now' for 'quit'; usage: quit\n",
       1},
      {"a bad word stops the whole command", "insert 1 2 x 3\nprint", "[]\n",
       "t:1: 'x' is not a number (decimal or 0x hexadecimal)\n", 1},
      {"not numbers",
       "insert -1\nfind +1\ndelete 0x\nset 1x 2\nset 1 0x1g\n"
       "range 1 1.5\nfind 0x1G\nfind 0y1\nfind 1a",
       "",
       "t:1: '-1' is negative: a negative number is not a key or a value, "
       "which are 0 ... 18446744073709551615\n"
       "t:2: '+1' is not a number (decimal or 0x hexadecimal)\n"
       "t:3: '0x' is not a number (decimal or 0x hexadecimal)\n"
       "t:4: '1x' is not a number (decimal or 0x hexadecimal)\n"
       "t:5: '0x1g' is not a number (decimal or 0x hexadecimal)\n"
       "t:6: '1.5' is not a number (decimal or 0x hexadecimal)\n"
       "t:7: '0x1G' is not a number (decimal or 0x hexadecimal)\n"
       "t:8: '0y1' is not a number (decimal or 0x hexadecimal)\n"
       "t:9: '1a' is not a number (decimal or 0x hexadecimal)\n",
       1},
      // Said so when the rest is a number; otherwise not a number at all.
      {"negative numbers", "insert -0x10\nset 1 -5\nfind -\nfind --1\nfind -1x",
       "",
       "t:1: '-0x10' is negative: a negative number is not a key or a value, "
       "which are 0 ... 18446744073709551615\n"
       "t:2: '-5' is negative: a negative number is not a key or a value, "
       "which are 0 ... 18446744073709551615\n"
       "t:3: '-' is not a number (decimal or 0x hexadecimal)\n"
       "t:4: '--1' is not a number (decimal or 0x hexadecimal)\n"
       "t:5: '-1x' is not a number (decimal or 0x hexadecimal)\n",
       1},
      {"numbers beyond 64 bits",
       "insert 18446744073709551616\n"
       "insert 0x10000000000000000\ninsert 99999999999999999999999\nprint",
       "[]\n",
       "t:1: '18446744073709551616' does not fit 64 bits\n"
       "t:2: '0x10000000000000000' does not fit 64 bits\n"
       "t:3: '99999999999999999999999' does not fit 64 bits\n",
       1},
      {"orders outside 1 ... kMaxOrder leave the tree; kMaxOrder is taken",
       "insert 5\norder 0\norder 65537\norder 0x40000000\norder -1\n"
       "print\norder 65536\nprint",
       "inserted 5\n[5]\norder 65536, empty tree\n[]\n",
       "t:2: order 0 is outside 1 ... 65536\n"
       "t:3: order 65537 is outside 1 ... 65536\n"
       "t:4: order 0x40000000 is outside 1 ... 65536\n"
       "t:5: order -1 is outside 1 ... 65536\n",
       1},
  };
  for (const Case &c : cases) {
    // Adds the row's name to any failure below, as the comparisons alone would not tell which
    // script ran.
    SCOPED_TRACE(c.name);
    const ScriptRun run = run_script(c.script);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
}

// The outline agrees with the tree's own print, for a tree of three levels
// whose keys of 2^63 and more print negative.
TEST(Explorer, PrintIsTheTreesOutline) {
  // The same keys go two ways: as text into an `insert` line, and directly into a second tree of
  // the same order. Equal order and equal insertion sequence give equal shapes, so the two
  // outlines can be compared as text.
  std::string insert = "insert";
  BPTreeNode *tree = bptree_init(1);
  for (uint64_t i = 0; i < 20; ++i) {
    // The largest key is 19 * 0x0c00000000000000 = 0xe400000000000000, so nothing wraps and the
    // keys ascend. From i = 11, which gives 0x8400000000000000, they are at least 2^63 and print
    // negative.
    const uint64_t key = i * 0x0c00000000000000;
    insert.push_back(' ');
    insert += std::to_string(key);
    // Key and value are equal because the `insert` command stores each key as its own value.
    bptree_insert(tree, key, key);
  }
  const std::string outline = capture_stdout([&] { bptree_print(tree, 0); });
  bptree_destroy(&tree);
  // Guards the test's premise: an indent of four spaces is the third level, two spaces a level.
  // Were the tree flatter, the comparison would prove less than it claims; the next check does the
  // same for negative keys.
  ASSERT_NE(outline.find("\n    ["), std::string::npos);
  ASSERT_NE(outline.find('-'), std::string::npos);
  const ScriptRun run = run_script(insert + "\nprint", 1);
  // Must stop the test if it fails: the subtraction below is unsigned and would wrap to a huge
  // offset, on which substr throws.
  ASSERT_GE(run.out.size(), outline.size());
  // Only the tail is compared, since the twenty "inserted" lines come before the outline.
  EXPECT_EQ(run.out.substr(run.out.size() - outline.size()), outline);
}

TEST(Explorer, HelpListsEveryCommandWithItsUsage) {
  const ScriptRun run = run_script("help");
  for (const char *usage :
       {"insert KEY...", "set KEY VALUE", "delete KEY...", "find KEY...",
        "range LOW HIGH", "print", "dot", "stats", "verify", "load FILE",
        "save FILE", "order N", "clear", "help", "quit"}) {
    // The newline and two spaces pin the usage to the start of a help line, and the space after it
    // to its end, so a word such as "print" inside another command's description does not count.
    EXPECT_NE(run.out.find(std::string("\n  ") + usage + " "),
              std::string::npos)
        << usage;
  }
  EXPECT_EQ(run.err, "");
}

// umask can be read only by setting it, so it is set to 0 and put back at once. The mask belongs
// to the whole process: no other thread should create files between the two calls.
mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST_F(ExplorerFiles, SaveThenLoadRoundTrips) {
  const mode_t mask = current_umask();
  // The keys go in unsorted and must be saved in ascending order. `clear` comes between save and
  // load, so the entries listed at the end can only have come from the file.
  const ScriptRun run = session(
      "insert 3 1 18446744073709551615 0\nset 2 20\n"
      "save $D/entries\nclear\nload $D/entries\n"
      "range 0 0xffffffffffffffff");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(path("entries")),
            "0 0\n1 1\n2 20\n3 3\n18446744073709551615 18446744073709551615\n");
  EXPECT_NE(run.out.find("saved 5 entries\nempty tree\nloaded 5 entries\n"
                         "0 = 0\n1 = 1\n2 = 20\n3 = 3\n"
                         "18446744073709551615 = 18446744073709551615\n"
                         "5 entries\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(files(), 1);
  // The file gets the mode of any new file, and the process keeps its mask.
  struct stat saved;
  ASSERT_EQ(stat(path("entries").c_str(), &saved), 0);
  // With a mask of 022, for example, this expects 0666 & ~022 = 0644. A temporary file made
  // private and then renamed without a change of mode would fail here.
  EXPECT_EQ(saved.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(current_umask(), mask);
}

TEST_F(ExplorerFiles, LoadKeepsItsOrderAndTakesValuesOrKeys) {
  // 0x10 is stored as 16 with the value 7, and 17, which has no value, as its own value. Blank and
  // comment lines are skipped.
  write("one", "0x10 7\n\n# comment\n17\n");
  // At order 3 a leaf holds up to 6 keys, so nine need two leaves, filled 5 and 4. Inserting them
  // one by one would leave [1, 2, 3] and [4, ..., 9] instead, so the expected outline also shows
  // that a load builds the tree in one go.
  write("many", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  // The second load replaces the first one's tree: `stats` counts 9 entries, without 16 and 17.
  // Its 480 heap bytes are three nodes of 160, the size at order 3, so the order outlived both
  // loads.
  const ScriptRun run = session(
      "order 3\nload $D/one\nrange 0 100\nload $D/many\n"
      "stats\nprint");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "order 3, empty tree\nloaded 2 entries\n16 = 7\n17 = 17\n"
            "2 entries\nloaded 9 entries\n"
            "height 2, entries 9, leaves 2, inner nodes 1, heap bytes 480\n"
            "[6]\n  [1, 2, 3, 4, 5]\n  [6, 7, 8, 9]\n");
}

// Every rejected load names the file's line and leaves the tree as it was.
TEST_F(ExplorerFiles, RejectedLoadLeavesTheTree) {
  write("letters", "1\n2 x\n3\n");
  write("bad_key", "y 5\n");
  // The first fault ends the reading: the bad lines after it are not reached,
  // whether their fault is found before their numbers are read or after.
  write("descending", "1\n5\n5\n1 2 3\nx\n");
  write("wide", "1 2 3\n");
  // Its line number and its word's length differ, so neither stands for the
  // other in the message.
  write("wider", "1\n2 3 456\n");
  write("huge", "0x10000000000000000\n");
  const Case cases[] = {
      {"missing", "load $D/missing", "",
       "t:2: cannot read '$D/missing': No such file or directory\n", 1},
      {"a directory", "load $D", "", "t:2: cannot read '$D': Is a directory\n",
       1},
      {"a bad value", "load $D/letters", "",
       "t:2: $D/letters:2: 'x' is not a number (decimal or 0x hexadecimal)\n",
       1},
      {"a bad key", "load $D/bad_key", "",
       "t:2: $D/bad_key:1: 'y' is not a number (decimal or 0x hexadecimal)\n",
       1},
      {"not ascending", "load $D/descending", "",
       "t:2: $D/descending:3: key 5 does not ascend after 5\n", 1},
      {"an extra word", "load $D/wide", "",
       "t:2: $D/wide:1: extra word '3'; a line is KEY [VALUE]\n", 1},
      {"an extra word, later", "load $D/wider", "",
       "t:2: $D/wider:2: extra word '456'; a line is KEY [VALUE]\n", 1},
      {"too big", "load $D/huge", "",
       "t:2: $D/huge:1: '0x10000000000000000' does not fit 64 bits\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptRun result = session(std::string("insert 4 9\n") + c.script +
                                     "\nrange 0 100\nstats");
    EXPECT_EQ(result.out,
              "inserted 4\ninserted 9\n4 = 4\n9 = 9\n2 entries\n"
              "height 1, entries 2, leaves 1, inner nodes 0, heap bytes 128\n");
    EXPECT_EQ(result.err, replace_all(c.err, "$D", scratch_.path()));
    EXPECT_EQ(result.status, c.status);
  }
}

// An empty tree is saved as a file of zero bytes, and loading such a file succeeds with 0 entries
// even when the tree held something before.
TEST_F(ExplorerFiles, AnEmptyTreeSavesAndLoads) {
  const ScriptRun run = session("save $D/empty\ninsert 1\nload $D/empty");
  EXPECT_EQ(run.out, "saved 0 entries\ninserted 1\nloaded 0 entries\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(path("empty")), "");
}

// Which commands change the tree: each that stored, removed or replaced
// anything, none for a look, a miss or an error.
TEST(Explorer, ChangedIsSetByTheCommandsThatChangeTheTree) {
  const ScratchDirectory scratch;
  const std::string saved = "save " + scratch.path("entries");
  const std::string loaded = "load " + scratch.path("entries");
  // One tree serves the whole table, so the order of its rows matters. After `delete 1` the tree
  // is {2, 3}, which is what gets saved. `delete 1 3` then misses 1 but removes 3, and one hit is
  // enough for true. The load comes later because it needs the saved file.
  Interpreter interpreter(true, "t");
  const struct {
    std::string line;
    bool changed;
  } lines[] = {
      {"insert 1 2 3", true}, {"insert 2", true},   {"set 2 20", true},
      {"find 1 9", false},    {"range 0 9", false}, {"print", false},
      {"dot", false},         {"stats", false},     {"verify", false},
      {"help", false},        {"delete 9", false},  {"delete 1", true},
      {saved, false},         {"delete 1 3", true}, {"bogus", false},
      {loaded, true},         {"order 3", true},    {"clear", true},
      {"# note", false},      {"", false},
  };
  int64_t number = 0;
  for (const auto &line : lines) {
    SCOPED_TRACE(line.line);
    // Starts at the wrong answer, so a command that does not write the flag fails whichever value
    // is expected.
    bool changed = !line.changed;
    interpreter.run(line.line, &changed, ++number);
    EXPECT_EQ(changed, line.changed);
  }
  EXPECT_EQ(interpreter.finish().second,
            "t:15: unknown command 'bogus' (try 'help')\n");
}

// The file commands close what they open, whatever the outcome.
TEST_F(ExplorerFiles, FileCommandsLeaveNoFileOpen) {
  // Each entry of /proc/self/fd is one open descriptor. Reading the directory opens one itself,
  // but that is counted both before and after and so cancels out.
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  write("bad", "1\n2 x\n");
  const auto before = open_files();
  // Covers a save and a load that succeed, a load that fails after its file was opened, and a load
  // and a save whose file cannot be opened.
  const ScriptRun run = session(
      "insert 1 2\nsave $D/good\nload $D/good\nload $D/bad\n"
      "load $D/missing\nsave $D/no/such/file");
  EXPECT_EQ(run.out,
            "inserted 1\ninserted 2\nsaved 2 entries\nloaded 2 "
            "entries\n");
  EXPECT_EQ(open_files(), before);
}

// A save that cannot finish leaves no file of its own behind and keeps what
// stood at the name before.
TEST_F(ExplorerFiles, FailedSaveLeavesNothingBehind) {
  // A directory that holds a file cannot be replaced by a saved file, so the save must fail. The
  // file inside it shows that the old contents were not touched.
  std::filesystem::create_directory(path("taken"));
  write("taken/inside", "kept");
  const ScriptRun run =
      session("insert 1\nsave $D/taken\nsave $D/no/such/file");
  EXPECT_EQ(run.out, "inserted 1\n");
  EXPECT_EQ(run.err,
            replace_all("t:2: cannot write '$D/taken': Is a directory\n"
                        "t:3: cannot write '$D/no/such/file': No such file or "
                        "directory\n",
                        "$D", scratch_.path()));
  EXPECT_EQ(read_file(path("taken/inside")), "kept");
  // The one entry is the directory "taken" itself, so a leftover temporary file would make it two.
  EXPECT_EQ(files(), 1);
}

// A write refused midway (here the file size limit, as on a full disk) is
// reported and leaves no file of its own, the old one standing.
TEST_F(ExplorerFiles, SaveThatCannotBeWrittenKeepsTheOldFile) {
  write("entries", "1 1\n");
  // Holds the limit for its own lifetime and puts back the old limit and signal handler at the end
  // of the scope, even if the test leaves early.
  struct FileSizeLimit {
    rlimit saved;
    void (*saved_handler)(int);
    FileSizeLimit() {
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit limit = saved;
      // Only the soft limit is lowered. A process without privileges may raise it again up to the
      // hard limit, but could not undo a lowered hard limit.
      limit.rlim_cur = 64;
      setrlimit(RLIMIT_FSIZE, &limit);
      // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
      // ignored the write fails with EFBIG instead, the "File too large" expected below.
      saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, saved_handler);
    }
  };
  std::string insert = "insert";
  // Saved as "KEY VALUE" lines, these take 9 * 4 + 90 * 6 + 8 = 584 bytes, well above the limit of
  // 64.
  for (int key = 1; key <= 100; ++key) {
    insert += ' ';
    insert += std::to_string(key);
  }
  // Declared outside the block so that the limit is lifted before the checks. It applies to the
  // whole process and could also cut short a report that the test framework writes to a file.
  ScriptRun run;
  {
    const FileSizeLimit limit;
    run = session(insert + "\nsave $D/entries");
  }
  EXPECT_EQ(run.err,
            "t:2: cannot write '" + path("entries") + "': File too large\n");
  EXPECT_EQ(read_file(path("entries")), "1 1\n");
  EXPECT_EQ(files(), 1);
}

// The verify command reports what it finds; the explorer's own commands
// never break the tree, so the test breaks it by hand.
TEST(Explorer, VerifyReportsABrokenTree) {
  Interpreter interpreter(true, "t");
  interpreter.run("insert 1 2");
  // Two keys fit in one leaf at order 2, so the root is that leaf and its keys can be swapped
  // directly.
  BPTreeNode *leaf = interpreter.tree();
  std::swap(leaf->keys[0], leaf->keys[1]);
  // A violation is the command's answer, not a failure of the command: the status is Ok and the
  // text goes to standard output.
  EXPECT_EQ(interpreter.run("verify"), kExplorerOk);
  // Puts the keys back in order, so the explorer ends with a sound tree.
  std::swap(leaf->keys[0], leaf->keys[1]);
  const auto [out, err] = interpreter.finish();
  EXPECT_EQ(out,
            "inserted 1\ninserted 2\nviolation: node root: keys 0 and 1 do not "
            "strictly ascend\n");
  EXPECT_EQ(err, "");
}

TEST(Explorer, FilesCanBeTurnedOff) {
  // A save that ran anyway writes into the scratch directory, not wherever
  // the test runs.
  const ScratchDirectory scratch;
  Interpreter interpreter(false, "fuzz");
  for (const std::string &line :
       {std::string("load /etc/hostname"), "save " + scratch.path("x"),
        std::string("order 9")}) {
    EXPECT_EQ(interpreter.run(line), kExplorerError);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.path("x")));
  const auto [out, err] = interpreter.finish();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "fuzz:1: 'load' is not available here\n"
            "fuzz:1: 'save' is not available here\n"
            "fuzz:1: order 9 is outside 1 ... 8\n");
}

// ---- Snapshots ----------------------------------------------------------

TEST_F(ExplorerFiles, SnapshotThenRestoreReplacesTheTree) {
  // The snapshot carries the order along with the entries: restoring at order 2 brings back order
  // 3, key 1 with its value 10, and drops 7. The second restore shows that the first left the file
  // usable.
  const ScriptRun run = session(
      "order 3\ninsert 5 1 9\nset 1 10\nsnapshot $D/t.snap\norder 2\n"
      "insert 7\nrestore $D/t.snap\nfind 1 7\nverify\nrestore $D/t.snap");
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("snapshot of 3 entries\norder 2, empty tree\n"
                         "inserted 7\nrestored 3 entries, order 3\n"
                         "1 = 10\n7 not found\nok\n"
                         "restored 3 entries, order 3\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(files(), 1);  // no temporary file left beside it
}

// Every refused snapshot or restore says why, names the file, and leaves
// the tree as it was.
TEST_F(ExplorerFiles, SnapshotAndRestoreRefusals) {
  write("text", "1 2\n3 4\n");
  {
    // Saved through the library, not the explorer, so the file is a valid snapshot until a byte is
    // changed below.
    BPTreeNode *small = bptree_init(2);
    bptree_insert(small, 1, 1);
    ASSERT_TRUE(bptree_save(small, path("damaged.snap").c_str(), nullptr, 0));
    bptree_destroy(&small);
    std::string bytes = read_file(path("damaged.snap"));
    // Flipping one bit changes the byte whatever it held. The error expected names byte 40, where
    // the damaged block starts, not byte 50.
    bytes[50] = static_cast<char>(bytes[50] ^ 4);  // inside the one entry
    write("damaged.snap", bytes);
  }
  // The err texts leave out "t:2: " and the newline, which the loop adds; the line number is 2
  // because an insert precedes each command.
  const struct {
    const char *line;
    const char *err;
  } cases[] = {
      {"restore $D/missing",
       "$D/missing: cannot open: No such file or directory"},
      {"restore $D", "$D: is a directory, not a snapshot"},
      {"restore $D/text", "$D/text: byte 0: not a snapshot (no magic number)"},
      {"restore $D/damaged.snap",
       "$D/damaged.snap: byte 40: block 0's checksum does not match"},
      {"snapshot $D/no/such/t.snap",
       "$D/no/such/t.snap: cannot create a temporary file in $D/no/such: No "
       "such file or directory"},
      {"snapshot", "missing word for 'snapshot'; usage: snapshot FILE"},
      {"restore a b", "extra word 'b' for 'restore'; usage: restore FILE"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const ScriptRun run =
        session(std::string("insert 4\n") + c.line + "\nfind 4");
    // The `find` after the refused command still sees key 4, so the old tree is in place.
    EXPECT_EQ(run.out, "inserted 4\n4 = 4\n");
    EXPECT_EQ(run.err, replace_all(std::string("t:2: ") + c.err + "\n", "$D",
                                   scratch_.path()));
  }
}

TEST(Explorer, SnapshotsFollowTheFileSwitchAndTheChangedFlag) {
  const ScratchDirectory scratch;
  const std::string snapshot = "snapshot " + scratch.path("t.snap");
  const std::string restore = "restore " + scratch.path("t.snap");
  Interpreter allowed(true, "t");
  // Starts as true, so the snapshot has to clear it.
  bool changed = true;
  EXPECT_EQ(allowed.run("insert 1"), kExplorerOk);
  EXPECT_EQ(allowed.run(snapshot, &changed), kExplorerOk);
  EXPECT_FALSE(changed);
  EXPECT_EQ(allowed.run(restore, &changed), kExplorerOk);
  // A restore counts as a change even here, where the snapshot equals the tree it replaces.
  EXPECT_TRUE(changed);
  // A snapshot of an order this explorer does not allow is refused whole.
  BPTreeNode *wide = bptree_init(64);
  // Order 64 is valid for the library but above the Interpreter's limit of 8, so the refusal comes
  // from the explorer and not from reading the file.
  ASSERT_TRUE(bptree_save(wide, scratch.path("wide.snap").c_str(), nullptr, 0));
  bptree_destroy(&wide);
  EXPECT_EQ(allowed.run("restore " + scratch.path("wide.snap"), &changed),
            kExplorerError);
  EXPECT_FALSE(changed);
  // Has to come before finish, which destroys the explorer and its tree.
  EXPECT_EQ(allowed.tree()->order, 2);
  EXPECT_EQ(
      allowed.finish().second,
      "t:1: " + scratch.path("wide.snap") +
          ": the snapshot's order 64 is above this explorer's limit, 8\n");

  // The snapshot file exists by now, so refusing `restore` is due to the switch and not to a
  // missing file.
  Interpreter refused(false, "fuzz");
  EXPECT_EQ(refused.run(snapshot), kExplorerError);
  EXPECT_EQ(refused.run(restore), kExplorerError);
  EXPECT_EQ(refused.finish().second,
            "fuzz:1: 'snapshot' is not available here\n"
            "fuzz:1: 'restore' is not available here\n");
}

}  // namespace

namespace {

// A range's marks are its own: a second range in one session starts with no
// leaf hit, no key in range and no path from the first.
TEST(Explorer, EachRangeMarksOnlyWhatItRead) {
  MemoryStream out;
  ExplorerConfig config{1, 64, false, "t", out.file(), out.file()};
  std::vector<ExplorerPart> parts;
  // Copies each part as it is reported, so that the last one can be examined after the command
  // returns.
  config.on_part = [&](const ExplorerPart &part) { parts.push_back(part); };
  Explorer explorer(config);
  bool changed = false;
  // At order 1 a leaf holds at most 2 keys, so 10, 20 and 30 cannot share one, and the first range
  // must read several leaves.
  explorer.run_line("insert 10 20 30 40 50 60", 1, &changed);
  explorer.run_line("range 10 30", 2, &changed);
  // Drops only the test's copies. Marks that the explorer itself carried over from the first range
  // would still turn up in the parts of the second.
  parts.clear();
  explorer.run_line("range 60 60", 3, &changed);
  ASSERT_FALSE(parts.empty());
  const ExplorerPart &last = parts.back();
  EXPECT_EQ(last.event, "range");
  // The range from 60 to 60 reads one leaf, the part's subject, and finds one key; anything more
  // would be left from the range before.
  ASSERT_EQ(last.hit.size(), 1u);
  EXPECT_EQ(last.hit[0], last.subject);
  ASSERT_EQ(last.keys.size(), 1u);
  EXPECT_EQ(last.keys[0].key, 60u);
  // Its path is its own descent's, from the root to the leaf read.
  BPTreeStats stats;
  bptree_stats(explorer.tree(), &stats);
  // A descent visits one node on each level, so the path is as long as the tree is high; a path
  // appended to the earlier one would be longer.
  ASSERT_EQ(last.path.size(), static_cast<size_t>(stats.height));
  EXPECT_EQ(last.path.front(), explorer.tree());
  EXPECT_EQ(last.path.back(), last.subject);
}

}  // namespace
