// What the program says of itself, through the real program: each command's help, the
// overview, the styles, and the man page and shell completion the build installs, which
// must list what the help lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/vellicor/tests/ClipTools.h"

namespace vellicor::cli::tooltest {
namespace {

const std::vector<std::string> kCommands = {"paint", "demo", "preview", "plan", "join", "farm"};

// The option names a help lists: the names before each option's description.
std::set<std::string> OptionsListed(const std::string& help) {
  std::set<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    std::istringstream words(line.substr(2, line.find("  ", 2) - 2));
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      if (word.size() > 1 && word[0] == '-' && (word[1] == '-' || std::isalpha(word[1])))
        names.insert(word);
    }
  }
  return names;
}

// Standard output of a shell command.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// What bash completes for the words typed so far (the last one being completed).
std::set<std::string> BashCompletes(const std::string& script, const std::string& typed) {
  return Words(Shell("bash -c 'source \"" + script + "\"; COMP_WORDS=(vellicor " + typed +
                     "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vellicor; "
                     "printf \"%s\\n\" \"${COMPREPLY[@]}\"'"));
}

TEST(Help, EachCommandShowsItsOwnOptionsFirst) {
  struct Case {
    std::string command;
    std::string firstGroup;            // the heading of its first options
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"paint", "Frames:", {"--from", "--style", "--jobs", "--format", "--threads"}, {"--at", "--max-segment"}},
      {"demo", "Frames:", {"--demo-size", "--style"}, {"--jobs", "--at"}},
      {"preview", "Options of preview:", {"--at", "--warm-up", "--style"}, {"--jobs", "--max-segment"}},
      {"plan", "Options of plan:", {"--max-segment", "--from", "--style"}, {"--format", "--jobs", "--partition"}},
      {"join", "Output:", {"--format", "-y"}, {"--style", "--from"}},
      {"farm", "Options of farm:", {"--partition", "--max-segment", "--style", "--format"}, {"--jobs"}},
  };
  for (const Case& c : cases) {
    RunResult run = RunTool({c.command, "--help"});
    ASSERT_EQ(run.status, 0) << c.command << ": " << run.err;
    EXPECT_EQ(run.out.rfind("Usage: vellicor " + c.command + " ", 0), 0u) << run.out;
    // The options come after the description, the command's own first.
    const size_t firstBlank = run.out.find("\n\n", run.out.find("\n\n") + 2);
    EXPECT_EQ(run.out.find(c.firstGroup, firstBlank), firstBlank + 2) << c.command << ":\n" << run.out;
    const std::set<std::string> listed = OptionsListed(run.out);
    for (const std::string& o : c.has) EXPECT_TRUE(listed.count(o)) << c.command << " " << o;
    for (const std::string& o : c.lacks) EXPECT_FALSE(listed.count(o)) << c.command << " " << o;
    // No parser's leftovers: a negated flag's value, "=default" glued to a name.
    EXPECT_EQ(run.out.find("{false}"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("=oily"), std::string::npos) << run.out;
    // help COMMAND says the same.
    RunResult help = RunTool({"help", c.command});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, run.out);
  }
  // The overview: every command, the options they all take, and no more.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"help"}}) {
    RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& command : kCommands)
      EXPECT_NE(run.out.find("\n  " + command + " "), std::string::npos) << command;
    EXPECT_EQ(OptionsListed(run.out),
              (std::set<std::string>{"-h", "--help", "--version", "--plugin", "-q", "--quiet",
                                     "-v", "--verbose", "--stats", "--threads"}));
  }
  // With nothing to do, the overview goes to standard error, and it is a failure.
  RunResult nothing = RunTool({});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_EQ(nothing.err, RunTool({"help"}).out);
}

TEST(Help, StylesAreListedByCommandAndByStyleList) {
  RunResult styles = RunTool({"styles"});
  ASSERT_EQ(styles.status, 0) << styles.err;
  std::istringstream lines(styles.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{"oily", "watercolor", "chalk"}));
  RunResult list = RunTool({"paint", "in.mp4", "out.mp4", "--style", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, styles.out);
}

// The man page and the completion are made from the table the help is made from: every
// option a command's help lists is in them, for that command, and nothing else is.
TEST(Help, ManPageAndCompletionListWhatTheHelpLists) {
  const std::string man = RunTool({"--generate", "man"}).out;
  const std::string bash = RunTool({"--generate", "bash"}).out;
  const std::string zsh = RunTool({"--generate", "zsh"}).out;
  // What the build wrote, and installs, is what the program says now.
  EXPECT_EQ(ReadFile(VELLICOR_GENERATED "/vellicor.1"), man);
  EXPECT_EQ(ReadFile(VELLICOR_GENERATED "/vellicor.bash"), bash);
  EXPECT_EQ(ReadFile(VELLICOR_GENERATED "/_vellicor"), zsh);
  EXPECT_EQ(man.rfind(".\\\" ", 0), 0u);
  EXPECT_NE(man.find(".TH VELLICOR 1"), std::string::npos);

  TempDir dir;
  const std::string script = dir / "vellicor.bash";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(bash.c_str(), f);
    std::fclose(f);
  }
  // The zsh script, section by section.
  auto zshSection = [&](const std::string& command) {
    const size_t at = zsh.find("\n    " + command + ")\n");
    return at == std::string::npos ? std::string() : zsh.substr(at, zsh.find(";;", at) - at);
  };
  for (const std::string& command : kCommands) {
    std::set<std::string> listed = OptionsListed(RunTool({command, "--help"}).out);
    ASSERT_FALSE(listed.empty()) << command;
    for (const std::string& o : listed) {
      std::string roff;
      for (char ch : o) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
      EXPECT_NE(man.find("\\fB" + roff + "\\fR"), std::string::npos) << o;
      EXPECT_NE(zshSection(command).find("'" + o + "["), std::string::npos) << command << " " << o;
    }
    EXPECT_EQ(BashCompletes(script, command + " -"), listed) << command;
  }
  EXPECT_EQ(BashCompletes(script, "paint in.mp4 --style \"\""),
            (std::set<std::string>{"oily", "watercolor", "chalk", "list"}));
  EXPECT_EQ(BashCompletes(script, "paint in.mp4 --rate f"), (std::set<std::string>{"fast"}));
  EXPECT_EQ(BashCompletes(script, "pr"), (std::set<std::string>{"preview"}));
  EXPECT_EQ(BashCompletes(script, "help p"), (std::set<std::string>{"paint", "preview", "plan"}));
  if (Shell("command -v zsh").empty()) {
    GTEST_SKIP() << "zsh is not installed: its script's syntax is not checked";
  }
  {
    FILE* f = std::fopen((dir / "_vellicor").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(zsh.c_str(), f);
    std::fclose(f);
  }
  EXPECT_EQ(Shell("zsh -n '" + (dir / "_vellicor") + "' 2>&1; echo $?"), "0\n");
}

}  // namespace
}  // namespace vellicor::cli::tooltest
