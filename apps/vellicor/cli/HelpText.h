// What the tool says of itself: each command's help, the man page and the shells'
// completion, all made from the one option table the command line parses with, so that
// an option added there appears in every one of them.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vellicor::cli {

struct CommandHelp {
  CLI::App* app = nullptr;          // the subcommand; its own options come first
  std::string usage;                // "paint INPUT OUTPUT"
  std::vector<std::string> groups;  // the groups of the program's options it takes
  std::string notes;                // after the options
};

struct HelpTable {
  CLI::App* root = nullptr;
  std::string summary;     // what the program does, a paragraph
  std::vector<CommandHelp> commands;
  std::string notes;       // after the overview: examples, exit status
  std::string manNotes;    // the man page's further sections, as plain paragraphs by title
};

// The help of `command`, or with null the overview: the commands and the options every
// command takes.
std::string HelpText(const HelpTable& table, const CommandHelp* command);
std::string ManPage(const HelpTable& table);
std::string BashCompletion(const HelpTable& table);
std::string ZshCompletion(const HelpTable& table);

// The choices an option's value is one of ("oily|watercolor|chalk", or CLI11's
// "TEXT:{a,b}"); empty when any value goes.
std::vector<std::string> ChoicesOf(const CLI::Option& option);

}  // namespace vellicor::cli
