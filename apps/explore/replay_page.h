// replay_page: the explorer's replay page, one self-contained HTML file that
// steps through a session's trees, one step per key stored, removed or
// looked up and per tree replaced, each as the parts that explorer_steps
// sees in it. Each part is an SVG picture
// that Graphviz's dot layout makes of the step's marked digraph (or the
// tree's outline, when it is too large to draw), with a caption, the line
// that made it and its stats. The viewer that the playground uses too
// (viewer.js and viewer.css, embedded at build time) shows one step at a
// time, with buttons for the first, previous, next and last step, a slider,
// and the arrow, Home and End keys. The page loads nothing: styles, pictures
// and scripts are all inside the one file.
//
// The data that the page's script reads: one <figure class="step"> per part,
// in order, with the attributes data-step (the step's number), data-line
// (the line that made it, from 1; 0 for step 0), data-part (from 0),
// data-parts and data-event (explorer_steps.h's kinds, and "error" for the
// step that ends a batch stopped at an error); all but the first are
// hidden. Its <figcaption> holds <span class="caption">, "step S: CAPTION"
// for a step of one part and "step S, part P of N: CAPTION" otherwise (P
// from 1); for a find's or range's part <span class="answer"> and <span
// class="visited">N nodes visited</span>; <code> with the line; <span
// class="stats">. The <svg> after it starts with a <title> (the caption)
// and a <desc> (the part and its marks in words); its nodes and edges carry
// the classes changed, path and hit.
//
// A page holds a bounded amount: full() says when it has kStepLimit parts or
// kByteBudget bytes of parts, and its caller then stops adding steps once
// the step at hand is whole. A caption shows at most kLineShown bytes of its
// line, so that a line of thousands of keys, one step per key, does not repeat
// whole in each.
//
// Ownership: a page owns its steps (their SVG text) and its Graphviz context.
#ifndef DIRECTORY_INDEX_REPLAY_PAGE_H_
#define DIRECTORY_INDEX_REPLAY_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "explorer_steps.h"

// Whether text holds tag (lower case, such as "</script") in any mix of
// cases, as HTML reads tag names: what must never stand inside an element
// that the first such tag ends.
constexpr bool replay_page_holds_tag(std::string_view text,
                                     std::string_view tag) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (size_t at = 0; at + tag.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < tag.size() && lower(text[at + i]) == tag[i]) ++i;
    if (i == tag.size()) return true;
  }
  return false;
}

// A page and its steps.
class ReplayPage {
 public:
  // A picture takes about 1 KB per node: some 16,000 nodes in all, say 160
  // steps of a tree of a hundred nodes, a page that a browser opens at once.
  static constexpr int64_t kByteBudget = 16 << 20;
  static constexpr int64_t kStepLimit = 1000;
  static constexpr size_t kLineShown = ExplorerSteps::kLineShown;

  // A page without steps, titled title.
  explicit ReplayPage(std::string title);
  ~ReplayPage();
  ReplayPage(const ReplayPage &) = delete;
  ReplayPage &operator=(const ReplayPage &) = delete;

  // Lays out view's digraph, or takes its outline when it has none, and
  // appends it as a part of step number step (view.part of view.parts),
  // with view's event, caption, answer, line (cut to kLineShown bytes) and
  // stats, shown as text. Returns false, adding nothing,
  // when Graphviz does not accept the digraph; Graphviz writes its own
  // complaint to standard error. REQUIRES: step and view.part come after
  // the last part added.
  bool add_step(int64_t step, const ExplorerStepView &view);

  // The number of parts added, of all steps.
  int64_t steps() const;

  // Whether the page holds as much as it should.
  bool full() const;

  // Writes the page to out. Returns false when a write fails.
  bool write(FILE *out) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

#endif  // DIRECTORY_INDEX_REPLAY_PAGE_H_
