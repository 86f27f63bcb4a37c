// What the tool checks before it writes anything: OUTPUT must not be one of the input's
// files, and an existing OUTPUT is replaced only when the user said so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellicor::cli {

// Whether `path`, as OUTPUT, is a numbered image sequence (out_%04d.png): one picture per
// frame, numbered from 1. Other formats take a '%' in the name literally.
bool IsNumberedOutput(const std::string& path);

// Frame `number` of a numbered name.
std::string NumberedName(const std::string& pattern, int64_t number);

// The existing file that writing `output` would replace: OUTPUT itself, or the first file of a
// numbered OUTPUT; empty when there is none, or when OUTPUT is "-" (standard output).
std::string ExistingOutput(const std::string& output);

// The files `input` is read from: the file itself, or the numbered files of an image sequence
// from `startNumber` (-1: the first of 0 to 4 that exists) up to its first gap.
std::vector<std::string> InputFiles(const std::string& input, int64_t startNumber = -1);

// When writing `output` would replace one of the files `input` is read from (by any path,
// symbolic or hard link), the name of that input file; else empty ("-" is a stream, no file).
std::string InputThatOutputReplaces(const std::string& input, const std::string& output,
                                    int64_t startNumber = -1);

// The first of `files` that writing `output` would replace: the same file by any path
// (symbolic or hard link), or, where either is not there yet, the same name; for a numbered
// OUTPUT, any of its pictures. Empty when none ("-" is a stream, no file).
std::string FileThatOutputReplaces(const std::string& output, const std::vector<std::string>& files);

}  // namespace vellicor::cli
