// replay_page: the page's data and its writing. Each part is laid out by
// Graphviz's dot layout as it is added, its SVG given a title and a
// description, and kept with its caption; write() puts the page together
// around them, with the viewer embedded and the script that shows one part
// at a time.
#include "replay_page.h"

#include <cgraph.h>
#include <gvc.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer_css.h"
#include "viewer_js.h"

#if defined(__SANITIZE_ADDRESS__)
#define REPLAY_PAGE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REPLAY_PAGE_LEAK_CHECK 1
#endif
#endif

#ifdef REPLAY_PAGE_LEAK_CHECK
// Graphviz's text layout keeps fontconfig's caches until the process ends,
// and Graphviz itself drops its plugin configuration and a few strings of
// every dot layout; none of it is ours to free, in any program that makes a
// page. The second line hides any leak allocated inside libgvc, and
// graphviz.supp beside this file hides the same two from memcheck.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libgvc.so\n";
}

// Not even a list of the suppressions used: standard error carries the
// program's own error lines alone.
extern "C" const char *__lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace {

struct Step {
  int64_t number;
  int64_t part;
  int64_t parts;
  std::string event;
  std::string answer;
  int64_t visited;
  std::string caption;
  std::string line;
  int64_t line_number;
  std::string stats;
  std::string picture;  // the <svg> element alone, or the outline as HTML
};

// The embedded viewer sits inside <script> and <style> elements, which end
// at the first "</script" or "</style" whatever the context and the case.
static_assert(!replay_page_holds_tag(kViewerScript, "</script"));
static_assert(!replay_page_holds_tag(kViewerStyle, "</style"));

std::string escape_html(const std::string &text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The page up to the viewer's style (a printf format of the title), the
// page's own style and the controls (the title again and the last step's
// index), and the script that shows one step at a time through the viewer.
// Steps other than the first start hidden, so the page shows its first tree
// even where scripts are off.
constexpr char kHead[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%s</title>
<style>
)html";

constexpr char kControls[] = R"html(</style>
<style>
body { font-family: sans-serif; margin: 1em 2em; color: #222; }
h1 { font-size: 1.2em; }
nav { display: flex; gap: 0.5em; align-items: center; flex-wrap: wrap;
      margin-bottom: 1em; }
nav input[type=range] { flex: 1; min-width: 10em; }
figure { margin: 0; }
figcaption { margin-bottom: 0.75em; }
figcaption .caption { font-weight: bold; }
figcaption code { font-size: 1.1em; background: #eee; padding: 0.1em 0.3em;
                  margin-left: 0.5em; }
figcaption .stats, .note { color: #555; }
figcaption .stats { display: block; margin-top: 0.3em; }
.zoom { margin-left: auto; }
figure[data-event="error"] .caption { color: #a00000; }
.view.outlined { overflow: auto; height: auto; max-height: 40em;
                 touch-action: auto; cursor: auto; }
.outline { font-family: monospace; white-space: pre; background: #f6f6f6;
           border: 1px solid #ccc; padding: 0.5em; max-height: 40em;
           overflow: auto; }
</style>
</head>
<body>
<h1>%s</h1>
<nav>
<button id="first" title="first step (Home)">&laquo; first</button>
<button id="previous-step" title="previous step, whole (Shift+left arrow)">&laquo; step</button>
<button id="previous" title="previous part (left arrow)">&lsaquo; previous</button>
<input id="slider" type="range" min="0" max="%zu" value="0" aria-label="step">
<button id="next" title="next part (right arrow)">next &rsaquo;</button>
<button id="next-step" title="next step, whole (Shift+right arrow)">step &raquo;</button>
<button id="last" title="last step (End)">last &raquo;</button>
<span id="position"></span>
<span class="zoom"><button id="zoom-out" aria-label="zoom out">&minus;</button>
<button id="zoom-in" aria-label="zoom in">+</button>
<button id="fit" title="show the whole tree (0)">fit</button></span>
</nav>
<p class="legend note"><span class="changed">changed by this part</span>
<span class="path">on the path of a descent</span>
<span class="hit">found, or read by a range</span></p>
<p id="draw-error" role="alert"></p>
)html";

// The figures in order, consecutive ones of one step being its parts; the
// viewer walks them as steps and parts, and each figure's picture pans and
// zooms in a view of its own, made when the figure is first shown.
constexpr char kShow[] = R"html(<script>
(function () {
  'use strict';
  var figures = document.querySelectorAll('figure.step');
  if (figures.length === 0) return;
  var starts = [];  // per step, the index of its first figure
  for (var i = 0; i < figures.length; ++i) {
    if (i === 0 || figures[i].dataset.step !== figures[i - 1].dataset.step) {
      starts.push(i);
    }
  }
  var views = [];
  var shown = null;
  function partsOf(k) {
    return (k + 1 < starts.length ? starts[k + 1] : figures.length) - starts[k];
  }
  TreeViewer.create({
    count: function () { return starts.length; },
    parts: partsOf,
    number: function (k) { return Number(figures[starts[k]].dataset.step); },
    draw: function (k, p) {
      var at = starts[k] + p;
      for (var i = 0; i < figures.length; ++i) figures[i].hidden = i !== at;
      var frame = figures[at].querySelector('.view');
      var svg = frame && frame.querySelector('svg');
      shown = null;
      if (!svg) return;
      if (!views[at]) {
        views[at] = TreeViewer.panZoom(frame);
        TreeViewer.nameMarks(svg);  // its title and desc are the page's
        views[at].attach(svg);
        views[at].follow(TreeViewer.focusOf(svg));
      }
      shown = views[at];
    },
  }).show(0, 0);
  document.getElementById('zoom-in').onclick = function () { if (shown) shown.zoom(1.25); };
  document.getElementById('zoom-out').onclick = function () { if (shown) shown.zoom(0.8); };
  document.getElementById('fit').onclick = function () { if (shown) shown.fit(); };
})();
</script>
</body>
</html>
)html";

}  // namespace

struct ReplayPage::State {
  std::string title;
  GVC_t *context;
  std::vector<Step> steps;
  int64_t bytes = 0;  // of the steps' pictures
};

ReplayPage::ReplayPage(std::string title)
    : state_(new State{std::move(title), gvContext(), {}}) {}

ReplayPage::~ReplayPage() { gvFreeContext(state_->context); }

namespace {

// The <svg> element that Graphviz's dot layout makes of dot_text, its ids
// prefixed with id; empty when Graphviz does not accept the text.
std::string picture_of(GVC_t *context, const std::string &dot_text,
                       const std::string &id) {
  Agraph_t *graph = agmemread(dot_text.c_str());
  if (graph == nullptr) return "";
  agsafeset(graph, const_cast<char *>("id"), const_cast<char *>(id.c_str()),
            const_cast<char *>(""));
  bool ok = gvLayout(context, graph, "dot") == 0;
  char *svg = nullptr;
  unsigned int length = 0;
  if (ok) {
    ok = gvRenderData(context, graph, "svg", &svg, &length) == 0;
    gvFreeLayout(context, graph);
  }
  std::string picture;
  if (ok) {
    const std::string_view text(svg, length);
    const size_t start = text.find("<svg");
    if (start != std::string_view::npos) picture = text.substr(start);
  }
  if (svg != nullptr) gvFreeRenderData(svg);
  agclose(graph);
  return picture;
}

}  // namespace

bool ReplayPage::add_step(int64_t step, const ExplorerStepView &view) {
  std::string picture;
  if (!view.dot.empty()) {
    // The id prefixes every element id of the picture, so that the steps of
    // one page do not share ids.
    picture = picture_of(state_->context, view.dot,
                         "step" + std::to_string(state_->steps.size()));
    if (picture.empty()) return false;
  } else {
    picture = "<p class=\"note\">The tree has " + std::to_string(view.nodes) +
              " nodes, too many to draw: its outline instead.</p>\n"
              "<pre class=\"outline\">" +
              escape_html(view.outline) + "</pre>";
  }
  if (!view.dot.empty()) {
    // The picture's name and description for a screen reader: the step and
    // its marks in words, as the first children of the <svg> element.
    const size_t open = picture.find('>');
    if (open != std::string::npos) {
      picture.insert(open + 1, "\n<title>" + escape_html(view.caption) +
                                   "</title>\n<desc>" +
                                   escape_html(view.description) + "</desc>");
    }
  }
  std::string line = explorer_shown_line(view.line);
  state_->bytes += static_cast<int64_t>(picture.size() + view.caption.size() +
                                        line.size() + view.stats.size());
  state_->steps.push_back({step, view.part, view.parts, view.event, view.answer,
                           view.visited, view.caption, std::move(line),
                           view.line_number, view.stats, std::move(picture)});
  return true;
}

int64_t ReplayPage::steps() const {
  return static_cast<int64_t>(state_->steps.size());
}

bool ReplayPage::full() const {
  return steps() >= kStepLimit || state_->bytes >= kByteBudget;
}

bool ReplayPage::write(FILE *out) const {
  const State *page = state_.get();
  const size_t last = page->steps.empty() ? 0 : page->steps.size() - 1;
  const std::string title = escape_html(page->title);
  std::fprintf(out, kHead, title.c_str());
  std::fputs(kViewerStyle, out);
  std::fprintf(out, kControls, title.c_str(), last);
  for (size_t i = 0; i < page->steps.size(); ++i) {
    const Step &step = page->steps[i];
    std::string part;
    if (step.parts > 1) {
      part = ", part " + std::to_string(step.part + 1) + " of " +
             std::to_string(step.parts);
    }
    std::fprintf(out,
                 "<figure class=\"step\" data-step=\"%lld\" "
                 "data-line=\"%lld\" data-part=\"%lld\" data-parts=\"%lld\" "
                 "data-event=\"%s\"%s>\n<figcaption>"
                 "<span class=\"caption\">step %lld%s: %s</span>",
                 static_cast<long long>(step.number),
                 static_cast<long long>(step.line_number),
                 static_cast<long long>(step.part),
                 static_cast<long long>(step.parts),
                 escape_html(step.event).c_str(), i == 0 ? "" : " hidden",
                 static_cast<long long>(step.number), part.c_str(),
                 escape_html(step.caption).c_str());
    if (!step.answer.empty()) {
      std::fprintf(out,
                   "<span class=\"answer\">%s</span>"
                   "<span class=\"visited\">%lld nodes visited</span>",
                   escape_html(step.answer).c_str(),
                   static_cast<long long>(step.visited));
    }
    if (!step.line.empty()) {
      std::fprintf(out, "<code>%s</code>", escape_html(step.line).c_str());
    }
    std::fprintf(out, "<span class=\"stats\">%s</span></figcaption>\n",
                 escape_html(step.stats).c_str());
    // Pictures pan and zoom in their view; an outline scrolls as it is.
    const bool drawn = step.picture.rfind("<svg", 0) == 0;
    std::fprintf(out, "<div class=\"view%s\" tabindex=\"0\">",
                 drawn ? "" : " outlined");
    std::fwrite(step.picture.data(), 1, step.picture.size(), out);
    std::fputs("</div>\n</figure>\n", out);
  }
  std::fputs("<script>\n", out);
  std::fputs(kViewerScript, out);
  std::fputs("</script>\n", out);
  std::fputs(kShow, out);
  return std::fflush(out) == 0 && !std::ferror(out);
}
