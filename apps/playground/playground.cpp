// The playground's glue: one explorer session with its steps, behind a few C
// functions that the page calls through emscripten's cwrap. Strings cross as
// UTF-8; a returned string stays valid until the next call that returns one.
#include <directory_index/bptree.h>
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>

#include "explorer.h"
#include "explorer_steps.h"

namespace {

// The page's own default order is bptree-explore's, so that a script without
// an `order` line replays alike in both.
constexpr int kOrder = 2;
// Orders as the program accepts them; a node of the largest is some 2 MiB.
constexpr int kOrderLimit = kMaxOrder;

std::unique_ptr<ExplorerSteps> session;
ExplorerStatus last_status = kExplorerOk;
ExplorerStepView shown;
std::string returned;

ExplorerSteps &current() {
  if (!session)
    session = std::make_unique<ExplorerSteps>(kOrder, kOrderLimit, "<page>",
                                              /*restore_allowed=*/true);
  return *session;
}

const char *give(std::string text) {
  returned = std::move(text);
  return returned.c_str();
}

}  // namespace

extern "C" {

// Starts a new session over an empty tree of the default order.
EMSCRIPTEN_KEEPALIVE void playground_reset() {
  session.reset();
  current();
}

// Runs one line; returns what bptree-explore prints for it.
EMSCRIPTEN_KEEPALIVE const char *playground_run(const char *line) {
  return give(current().run_line(line, &last_status));
}

// 0: ran; 1: reported an error; 2: quit.
EMSCRIPTEN_KEEPALIVE int playground_status() { return last_status; }

// The order of the session's tree after its last line.
EMSCRIPTEN_KEEPALIVE int playground_order() { return current().order(); }

EMSCRIPTEN_KEEPALIVE int playground_steps() {
  return static_cast<int>(current().steps());
}

// The number of parts of step, >= 1.
EMSCRIPTEN_KEEPALIVE int playground_parts(int step) {
  return static_cast<int>(current().parts(step));
}

// Makes part of step the one that the functions below describe.
EMSCRIPTEN_KEEPALIVE void playground_view(int step, int part) {
  shown = current().view(step, part);
}

EMSCRIPTEN_KEEPALIVE const char *playground_event() {
  return shown.event.c_str();
}
EMSCRIPTEN_KEEPALIVE const char *playground_answer() {
  return shown.answer.c_str();
}
EMSCRIPTEN_KEEPALIVE int playground_visited() {
  return static_cast<int>(shown.visited);
}
EMSCRIPTEN_KEEPALIVE const char *playground_description() {
  return shown.description.c_str();
}
EMSCRIPTEN_KEEPALIVE const char *playground_line() {
  return shown.line.c_str();
}

EMSCRIPTEN_KEEPALIVE const char *playground_caption() {
  return shown.caption.c_str();
}
EMSCRIPTEN_KEEPALIVE const char *playground_stats() {
  return shown.stats.c_str();
}
EMSCRIPTEN_KEEPALIVE const char *playground_dot() { return shown.dot.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *playground_outline() {
  return shown.outline.c_str();
}
EMSCRIPTEN_KEEPALIVE int playground_nodes() {
  return static_cast<int>(shown.nodes);
}

// The part shown as JSON (docs/explorer.md, "The scene"): every node of its
// tree by id, and what the part marks.
EMSCRIPTEN_KEEPALIVE const char *playground_scene() {
  return shown.scene.c_str();
}

// Writes the session's tree to path in the in-memory file system as a
// snapshot, for the page to read and hand over as a download; returns ""
// or the reason it failed. It runs no line: writing a file changes no tree,
// so the transcript and the lines stay bptree-explore's.
EMSCRIPTEN_KEEPALIVE const char *playground_snapshot(const char *path) {
  char message[512];
  if (bptree_save(current().tree(), path, message, sizeof message)) {
    return give("");
  }
  return give(message);
}

// The command table as "USAGE\tSUMMARY" lines.
EMSCRIPTEN_KEEPALIVE const char *playground_help() {
  std::string text;
  for (const Explorer::CommandHelp &command : Explorer::commands()) {
    text += std::string(command.usage) + "\t" + command.summary + "\n";
  }
  return give(std::move(text));
}

}  // extern "C"
