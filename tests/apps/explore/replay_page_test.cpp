// The replay page that bptree-explore --html writes, loaded in headless
// Chromium: the page's script, the playground's viewer embedded, runs and
// steps through the parts of each step, with the nodes each part touched
// and the path of a find marked, and a screenshot shows the first step's
// tree; a long session is cut to a bounded page that still ends on the last
// tree; a batch stopped at an error ends on a step that says so; and the
// page module itself, on text that needs escaping and on bad input.
#include "replay_page.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "process.h"

namespace {

// The embedded viewer is checked for the tags that would end its element,
// in any case, as HTML reads them.
static_assert(replay_page_holds_tag("a</script>", "</script"));
static_assert(replay_page_holds_tag("a</SCRIPT>", "</script"));
static_assert(replay_page_holds_tag("</ScRiPt", "</script"));
static_assert(!replay_page_holds_tag("</scrip", "</script"));
static_assert(!replay_page_holds_tag("<script>", "</script"));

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
  return written_to_stream([&](FILE *out) { EXPECT_TRUE(page.write(out)); });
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
  EXPECT_NE(two.find("<figure class=\"step\" data-step=\"3\" data-line=\"2\" "
                     "data-part=\"0\" data-parts=\"1\" data-event=\"\">\n"
                     "<figcaption>"
                     "<span class=\"caption\">step 3: stored &lt;1&gt;</span>"
                     "<code>find &lt;1&gt; &amp; 2</code><span "
                     "class=\"stats\">&quot;n&quot;</span>"),
            std::string::npos);
  EXPECT_EQ(count_occurrences(two, "<svg"), 1);
  EXPECT_NE(two.find("<figure class=\"step\" data-step=\"7\" data-line=\"2\" "
                     "data-part=\"0\" data-parts=\"1\" data-event=\"\" "
                     "hidden>"),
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
  // Two parts a key: the descent and the key placed.
  EXPECT_EQ(count_occurrences(html, "<code>insert 1</code>"), 2);
  EXPECT_EQ(count_occurrences(html, "<code>insert 2 34</code>"), 4);
  EXPECT_NE(html.find("step 3, part 2 of 2: 34 is placed in the root "
                      "[1 2 34]: 3 keys, at most 2 × 2</span>"),
            std::string::npos);
}

// The marks of each part of a session that splits, grows, borrows, merges,
// shrinks and finds: the classes of its picture's nodes, in pre-order, "-"
// for none.
TEST_F(ReplayPageTest, EachPartMarksWhatItTouched) {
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
  } parts[] = {
      {"step 0: start, order 2", {"-"}},
      {"step 1, part 1 of 2: insert 10: the root is the only node, a leaf []",
       {"path"}},
      {"step 1, part 2 of 2: 10 is placed in the root [10]: 1 key, at most "
       "2 × 2",
       {"changed"}},
      {"step 5, part 2 of 2: find 10: leaf [10 20 30 40] holds 10, value 10",
       {"path hit"}},
      {"step 6, part 2 of 4: 50 goes into the root [10 20 30 40 50]: 5 keys, "
       "more than 2 × 2",
       {"changed"}},
      // The root that the growth makes is drawn already, holding the key
      // that moves up, over the two halves.
      {"step 6, part 3 of 4: leaf [10 20 30 40 50] holds 5 keys, more than "
       "2 × 2: leaf split; [10 20] stays, [30 40 50] moves to a new right "
       "leaf, and 30 is copied up, above the root",
       {"changed", "changed", "changed"}},
      {"step 6, part 4 of 4: the root split, so the tree grows: a new root "
       "[30] over [10 20] and [30 40 50]; height 2",
       {"changed", "changed", "changed"}},
      {"step 7, part 1 of 2: insert 50: in the root [30], 30 ≤ 50: child 1; "
       "reach leaf [30 40 50]",
       {"path", "-", "path"}},
      {"step 7, part 2 of 2: 50 is already in leaf [30 40 50]: its value is "
       "replaced, and the shape stays",
       {"-", "-", "changed"}},
      {"step 8, part 2 of 3: 10 leaves leaf [20]: 1 key, fewer than 2",
       {"-", "changed", "-"}},
      {"step 8, part 3 of 3: leaf [20] held 1 key, fewer than 2: it borrows "
       "30 from its right sibling, now [40 50], and becomes [20 30]; in the "
       "root [40], separator 30 becomes 40",
       {"changed", "changed", "changed"}},
      {"step 9, part 3 of 4: leaf [30] held 1 key, fewer than 2, and its "
       "right sibling [40 50] has none to spare: merge into [30 40 50]; "
       "separator 40 leaves the root, now []",
       {"changed", "changed"}},
      {"step 9, part 4 of 4: the root had one child left, whose contents "
       "move up into it: the root is now a leaf [30 40 50], height 1",
       {"changed"}},
      {"step 10, part 2 of 2: range 30 40 reads leaf [30 40 50]: [30 40] in "
       "range; 50 &gt; 40 ends the walk",
       {"path hit"}},
  };
  for (const auto &part : parts) {
    SCOPED_TRACE(part.caption);
    const size_t at = html.find(std::string("<span class=\"caption\">") +
                                part.caption + "</span>");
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
    EXPECT_EQ(classes, part.classes);
  }
  // A descent marks its edges too, and a find's answer stands beside it.
  const size_t descent = html.find("step 7, part 1 of 2:");
  ASSERT_NE(descent, std::string::npos);
  EXPECT_LT(html.find("class=\"edge path\"", descent),
            html.find("</figure>", descent));
  EXPECT_NE(html.find("<span class=\"answer\">find 10: 10</span>"
                      "<span class=\"visited\">1 nodes visited</span>"),
            std::string::npos);
  EXPECT_NE(html.find("<span class=\"answer\">range 30 40: 2 entries</span>"),
            std::string::npos);
  // The picture's own name and description, for a screen reader.
  EXPECT_NE(html.find("<title>50 is already in leaf [30 40 50]: its value is "
                      "replaced, and the shape stays</title>\n<desc>step 7, "
                      "part 2 of 2, replace: 50 is already in leaf [30 40 50]: "
                      "its value is replaced, and the shape stays; changed: "
                      "leaf [30 40 50]</desc>"),
            std::string::npos);
}

// A batch that stops at an error ends with a step that says so, and a
// session of one step only makes a page of that one step.
TEST_F(ReplayPageTest, AStoppedBatchEndsOnItsErrorAndOneStepIsAPage) {
  const std::string script =
      scratch_.write("stopped", "insert 1\n\nbogus\ninsert 3\n");
  const std::string page = scratch_.path("stopped.html");
  const ProcessRun stopped =
      run_process(EXPLORE_PROGRAM, {"--html", page, script});
  EXPECT_EQ(stopped.status, 1);
  const std::string html = read_file(page);
  EXPECT_EQ(count_occurrences(html, "<figure class=\"step\""), 4);
  EXPECT_NE(html.find("data-step=\"2\" data-line=\"3\" data-part=\"0\" "
                      "data-parts=\"1\" data-event=\"error\" hidden>"),
            std::string::npos);
  EXPECT_NE(html.find("<span class=\"caption\">step 2: the batch stopped at "
                      "an error: " +
                      script + ":3: unknown command 'bogus' (try 'help')"),
            std::string::npos);

  // Blank lines, of blanks or none, make no step and no fault.
  const std::string empty = scratch_.write("empty", "\n   \n\t\nstats\n\n");
  const std::string single = scratch_.path("single.html");
  const ProcessRun one =
      run_process(EXPLORE_PROGRAM, {"--html", single, empty});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string alone = read_file(single);
  EXPECT_EQ(count_occurrences(alone, "<figure class=\"step\""), 1);
  EXPECT_NE(alone.find("max=\"0\""), std::string::npos);
  EXPECT_NE(alone.find("<span class=\"caption\">step 0: start, order 2</span>"),
            std::string::npos);
  EXPECT_EQ(alone.find(" hidden>"), std::string::npos);
}

TEST_F(ReplayPageTest, ChromiumStepsThroughOneStepPerKey) {
  // Steps: one per key stored, removed or looked up, each of its parts; the
  // miss and stats add none.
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
  // Step 0; four insertions of two parts; a find of two; 50's four (its
  // split and the growth); 60's two; the deletion's three (with a borrow).
  EXPECT_EQ(count_occurrences(html, "<figure class=\"step\""), 20);
  EXPECT_EQ(count_occurrences(html, "</figure>"), 20);
  // Each step names the line that made it: "insert 50 60" is line 3.
  EXPECT_NE(html.find("data-step=\"6\" data-line=\"3\""), std::string::npos);

  // A batch that stops at an error still writes the page, up to the error,
  // and a step that says so.
  const std::string stopped_script =
      scratch_.write("stopped", "insert 1\ninsert 2\nbogus\ninsert 3\n");
  const std::string stopped_page = scratch_.path("stopped.html");
  const ProcessRun stopped =
      run_process(EXPLORE_PROGRAM, {"--html", stopped_page, stopped_script});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(
      count_occurrences(read_file(stopped_page), "<figure class=\"step\""), 6);

  if (!is_executable(CHROMIUM_PROGRAM)) GTEST_SKIP() << "Chromium is absent";
  const ProcessRun dom = chromium(page, {"--dump-dom"});
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_EQ(count_occurrences(dom.out, "<figure class=\"step\""), 20);
  // The viewer ran: it numbered the steps, hid all but the first and said
  // the page is ready.
  EXPECT_NE(dom.out.find("<span id=\"position\">step 0 of 8</span>"),
            std::string::npos);
  // Read from <body> itself: the embedded viewer's comments name the
  // attribute too.
  EXPECT_NE(body_attributes(dom.out).find("data-ready=\"true\""),
            std::string::npos)
      << "<body" << body_attributes(dom.out) << ">";
  EXPECT_EQ(count_occurrences(dom.out, " hidden=\"\">"), 19);
  const size_t first = dom.out.find(
      "<figure class=\"step\" data-step=\"0\" data-line=\"0\" "
      "data-part=\"0\" data-parts=\"1\" data-event=\"start\">");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, dom.out.find("<figure class=\"step\" data-step=\"1\" "
                                "data-line=\"1\" data-part=\"0\""));
  EXPECT_NE(dom.out.find("<svg", first), std::string::npos);
  for (const char *caption :
       {"step 0: start, order 2",
        "step 3, part 2 of 2: 30 is placed in the root [10 20 30]: 3 keys, "
        "at most 2 × 2",
        "step 5, part 2 of 2: find 10: leaf [10 20 30 40] holds 10, value 10",
        "step 6, part 4 of 4: the root split, so the tree grows: a new root "
        "[30] over [10 20] and [30 40 50]; height 2",
        "step 8, part 3 of 3: leaf [20] held 1 key, fewer than 2: it borrows "
        "30 from its right sibling, now [40 50 60], and becomes [20 30]; in "
        "the root [40], separator 30 becomes 40"}) {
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
  // Start, order, load, and the deletion's descent through the eight inner
  // levels of the nine that bulk load makes (2,500 leaves of two keys, each
  // level above a third of the one below), and its removal.
  EXPECT_EQ(count_occurrences(html, "<figure class=\"step\""), 3 + 8 + 1);
  EXPECT_NE(html.find("step 2: load " + file + ": new tree</span>"),
            std::string::npos);
  EXPECT_EQ(count_occurrences(html, "too many to draw: its outline instead"),
            1 + 8 + 1);
  EXPECT_EQ(count_occurrences(html, "<pre class=\"outline\">"), 1 + 8 + 1);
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
  const int64_t figures = count_occurrences(html, "<figure class=\"step\"");
  EXPECT_GT(figures, 100);
  EXPECT_LT(static_cast<int64_t>(html.size()), 2 * ReplayPage::kByteBudget);
  // The steps taken, each whole, then the last: the find is step 2001.
  std::vector<int64_t> numbers;
  const std::string attribute = "data-step=\"";
  for (size_t at = html.find(attribute); at != std::string::npos;
       at = html.find(attribute, at + 1)) {
    numbers.push_back(std::stoll(html.substr(at + attribute.size())));
  }
  ASSERT_GE(numbers.size(), 3u);
  EXPECT_EQ(numbers.back(), 2001);
  const int64_t taken = numbers[numbers.size() - 2];
  EXPECT_LT(taken, 2000);
  const std::string last_taken = "data-step=\"" + std::to_string(taken) + "\"";
  const std::string parts_of_last =
      html.substr(html.rfind(last_taken) + last_taken.size(), 60);
  EXPECT_EQ(count_occurrences(html, last_taken),
            std::stoll(parts_of_last.substr(
                parts_of_last.find("data-parts=\"") + 12)));
  EXPECT_NE(html.find("<span class=\"caption\">step 2001: the tree at the "
                      "end: steps " +
                      std::to_string(taken + 1) +
                      " to 2000 are left out, and the marks show what "
                      "changed since step " +
                      std::to_string(taken) + "</span>"),
            std::string::npos);
}

}  // namespace
