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

struct ReplayPage;

// Returns a page without frames, titled title (copied).
ReplayPage *ReplayPage_init(const char *title);

// Releases *page and its frames and sets *page to null.
void ReplayPage_destroy(ReplayPage **page);

// Lays out dot_text and appends it as the last frame, captioned with command
// and stats (both copied, shown as text). Returns false, adding nothing, when
// Graphviz does not accept dot_text; Graphviz writes its own complaint to
// standard error.
bool ReplayPage_add_frame(ReplayPage *page, const char *command,
                          const char *stats, const char *dot_text);

// The number of frames added.
int64_t ReplayPage_frames(const ReplayPage *page);

// Writes the page to out. Returns false when a write fails.
bool ReplayPage_write(const ReplayPage *page, FILE *out);

#endif  // REPLAY_PAGE_H_
