/*
 * Draws one status line on standard error and rewrites it in place. Update drops calls that come
 * too soon after the last drawing, while Finish draws regardless; both go through Draw, which
 * takes the time since construction and the terminal's width and has Format build the text. Format
 * keeps no state. Finish comes last, as it ends the line.
 */
#include "apps/vellicor/cli/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vellicor::cli {

namespace {

std::string Clock(double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 shows as 1:00, not 0:60.
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

int TerminalColumns() {
  // Asked at every drawing, so the bar follows a resized window.
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

ProgressBar::ProgressBar(bool enabled, int64_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {}

std::string ProgressBar::Format(int64_t done, double fraction, int64_t total, double seconds,
                                int columns) {
  double progress = done + std::clamp(fraction, 0.0, 1.0);
  double fps = seconds > 0 ? progress / seconds : 0;
  char tail[96];
  std::string count = std::to_string(done);
  if (total >= 0) count.append("/").append(std::to_string(total));
  if (total > 0 && fps > 0) {
    double left = std::max(0.0, (total - progress) / fps);
    std::snprintf(tail, sizeof tail, " %s frames  %.1f fps  %s left", count.c_str(), fps,
                  Clock(left).c_str());
  } else {
    std::snprintf(tail, sizeof tail, " %s frames  %.1f fps  %s", count.c_str(), fps,
                  Clock(seconds).c_str());
  }
  std::string text = tail;
  // Room for two brackets and a free last column: 80 columns and a tail of 40 leave 37, and 37 + 2
  // + 40 = 79.
  int barWidth = columns - 3 - static_cast<int>(text.size());
  if (total > 0 && barWidth >= 10) {
    int filled = static_cast<int>(barWidth * std::min(1.0, progress / total));
    std::string bar;
    bar.reserve(static_cast<size_t>(barWidth) + 2 + text.size());
    bar.push_back('[');
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(barWidth - filled), '.');
    bar.push_back(']');
    bar.append(text);
    text.swap(bar);
  }
  // A line that wrapped could not be rewritten with a carriage return.
  if (static_cast<int>(text.size()) > columns - 1) text.resize(std::max(0, columns - 1));
  return text;
}

void ProgressBar::Draw(int64_t done, double fraction) {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string text = Format(done, fraction, total_, seconds, TerminalColumns());
  // The escape clears what a longer earlier line left behind.
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Update(int64_t done, double fraction) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  Draw(done, fraction);
}

void ProgressBar::Finish(int64_t done) {
  if (!enabled_) return;
  Draw(done, 0);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace vellicor::cli
