// Fuzz target for the explorer's command language: the input is a script,
// cut into lines at '\n', run line by line through one interpreter. No line
// may crash, leak or abort; the tree keeps every invariant after every line;
// and a line that reports an error leaves the tree's entries as they were.
//
// Files are turned off (load and save report an error) and orders are capped
// so that one `order` line cannot ask for gigabytes; answers and errors go
// to a stream that discards them. Every part of every step is made, as the
// pages make them, so that its wording reads each event's nodes; a part
// always has a kind and a caption.
#include <directory_index/bptree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bptree_check.h"
#include "explorer.h"
#include "explorer_stream.h"
#include "fuzz_input.h"

namespace {

// Nodes of order 64 are some 2 KB, so even a tree of one key per input byte
// stays small.
constexpr int kOrderLimit = 64;

// The longest script tried, unless -max_len says otherwise. A run costs in
// proportion to its keys and each key's worded parts: scripts of 4 KB,
// libFuzzer's default, run at some 400 a second, those of 1 KB at some
// 1,300, and a kilobyte holds trees of every height the order limit allows.
constexpr char kMaxLength[] = "-max_len=1024";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  }
  // libFuzzer reads its flags from argv after this call; the new argv lives
  // as long as the process.
  static std::vector<char *> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.insert(arguments.begin() + 1, const_cast<char *>(kMaxLength));
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *const sink = explorer_discarding_stream();
  ExplorerConfig config{2, kOrderLimit, false, "fuzz", sink, sink};
  config.on_part = [](const ExplorerPart &part) {
    FUZZ_CHECK(!part.event.empty() && !part.caption.empty());
  };
  Explorer explorer(config);
  const char *text = reinterpret_cast<const char *>(data);
  size_t start = 0;
  for (int64_t line_number = 1; start < size; ++line_number) {
    size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    const std::vector<std::pair<uint64_t, uint64_t>> before =
        bptree_entries(explorer.tree());
    bool changed = true;
    const ExplorerStatus status =
        explorer.run_line({text + start, end - start}, line_number, &changed);
    FUZZ_CHECK(bptree_verify(explorer.tree(), nullptr, 0));
    if (status == kExplorerError) {
      FUZZ_CHECK(!changed);
      FUZZ_CHECK(bptree_entries(explorer.tree()) == before);
    }
    if (status == kExplorerQuit) break;
    start = end + 1;
  }
  return 0;
}
