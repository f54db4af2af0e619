// The replay page that bptree-explore --html writes, loaded in headless
// Chromium: the page's script runs and steps through one frame per command
// that changed the tree, and a screenshot shows the first frame's tree; and
// the page module itself, on text that needs escaping and on bad input.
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

TEST(ReplayPage, EscapesItsTextsAndRefusesWhatGraphvizCannotRead) {
  ReplayPage page("a <b> & \"c\"");
  EXPECT_EQ(page.frames(), 0);
  const std::string empty = page_text(page);
  EXPECT_NE(empty.find("<title>a &lt;b&gt; &amp; &quot;c&quot;</title>"),
            std::string::npos);
  EXPECT_NE(empty.find("max=\"0\""), std::string::npos);
  EXPECT_EQ(empty.find("<figure"), std::string::npos);

  // Graphviz complains on standard error; the page stays as it was.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(page.add_frame("x", "y", "digraph { a -> }"));
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(page.frames(), 0);

  ASSERT_TRUE(page.add_frame("find <1> & 2", "\"n\"", "digraph { a -> b }"));
  EXPECT_EQ(page.frames(), 1);
  const std::string one = page_text(page);
  EXPECT_NE(one.find("<code>find &lt;1&gt; &amp; 2</code><span "
                     "class=\"stats\">&quot;n&quot;</span>"),
            std::string::npos);
  EXPECT_EQ(count_occurrences(one, "<svg"), 1);

  FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(page.write(full));
  std::fclose(full);
}

// A script's last line may lack its newline; its caption keeps every
// character.
TEST_F(ReplayPageTest, TheLastLineWithoutItsNewlineIsCaptionedWhole) {
  const std::string script = scratch_.write("session", "insert 1\ninsert 2 34");
  const std::string page = scratch_.path("page.html");
  const ProcessRun run = run_process(EXPLORE_PROGRAM, {"--html", page, script});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = read_file(page);
  EXPECT_NE(html.find("<code>insert 1</code>"), std::string::npos);
  EXPECT_NE(html.find("<code>insert 2 34</code>"), std::string::npos);
}

TEST_F(ReplayPageTest, ChromiumStepsThroughOneFramePerChange) {
  // Changes: two insertions and a deletion; the miss, find and stats change
  // nothing.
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
  EXPECT_EQ(count_occurrences(html, "<figure class=\"frame\""), 4);

  // A batch that stops at an error still writes the page, up to the error.
  const std::string stopped_script =
      scratch_.write("stopped", "insert 1\ninsert 2\nbogus\ninsert 3\n");
  const std::string stopped_page = scratch_.path("stopped.html");
  const ProcessRun stopped =
      run_process(EXPLORE_PROGRAM, {"--html", stopped_page, stopped_script});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(
      count_occurrences(read_file(stopped_page), "<figure class=\"frame\""), 3);

  if (!is_executable(CHROMIUM_PROGRAM)) GTEST_SKIP() << "Chromium is absent";
  const ProcessRun dom = chromium(page, {"--dump-dom"});
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_EQ(count_occurrences(dom.out, "<figure class=\"frame\""), 4);
  // The script ran: it numbered the frames and hid all but the first.
  EXPECT_NE(dom.out.find("<span id=\"position\">frame 1 of 4</span>"),
            std::string::npos);
  EXPECT_EQ(count_occurrences(dom.out, "<figure class=\"frame\" hidden=\"\">"),
            3);
  const size_t first = dom.out.find("<figure class=\"frame\">");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, dom.out.find("<figure class=\"frame\" hidden"));
  EXPECT_NE(dom.out.find("<svg", first), std::string::npos);
  for (const char *caption :
       {"start, order 2", "insert 10 20 30 40", "insert 50 60", "delete 10"}) {
    EXPECT_NE(dom.out.find(std::string("<code>") + caption + "</code>"),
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
  // The first frame's tree is one empty leaf, a box of some 70 by 45 pixels.
  EXPECT_GE(node_fill_pixels(image), 2000);
}

}  // namespace
