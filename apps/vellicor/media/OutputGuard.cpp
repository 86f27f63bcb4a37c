#include "apps/vellicor/media/OutputGuard.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace vellicor::cli {

namespace {

// The image muxer numbers a sequence from 1; its reader finds the first of 0 to 4.
constexpr int64_t kFirstOutputNumber = 1;
constexpr int kFirstInputNumbers = 5;

using FileId = std::pair<dev_t, ino_t>;

// "-" is standard input or output, as for the ffmpeg program: never a file to guard.
bool IsStream(const std::string& path) { return path == "-"; }

// The file a name leads to, through any symbolic links; false when there is none.
bool Identify(const std::string& path, FileId& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));  // a dangling link is replaced too
}

bool IsNumberedInput(const std::string& path) {
  return !Exists(path) && av_filename_number_test(path.c_str());
}

// Two numbered names for the same files: the same pattern in the same folder.
bool SamePattern(const std::string& a, const std::string& b) {
  fs::path pa(a), pb(b);
  if (pa.filename() != pb.filename()) return false;
  std::error_code ea, eb;
  fs::path da = fs::weakly_canonical(pa.parent_path().empty() ? "." : pa.parent_path(), ea);
  fs::path db = fs::weakly_canonical(pb.parent_path().empty() ? "." : pb.parent_path(), eb);
  return !ea && !eb && da == db;
}

// `path` made absolute, through the symbolic links of the part that is there.
fs::path Normal(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fs::path(path).lexically_normal();
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

// Whether `name` is one of the names of the numbered `pattern` (file names, no folder).
bool NumberedNameOf(const std::string& pattern, const std::string& name) {
  for (size_t at = name.find_first_of("0123456789"); at != std::string::npos;) {
    const size_t end = std::min(name.find_first_not_of("0123456789", at), name.size());
    if (end - at <= 10) {
      const int64_t number = std::stoll(name.substr(at, end - at));
      if (number <= INT_MAX && NumberedName(pattern, number) == name) return true;
    }
    at = name.find_first_of("0123456789", end);
  }
  return false;
}

}  // namespace

bool IsNumberedOutput(const std::string& path) {
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  return format && std::strcmp(format->name, "image2") == 0 &&
         av_filename_number_test(path.c_str());
}

std::string NumberedName(const std::string& pattern, int64_t number) {
  char name[4096];
  if (number < 0 || number > INT_MAX ||
      av_get_frame_filename2(name, sizeof name, pattern.c_str(), static_cast<int>(number), 0) < 0)
    return std::string();
  return name;
}

std::string ExistingOutput(const std::string& output) {
  if (IsStream(output)) return std::string();
  std::string first = IsNumberedOutput(output) ? NumberedName(output, kFirstOutputNumber) : output;
  return !first.empty() && Exists(first) ? first : std::string();
}

std::vector<std::string> InputFiles(const std::string& input, int64_t startNumber) {
  if (!IsNumberedInput(input)) return {input};
  std::vector<std::string> files;
  int64_t number = startNumber >= 0 ? startNumber : 0;
  if (startNumber < 0)
    while (number < kFirstInputNumbers && !Exists(NumberedName(input, number))) ++number;
  for (;; ++number) {
    std::string name = NumberedName(input, number);
    if (name.empty() || !Exists(name)) break;
    files.push_back(std::move(name));
  }
  return files;
}

std::string InputThatOutputReplaces(const std::string& input, const std::string& output,
                                    int64_t startNumber) {
  if (IsStream(input) || IsStream(output)) return std::string();
  bool numberedOutput = IsNumberedOutput(output);
  if (numberedOutput && IsNumberedInput(input) && SamePattern(input, output)) return input;
  // A file that is not there replaces nothing: no need to look at a long sequence.
  FileId outputId;
  if (!numberedOutput && !Identify(output, outputId)) return std::string();

  std::vector<std::string> inputs = InputFiles(input, startNumber);
  std::set<FileId> ids;
  std::vector<std::pair<FileId, std::string>> named;
  for (const std::string& file : inputs) {
    FileId id;
    if (Identify(file, id) && ids.insert(id).second) named.emplace_back(id, file);
  }
  auto replaced = [&](const std::string& candidate) -> std::string {
    FileId id;
    if (candidate.empty() || !Identify(candidate, id) || !ids.count(id)) return std::string();
    for (const auto& [inputId, file] : named)
      if (inputId == id) return file;
    return std::string();
  };
  if (!numberedOutput) return replaced(output);
  // A numbered OUTPUT gets at most as many pictures as a sequence has files; a few more
  // names cover a still picture or a video that happens to carry a frame's name.
  int64_t last = static_cast<int64_t>(inputs.size()) + kFirstInputNumbers;
  for (int64_t number = 0; number <= last; ++number)
    if (std::string file = replaced(NumberedName(output, number)); !file.empty()) return file;
  return std::string();
}

std::string FileThatOutputReplaces(const std::string& output, const std::vector<std::string>& files) {
  if (IsStream(output)) return std::string();
  const bool numbered = IsNumberedOutput(output);
  const fs::path name = Normal(output);
  const std::string pattern = name.filename().string();
  // The files there now that OUTPUT would replace: itself, or the pictures of its pattern.
  std::set<FileId> replaced;
  FileId id;
  if (!numbered) {
    if (Identify(output, id)) replaced.insert(id);
  } else {
    std::error_code ec;
    for (fs::directory_iterator it(name.parent_path(), ec), end; !ec && it != end; it.increment(ec))
      if (NumberedNameOf(pattern, it->path().filename().string()) && Identify(it->path().string(), id))
        replaced.insert(id);
  }
  for (const std::string& file : files) {
    if (IsStream(file)) continue;
    if (Identify(file, id) && replaced.count(id)) return file;
    const fs::path other = Normal(file);
    if (numbered ? other.parent_path() == name.parent_path() &&
                       NumberedNameOf(pattern, other.filename().string())
                 : other == name)
      return file;
  }
  return std::string();
}

}  // namespace vellicor::cli
