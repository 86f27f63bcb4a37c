// Times on the command line (--from, --duration, --to), read as ffmpeg reads them, and
// the frames of an input they stand for: found by the frames' own times, so that a
// video of changing frame rate is cut where its frames are, not on a nominal grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellicor::cli {

// Microseconds, as FFmpeg counts time on its command line.
using Microseconds = int64_t;

// "12.5", "90", "1:30", "01:02:03.25", "500ms": the time in microseconds; false when
// `text` is not a time or is negative.
bool ParseTime(const std::string& text, Microseconds& time);

// A time as the messages write it: seconds with three decimals ("12.500 s").
std::string SecondsText(Microseconds time);

// The frames of a time range: [from, end), end -1 for the input's end.
struct TimeSpan {
  Microseconds from = 0;
  Microseconds end = -1;
};

// Each frame's time from the first frame's, in display order, and where the last ends.
struct FrameTimes {
  std::vector<Microseconds> times;
  Microseconds end = 0;
};

// The frames of `path` (its best video stream) in display order, from its packets' times:
// no frame is decoded. `startNumber` as for MediaReader. Throws MediaError.
FrameTimes ReadFrameTimes(const std::string& path, int64_t startNumber);

// On a grid of num/den frames a second from 0 (the built-in sample): the first frame at
// or after `time`, and the time of `frame`.
int64_t FrameAtOrAfter(Microseconds time, int num, int den);
Microseconds TimeOfFrame(int64_t frame, int num, int den);

// The frames of `span`: the first frame at or after `from` up to the last before `end`,
// as --start and --frames would give them (count -1: to the end).
struct FrameSpan {
  int64_t first = 0;
  int64_t count = -1;
};
// Empty when `span` holds frames of `frames`; else what is wrong ("starts past the end of
// the input: ...").
std::string FramesOf(const FrameTimes& frames, const TimeSpan& span, FrameSpan& out);

}  // namespace vellicor::cli
