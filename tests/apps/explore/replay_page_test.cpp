// The replay page that bptree-explore --html writes, loaded in headless
// Chromium: the page's script, the playground's viewer embedded, runs and
// steps through one step per key stored or removed, with the nodes each step
// changed and the path of a find marked, and a screenshot shows the first
// step's tree; a long session is cut to a bounded page that still ends on
// the last tree; and the page module itself, on text that needs escaping and
// on bad input.
#include "replay_page.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height pixels, row by row
};

bool read_png(const std::string &path, Image *image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGB;
  image->width = png.width;
  image->height = png.height;
  image->rgb.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr) !=
         0;
}

// The page fills the tree's boxes with this colour, which nothing else on it
// uses.
constexpr uint8_t kNodeFill[3] = {0xe8, 0xf0, 0xfe};

int64_t node_fill_pixels(const Image &image) {
  int64_t found = 0;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    bool same = true;
    for (size_t c = 0; c < 3; ++c) {
      same = same && std::abs(image.rgb[i + c] - kNodeFill[c]) <= 2;
    }
    found += same;
  }
  return found;
}

class ReplayPageTest : public testing::Test {
 protected:
  // Runs Chromium headless on the page with a profile of its own.
  ProcessRun chromium(const std::string &page,
                      std::vector<std::string> args) const {
    const std::string profile = scratch_.path("profile");
    std::filesystem::create_directory(profile);
    std::vector<std::string> all = {"--headless",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-sync",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--user-data-dir=" + profile};
    // The page is a file: no name to look up.
    all.push_back("--host-resolver-rules=MAP * ~NOTFOUND");
    // The page is judged after its script ran. Virtual time runs ahead of
    // real time while the page idles, so a large budget costs nothing; a
    // small one has cut the parse short on a loaded machine.
    all.push_back("--virtual-time-budget=60000");
    // The sandbox refuses to start as root.
    if (geteuid() == 0) all.push_back("--no-sandbox");
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("file://" + page);
    return run_process(CHROMIUM_PROGRAM, all);
  }

  ScratchDirectory scratch_;
};

std::string page_text(const ReplayPage &page) {
  char *text = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  EXPECT_TRUE(page.write(out));
  std::fclose(out);
  std::string result(text, length);
  std::free(text);
  return result;
}

// The attributes of the DOM's <body> start tag, as Chromium dumps it: the
// page's own state, where no script or comment text can stand in for it.
std::string body_attributes(const std::string &dom) {
  const size_t start = dom.find("<body");
  if (start == std::string::npos) return "";
  const size_t end = dom.find('>', start);
  if (end == std::string::npos) return "";
  return dom.substr(start + 5, end - start - 5);
}

ExplorerStepView step_view(std::string caption, std::string line,
                           std::string stats, std::string dot,
                           std::string outline = "") {
  ExplorerStepView view;
  view.caption = std::move(caption);
  view.line = std::move(line);
  view.stats = std::move(stats);
  view.dot = std::move(dot);
  view.outline = std::move(outline);
  view.nodes = 1;
  view.line_number = 2;
  return view;
}

TEST(ReplayPage, EscapesItsTextsAndRefusesWhatGraphvizCannotRead) {
  ReplayPage page("a <b> & \"c\"");
  EXPECT_EQ(page.steps(), 0);
  const std::string empty = page_text(page);
  EXPECT_NE(empty.find("<title>a &lt;b&gt; &amp; &quot;c&quot;</title>"),
            std::string::npos);
  EXPECT_NE(empty.find("max=\"0\""), std::string::npos);
  EXPECT_EQ(empty.find("<figure"), std::string::npos);
  // The viewer is inside the page, once.
  EXPECT_EQ(count_occurrences(empty, "window.TreeViewer ="), 1);
  EXPECT_EQ(count_occurrences(empty, "g.node.changed polygon"), 1);

  // Graphviz complains on standard error; the page stays as it was.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(page.add_step(0, step_view("x", "", "y", "digraph { a -> }")));
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(page.steps(), 0);

  ASSERT_TRUE(page.add_step(3, step_view("stored <1>", "find <1> & 2", "\"n\"",
                                         "digraph { a -> b }")));
  EXPECT_EQ(page.steps(), 1);
  // A tree too large to draw is its outline, as text.
  ASSERT_TRUE(page.add_step(7, step_view("s", "l", "t", "", "[<1>]\n")));
  const std::string two = page_text(page);
  EXPECT_NE(two.find("<figure class=\"step\" data-step=\"3\" data-line=\"2\">\n"
                     "<figcaption>"
                     "<span class=\"caption\">step 3: stored &lt;1&gt;</span>"
                     "<code>find &lt;1&gt; &amp; 2</code><span "
                     "class=\"stats\">&quot;n&quot;</span>"),
            std::string::npos);
  EXPECT_EQ(count_occurrences(two, "<svg"), 1);
  EXPECT_NE(
      two.find(
          "<figure class=\"step\" data-step=\"7\" data-line=\"2\" hidden>"),
      std::string::npos);
  EXPECT_NE(two.find("<pre class=\"outline\">[&lt;1&gt;]\n</pre>"),
            std::string::npos);
  EXPECT_EQ(count_occurrences(two, "</figure>"), 2);

  // A long line is cut in its caption, before a whole character.
  const std::string line =
      std::string(ReplayPage::kLineShown - 1, 'k') + "\u00e9 9";
  ASSERT_TRUE(page.add_step(8, step_view("s", line, "t", "digraph { a }")));
  EXPECT_NE(page_text(page).find(
                "<code>" + std::string(ReplayPage::kLineShown - 1, 'k') +
                " \u2026 (" + std::to_string(line.size()) + " bytes)</code>"),
            std::string::npos);
  EXPECT_FALSE(page.full());

  FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(page.write(full));
  std::fclose(full);
}

// A script's last line may lack its newline; its steps' captions keep every
// character of it.
TEST_F(ReplayPageTest, TheLastLineWithoutItsNewlineIsCaptionedWhole) {
  const std::string script = scratch_.write("session", "insert 1\ninsert 2 34");
  const std::string page = scratch_.path("page.html");
  const ProcessRun run = run_process(EXPLORE_PROGRAM, {"--html", page, script});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = read_file(page);
  EXPECT_EQ(count_occurrences(html, "<code>insert 1</code>"), 1);
  EXPECT_EQ(count_occurrences(html, "<code>insert 2 34</code>"), 2);
  EXPECT_NE(html.find("step 3: stored 34</span>"), std::string::npos);
}

// The marks of each step of a session that splits, grows, borrows and finds:
// the classes of its picture's nodes, in pre-order, "-" for none.
TEST_F(ReplayPageTest, EachStepMarksWhatItChangedAndTheLastLookupsPath) {
  const std::string script =
      scratch_.write("session",
                     "insert 10 20 30 40\nfind 10\ninsert 50\nset 50 5\n"
                     "delete 10 20\nrange 30 40\n");
  const std::string page = scratch_.path("page.html");
  const ProcessRun run = run_process(EXPLORE_PROGRAM, {"--html", page, script});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = read_file(page);
  const struct {
    const char *caption;
    std::vector<std::string> classes;
  } steps[] = {
      {"step 0: start, order 2", {"-"}},
      {"step 1: stored 10", {"changed"}},
      {"step 4: stored 40; then find 10, its path marked", {"changed path"}},
      {"step 5: stored 50: leaf split, growth",
       {"changed", "changed", "changed"}},
      {"step 6: replaced 50", {"-", "-", "changed"}},
      {"step 7: removed 10: borrow", {"changed", "changed", "changed"}},
      {"step 8: removed 20: merge, root shrink; then range 30 40, its path "
       "marked",
       {"changed path"}},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.caption);
    const size_t at = html.find(std::string("<span class=\"caption\">") +
                                step.caption + "</span>");
    ASSERT_NE(at, std::string::npos);
    const size_t end = html.find("</figure>", at);
    std::vector<std::string> classes;
    const std::string node = "<g id=\"step";
    for (size_t g = html.find(node, at); g < end; g = html.find(node, g + 1)) {
      const size_t name = html.find("class=\"", g) + 7;
      const std::string all = html.substr(name, html.find('"', name) - name);
      if (all.rfind("node", 0) != 0) continue;  // an edge or the graph
      classes.push_back(all == "node" ? "-" : all.substr(5));
    }
    EXPECT_EQ(classes, step.classes);
  }
}

TEST_F(ReplayPageTest, ChromiumStepsThroughOneStepPerKey) {
  // Steps: one per key stored or removed; the find, the miss and stats add
  // none.
  const std::string script =
      scratch_.write("session",
                     "insert 10 20 30 40\nfind 10\ninsert 50 60\n"
                     "delete 99\ndelete 10\nstats\n");
  const std::string page = scratch_.path("page.html");
  const ProcessRun run =
      run_process(EXPLORE_PROGRAM, {"--order", "2", "--html", page, script});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = read_file(page);
  // Self-contained: nothing to fetch.
  EXPECT_EQ(html.find("src="), std::string::npos);
  EXPECT_EQ(html.find("href="), std::string::npos);
  EXPECT_EQ(count_occurrences(html, "<figure class=\"step\""), 8);
  EXPECT_EQ(count_occurrences(html, "</figure>"), 8);
  // Each step names the line that made it: "insert 50 60" is line 3.
  EXPECT_NE(html.find("data-step=\"6\" data-line=\"3\""), std::string::npos);

  // A batch that stops at an error still writes the page, up to the error.
  const std::string stopped_script =
      scratch_.write("stopped", "insert 1\ninsert 2\nbogus\ninsert 3\n");
  const std::string stopped_page = scratch_.path("stopped.html");
  const ProcessRun stopped =
      run_process(EXPLORE_PROGRAM, {"--html", stopped_page, stopped_script});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(
      count_occurrences(read_file(stopped_page), "<figure class=\"step\""), 3);

  if (!is_executable(CHROMIUM_PROGRAM)) GTEST_SKIP() << "Chromium is absent";
  const ProcessRun dom = chromium(page, {"--dump-dom"});
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_EQ(count_occurrences(dom.out, "<figure class=\"step\""), 8);
  // The viewer ran: it numbered the steps, hid all but the first and said
  // the page is ready.
  EXPECT_NE(dom.out.find("<span id=\"position\">step 0 of 7</span>"),
            std::string::npos);
  // Read from <body> itself: the embedded viewer's comments name the
  // attribute too.
  EXPECT_NE(body_attributes(dom.out).find("data-ready=\"true\""),
            std::string::npos)
      << "<body" << body_attributes(dom.out) << ">";
  EXPECT_EQ(count_occurrences(dom.out, " hidden=\"\">"), 7);
  const size_t first =
      dom.out.find("<figure class=\"step\" data-step=\"0\" data-line=\"0\">");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(
      first,
      dom.out.find(
          "<figure class=\"step\" data-step=\"1\" data-line=\"1\" hidden"));
  EXPECT_NE(dom.out.find("<svg", first), std::string::npos);
  for (const char *caption :
       {"step 0: start, order 2", "step 3: stored 30",
        "step 4: stored 40; then find 10, its path marked",
        "step 5: stored 50: leaf split, growth", "step 6: stored 60",
        "step 7: removed 10: borrow"}) {
    EXPECT_NE(dom.out.find(std::string("<span class=\"caption\">") + caption +
                           "</span>"),
              std::string::npos)
        << caption;
  }

  const std::string screenshot = scratch_.path("first.png");
  const ProcessRun shot =
      chromium(page, {"--screenshot=" + screenshot, "--window-size=800,600",
                      "--hide-scrollbars"});
  ASSERT_EQ(shot.status, 0) << shot.err;
  Image image;
  ASSERT_TRUE(read_png(screenshot, &image));
  EXPECT_EQ(image.width, 800u);
  EXPECT_EQ(image.height, 600u);
  // The first step's tree is one empty leaf, a box of some 70 by 45 pixels.
  EXPECT_GE(node_fill_pixels(image), 2000);
}

// A tree too large to draw is shown as its outline.
TEST_F(ReplayPageTest, ATreeTooLargeToDrawIsItsOutline) {
  std::string keys;
  for (int key = 1; key <= 5000; ++key) keys += std::to_string(key) + "\n";
  const std::string file = scratch_.write("keys", keys);
  const std::string script =
      scratch_.write("session", "order 1\nload " + file + "\ndelete 5000\n");
  const std::string page = scratch_.path("page.html");
  const ProcessRun run = run_process(EXPLORE_PROGRAM, {"--html", page, script});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = read_file(page);
  EXPECT_EQ(count_occurrences(html, "<figure class=\"step\""), 4);
  EXPECT_NE(html.find("step 2: load " + file + ": new tree</span>"),
            std::string::npos);
  EXPECT_EQ(count_occurrences(html, "too many to draw: its outline instead"),
            2);
  EXPECT_EQ(count_occurrences(html, "<pre class=\"outline\">"), 2);
}

// A session of thousands of steps makes a page of bounded size that holds
// its first steps and, last, the tree at the end, marked against the last
// step drawn.
TEST_F(ReplayPageTest, ALongSessionIsCutAndEndsOnItsLastTree) {
  std::string line = "insert";
  for (int key = 1; key <= 2000; ++key) {
    line += ' ';
    line += std::to_string(key);
  }
  const std::string script = scratch_.write("session", line + "\nfind 7\n");
  const std::string page = scratch_.path("page.html");
  const ProcessRun run = run_process(EXPLORE_PROGRAM, {"--html", page, script});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = read_file(page);
  const int64_t steps = count_occurrences(html, "<figure class=\"step\"");
  EXPECT_GT(steps, 100);
  EXPECT_LT(steps, 2001);
  EXPECT_LT(static_cast<int64_t>(html.size()), 2 * ReplayPage::kByteBudget);
  // Steps 0 ... steps - 2, then the last.
  EXPECT_NE(html.find("data-step=\"" + std::to_string(steps - 2) + "\""),
            std::string::npos);
  EXPECT_NE(html.find("<span class=\"caption\">step 2000: the tree at the "
                      "end: steps " +
                      std::to_string(steps - 1) +
                      " to 1999 are left out, and the marks show what "
                      "changed since step " +
                      std::to_string(steps - 2) +
                      "; then find 7, its path marked</span>"),
            std::string::npos);
}

}  // namespace
