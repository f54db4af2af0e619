#include "replay_page.h"

#include <cgraph.h>
#include <gvc.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct Frame {
  std::string command;
  std::string stats;
  std::string svg;  // the <svg> element alone, without XML prologue
};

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

// Everything but the frames: the style sheet and the controls (a printf
// format of the title, twice, and the last frame's index), and the script
// that shows one frame at a time. Frames other than the first start hidden,
// so the page shows its first tree even where scripts are off.
constexpr char kHead[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%s</title>
<style>
body { font-family: sans-serif; margin: 1em 2em; color: #222; }
h1 { font-size: 1.2em; }
nav { display: flex; gap: 0.5em; align-items: center; flex-wrap: wrap;
      margin-bottom: 1em; }
nav input[type=range] { flex: 1; min-width: 10em; }
figure { margin: 0; }
figcaption { margin-bottom: 0.75em; }
figcaption code { font-size: 1.1em; background: #eee; padding: 0.1em 0.3em; }
figcaption .stats { display: block; color: #555; margin-top: 0.3em; }
figure svg { max-width: 100%%; height: auto; }
figure svg g.node polygon { fill: #e8f0fe; }
</style>
</head>
<body>
<h1>%s</h1>
<nav>
<button id="first" title="first frame (Home)">&laquo; first</button>
<button id="previous" title="previous frame (left arrow)">&lsaquo; previous</button>
<input id="slider" type="range" min="0" max="%zu" value="0" aria-label="frame">
<button id="next" title="next frame (right arrow)">next &rsaquo;</button>
<button id="last" title="last frame (End)">last &raquo;</button>
<span id="position"></span>
</nav>
)html";

constexpr char kTail[] = R"html(<script>
(function () {
  var frames = document.querySelectorAll('figure.frame');
  var slider = document.getElementById('slider');
  var position = document.getElementById('position');
  var current = 0;
  function show(index) {
    current = Math.max(0, Math.min(frames.length - 1, index));
    for (var i = 0; i < frames.length; ++i) frames[i].hidden = i !== current;
    slider.value = current;
    position.textContent = 'frame ' + (current + 1) + ' of ' + frames.length;
    document.getElementById('first').disabled = current === 0;
    document.getElementById('previous').disabled = current === 0;
    document.getElementById('next').disabled = current === frames.length - 1;
    document.getElementById('last').disabled = current === frames.length - 1;
  }
  document.getElementById('first').onclick = function () { show(0); };
  document.getElementById('previous').onclick = function () { show(current - 1); };
  document.getElementById('next').onclick = function () { show(current + 1); };
  document.getElementById('last').onclick = function () { show(frames.length - 1); };
  slider.oninput = function () { show(Number(slider.value)); };
  document.addEventListener('keydown', function (event) {
    if (event.target === slider) return;  // the slider has its own keys
    var steps = { ArrowLeft: current - 1, ArrowUp: current - 1,
                  ArrowRight: current + 1, ArrowDown: current + 1,
                  Home: 0, End: frames.length - 1 };
    if (event.key in steps) {
      show(steps[event.key]);
      event.preventDefault();
    }
  });
  show(0);
})();
</script>
</body>
</html>
)html";

}  // namespace

struct ReplayPage::State {
  std::string title;
  GVC_t *context;
  std::vector<Frame> frames;
};

ReplayPage::ReplayPage(std::string title)
    : state_(new State{std::move(title), gvContext(), {}}) {}

ReplayPage::~ReplayPage() { gvFreeContext(state_->context); }

bool ReplayPage::add_frame(const std::string &command, const std::string &stats,
                           const char *dot_text) {
  Agraph_t *graph = agmemread(dot_text);
  if (graph == nullptr) return false;
  // The id prefixes every element id of the picture, so that the frames of
  // one page do not share ids.
  std::string id = "frame" + std::to_string(state_->frames.size());
  agsafeset(graph, const_cast<char *>("id"), id.data(), const_cast<char *>(""));
  bool ok = gvLayout(state_->context, graph, "dot") == 0;
  char *svg = nullptr;
  unsigned int length = 0;
  if (ok) {
    ok = gvRenderData(state_->context, graph, "svg", &svg, &length) == 0;
    gvFreeLayout(state_->context, graph);
  }
  if (ok) {
    const std::string_view text(svg, length);
    const size_t start = text.find("<svg");
    ok = start != std::string_view::npos;
    if (ok) {
      state_->frames.push_back(
          {command, stats, std::string(text.substr(start))});
    }
  }
  if (svg != nullptr) gvFreeRenderData(svg);
  agclose(graph);
  return ok;
}

int64_t ReplayPage::frames() const {
  return static_cast<int64_t>(state_->frames.size());
}

bool ReplayPage::write(FILE *out) const {
  const State *page = state_.get();
  const size_t last = page->frames.empty() ? 0 : page->frames.size() - 1;
  const std::string title = escape_html(page->title);
  std::fprintf(out, kHead, title.c_str(), title.c_str(), last);
  for (size_t i = 0; i < page->frames.size(); ++i) {
    const Frame &frame = page->frames[i];
    std::fprintf(out,
                 "<figure class=\"frame\"%s>\n<figcaption>%zu. "
                 "<code>%s</code><span class=\"stats\">%s</span>"
                 "</figcaption>\n",
                 i == 0 ? "" : " hidden", i, escape_html(frame.command).c_str(),
                 escape_html(frame.stats).c_str());
    std::fwrite(frame.svg.data(), 1, frame.svg.size(), out);
    std::fputs("\n</figure>\n", out);
  }
  std::fputs(kTail, out);
  return std::fflush(out) == 0 && !std::ferror(out);
}
