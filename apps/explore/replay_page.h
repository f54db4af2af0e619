// replay_page: the explorer's replay page, one self-contained HTML file that
// steps through a session's trees. Each frame is an SVG picture that
// Graphviz's dot layout makes of a tree's digraph, with a caption; the page
// shows one frame at a time, with buttons for the first, previous, next and
// last frame, a slider, and the arrow, Home and End keys. It loads nothing:
// styles, pictures and script are all inside the one file.
//
// Ownership: a page owns its frames (their SVG text) and its Graphviz context.
#ifndef REPLAY_PAGE_H_
#define REPLAY_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A page and its frames.
class ReplayPage {
 public:
  // A page without frames, titled title.
  explicit ReplayPage(std::string title);
  ~ReplayPage();
  ReplayPage(const ReplayPage &) = delete;
  ReplayPage &operator=(const ReplayPage &) = delete;

  // Lays out dot_text and appends it as the last frame, captioned with
  // command and stats (shown as text). Returns false, adding nothing, when
  // Graphviz does not accept dot_text; Graphviz writes its own complaint to
  // standard error.
  bool add_frame(const std::string &command, const std::string &stats,
                 const char *dot_text);

  // The number of frames added.
  int64_t frames() const;

  // Writes the page to out. Returns false when a write fails.
  bool write(FILE *out) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

#endif  // REPLAY_PAGE_H_
