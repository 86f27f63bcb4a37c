// The tool's own pieces that need no media: backgrounds, the progress line, the sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "apps/vellicor/pipeline/DemoScene.h"
#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/cli/ProgressBar.h"
#include "image/KyImage.h"
#include "tests/support/TestSupport.h"

namespace vellicor::cli {
namespace {

TEST(Background, ParsesNamesAndHexAndRejectsTheRest) {
  struct Case {
    const char* text;
    Background::Kind kind;
    int r, g, b;
  } cases[] = {{"black", Background::kColour, 0, 0, 0},
               {"white", Background::kColour, 255, 255, 255},
               {"source", Background::kSource, 0, 0, 0},
               {"#336699", Background::kColour, 0x33, 0x66, 0x99},
               {"#aBcDeF", Background::kColour, 0xab, 0xcd, 0xef}};
  for (const Case& c : cases) {
    Background bg = ParseBackground(c.text);
    EXPECT_EQ(bg.kind, c.kind) << c.text;
    EXPECT_EQ(bg.red, c.r) << c.text;
    EXPECT_EQ(bg.green, c.g) << c.text;
    EXPECT_EQ(bg.blue, c.b) << c.text;
  }
  for (const char* bad : {"", "Black", "#12345", "#1234567", "#12345g", "red", "336699"})
    EXPECT_THROW(ParseBackground(bad), MediaError) << bad;
}

TEST(ProgressBar, ShowsCountRateAndTimeLeftWithinTheWidth) {
  // 10 of 40 frames after 5 s: 2 fps, 15 s left.
  std::string line = ProgressBar::Format(10, 0.0, 40, 5.0, 80);
  EXPECT_NE(line.find("10/40 frames"), std::string::npos) << line;
  EXPECT_NE(line.find("2.0 fps"), std::string::npos) << line;
  EXPECT_NE(line.find("0:15 left"), std::string::npos) << line;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.front(), '[');
  EXPECT_LE(line.size(), 79u);
  // A quarter done: a quarter of the bar filled.
  double filled = static_cast<double>(std::count(line.begin(), line.end(), '#'));
  double empty = static_cast<double>(std::count(line.begin(), line.end(), '.') - 1);  // "2.0"
  EXPECT_NEAR(filled / (filled + empty), 0.25, 0.03);
  // The fraction of the frame in progress counts; an unknown total has no bar.
  EXPECT_NE(ProgressBar::Format(1, 0.5, 3, 1.0, 80).find("1.5 fps"), std::string::npos);
  std::string open = ProgressBar::Format(7, 0, -1, 2.0, 80);
  EXPECT_EQ(open.find('['), std::string::npos) << open;
  EXPECT_NE(open.find(" 7 frames"), std::string::npos) << open;
  EXPECT_LE(ProgressBar::Format(10, 0, 40, 5.0, 20).size(), 19u);
}

TEST(DemoScene, MovesAndHasColourRegionsEdgesAndTexture) {
  DemoScene demo(320, 180, 0, -1);
  ArgbFrame first, later, again;
  demo.Draw(0, first);
  demo.Draw(24, later);
  demo.Draw(0, again);
  EXPECT_EQ(first.pixels, again.pixels);  // the same frame every time
  EXPECT_NE(first.pixels, later.pixels);  // the camera moves

  std::set<int> colours;
  int edges = 0;
  for (int y = 0; y < first.height; ++y)
    for (int x = 0; x + 1 < first.width; ++x) {
      const uint8_t* p = first.Row(y) + x * 4;
      EXPECT_EQ(p[0], 255);
      colours.insert((p[1] >> 4) << 8 | (p[2] >> 4) << 4 | (p[3] >> 4));
      int step = std::abs(p[1] - p[5]) + std::abs(p[2] - p[6]) + std::abs(p[3] - p[7]);
      edges += step > 90;
    }
  EXPECT_GT(colours.size(), 100u);  // many colours, not a few flat ones
  EXPECT_GT(edges, 200);            // hard edges: house, trees, shore, ridge

  for (auto* frame : {&first, &later}) {
    KyImage image(frame->pixels.data(), frame->width, frame->height, frame->rowBytes(), 4, UChar, 0);
    vellicor::test::WritePng(
        vellicor::test::OutputPath(frame == &first ? "demo_scene_0.png" : "demo_scene_24.png"),
        image);
  }
}

}  // namespace
}  // namespace vellicor::cli
