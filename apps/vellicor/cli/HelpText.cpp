// Help, man page and completion from the parser's own tables: the options are read back
// from CLI11 (names, value, choices, default, group), never listed a second time.
#include "apps/vellicor/cli/HelpText.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace vellicor::cli {

namespace {

// Wrap breaks before a word that would take a line past this width; a word too long for the room
// stays whole on a line of its own and runs over.
constexpr size_t kWidth = 80;
// Names of up to 28 characters share a line with their description; Wrap puts longer ones on a
// line of their own.
constexpr size_t kColumn = 30;  // where descriptions start in the help

// CLI11 leaves options with an empty group out of its help, and nonpositional() is false for an
// option that has no dashed name. Neither kind reaches the help, the man page or the completions.
bool Hidden(const CLI::Option* o) { return o->get_group().empty() || !o->nonpositional(); }

// A flag's type name is empty (CLI11 keeps a negated flag's "{false}" as its value).
bool TakesValue(const CLI::Option& o) {
  return o.get_type_size_max() > 0 && !o.get_type_name().empty();
}

// CLI11 keeps the names without their dashes, so they are put back here, short names first. The
// callers print and match them in this order.
std::vector<std::string> Names(const CLI::Option& o) {
  std::vector<std::string> names;
  for (const std::string& s : o.get_snames()) names.push_back("-" + s);
  for (const std::string& l : o.get_lnames()) names.push_back("--" + l);
  return names;
}

// What the value is called: its choices, or its type name without CLI11's decorations.
std::string ValueName(const CLI::Option& o) {
  // Empty for a flag. A type name "TEXT:{a,b}" becomes "a|b", and one without choices is returned
  // as it is.
  if (!TakesValue(o)) return {};
  std::vector<std::string> choices = ChoicesOf(o);
  if (!choices.empty()) {
    std::string joined;
    for (const std::string& c : choices) joined += (joined.empty() ? "" : "|") + c;
    return joined;
  }
  return o.get_type_name();
}

// Held together when lines are wrapped, so that "[default: 0.198]" stays one piece.
constexpr char kTiedSpace = '\x1f';

// Must run after the line breaks are chosen: until then the tied space is no whitespace to the
// stream that splits the words, so both sides of it count as one word.
std::string Untied(std::string text) {
  std::replace(text.begin(), text.end(), kTiedSpace, ' ');
  return text;
}

// Adds the default only where the text doesn't already name one. The result may hold a kTiedSpace,
// so whoever prints it must pass it through Wrap, which unties at its end, or through Untied.
std::string Description(const CLI::Option& o) {
  std::string text = o.get_description();
  const std::string def = o.get_default_str();
  if (!def.empty() && text.find("[default") == std::string::npos)
    text += std::string(" [default:") + kTiedSpace + def + "]";
  return text;
}

// `text` in lines of at most kWidth, each after `indent` spaces; the first line after
// `first` instead when it fits there.
std::string Wrap(const std::string& text, size_t indent, const std::string& first = "") {
  std::string out, line = first;
  // At least two spaces must remain between `first` and the text. With an indent of 30, 28
  // characters stay on the line (28 + 1 < 30), while 29 are written out alone and the text starts
  // below them.
  if (line.size() + 1 >= indent && !line.empty()) {
    out += line + "\n";
    line.clear();
  }
  // Pads `first` out to the column, or makes a line of plain spaces when it was empty or has just
  // been written out.
  line.resize(indent, ' ');
  bool empty = true;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    // A line may fill the width exactly: 74 characters, a space and a word of 5 make 80 and fit, a
    // word of 6 moves down. Without the test of `empty`, an overlong word would leave a blank line
    // before it.
    if (!empty && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line.assign(indent, ' ');
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  // The last line is still pending here, so even an empty text gives one line, holding `first` and
  // its padding.
  return Untied(out + line + "\n");
}

// An empty `group` means every visible option of `app`. The pointers belong to `app` and are good
// only as long as it lives.
std::vector<const CLI::Option*> OptionsOf(const CLI::App* app, const std::string& group) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* o : app->get_options())
    if (!Hidden(o) && (group.empty() || o->get_group() == group)) out.push_back(o);
  return out;
}

std::string OptionLines(const std::vector<const CLI::Option*>& options) {
  std::string out;
  for (const CLI::Option* o : options) {
    // The two leading spaces are why the size is compared with 2: only a name after the first gets
    // a comma before it.
    std::string left = "  ";
    for (const std::string& n : Names(*o)) left += (left.size() > 2 ? ", " : "") + n;
    if (TakesValue(*o)) left += " " + ValueName(*o);
    out += Wrap(Description(*o), kColumn, left);
  }
  return out;
}

// The groups of the program's options, in the order they were made.
std::vector<std::string> Groups(const CLI::App* root) {
  // A vector searched from the front keeps the order in which groups first appear; a set would
  // sort them.
  std::vector<std::string> groups;
  for (const CLI::Option* o : root->get_options())
    if (!Hidden(o) && std::find(groups.begin(), groups.end(), o->get_group()) == groups.end())
      groups.push_back(o->get_group());
  return groups;
}

// Every option `command` takes: its own, then the program's of its groups.
std::vector<const CLI::Option*> AllOptionsOf(const HelpTable& table, const CommandHelp& command) {
  std::vector<const CLI::Option*> out = OptionsOf(command.app, "");
  // get_name() gives the first long name, so the help option is found even when it has a short
  // name too. BashCompletion adds --help back itself.
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](const CLI::Option* o) { return o->get_name() == "--help"; }),
            out.end());
  // The groups are looked up in the root's options, not the command's; a group without visible
  // options adds nothing.
  for (const std::string& group : command.groups)
    for (const CLI::Option* o : OptionsOf(table.root, group)) out.push_back(o);
  return out;
}

// --- Man page --------------------------------------------------------------------------

// roff: backslashes and hyphens escaped, no line taken for a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A bare backslash would start a roff escape, and a bare hyphen may be typeset as another
    // character than the one typed in a shell. "--warm-up" becomes "\-\-warm\-up".
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // A line that begins with a dot or an apostrophe is a request to roff; the zero-width \& before
  // it makes it text. Only the first character is looked at, so the guard works for one line at a
  // time.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string ManOptions(const std::vector<const CLI::Option*>& options) {
  std::string out;
  for (const CLI::Option* o : options) {
    // .TP takes the next line as the tag and what follows as its indented paragraph, so the names
    // must stay on one line.
    out += ".TP\n";
    std::string names;
    // The font escapes are added around Roff's result, not before it, or their backslashes would
    // be escaped and printed.
    for (const std::string& n : Names(*o)) names += (names.empty() ? "" : ", ") + std::string("\\fB") + Roff(n) + "\\fR";
    if (TakesValue(*o)) names += " \\fI" + Roff(ValueName(*o)) + "\\fR";
    // No Wrap here, since roff fills the lines itself, so the tied space has to be undone by hand.
    out += names + "\n" + Roff(Untied(Description(*o))) + "\n";
  }
  return out;
}

// --- Completion ------------------------------------------------------------------------

std::string Joined(const std::vector<std::string>& words, const std::string& by = " ") {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : by) + w;
  return out;
}

// Values that name files or folders.
bool NamesFile(const CLI::Option& o) {
  // Any type name with FILE in it counts, in capitals only; PLAN.json is the one accepted without
  // it. Both completions ask for choices and for a folder first.
  const std::string t = o.get_type_name();
  return t == "FILE" || t == "PLAN.json" || t.find("FILE") != std::string::npos;
}
bool NamesFolder(const CLI::Option& o) { return o.get_type_name() == "DIR"; }

std::string CommandName(const CommandHelp& c) { return c.app->get_name(); }

// A description short enough for a completion menu: its first clause, without the
// characters the shells give a meaning.
std::string Short(const std::string& text) {
  std::string out;
  int brackets = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The end of the text counts as a space, so a closing full stop ends the clause as one inside
    // the text does.
    const char next = i + 1 < text.size() ? text[i + 1] : ' ';
    // A dot or colon counts only before a space: "Skip 0.5 s (or less)" gives "Skip 0.5 s". The
    // test comes before the one for brackets, so a ": " inside brackets ends the text too.
    if (c == ';' || c == '(' || ((c == ':' || c == '.') && next == ' ')) break;
    if (c == '[') ++brackets;
    if (c == ']') { --brackets; continue; }
    // Drops what stands in brackets, and the characters that would end a quoted word, start an
    // expansion or, like the colon, separate the fields of a zsh entry.
    if (brackets > 0 || c == ':' || c == '\'' || c == '"' || c == '\\' || c == '`' || c == '$') continue;
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ',')) out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> ChoicesOf(const CLI::Option& option) {
  std::string t = option.get_type_name();
  std::vector<std::string> out;
  // Looks for CLI11's own form first, then for a plain list with bars and no spaces. A type name
  // of neither form leaves `list` empty, and so the result.
  size_t open = t.find(":{");
  std::string list;
  char by = ',';
  if (open != std::string::npos && t.back() == '}') {
    // Takes what is between ":{" and the last brace. In "TEXT:{a,b}" the colon is at 4 and the
    // size is 10, so 3 characters from position 6 give "a,b".
    list = t.substr(open + 2, t.size() - open - 3);
  } else if (t.find('|') != std::string::npos && t.find(' ') == std::string::npos) {
    list = t;
    by = '|';
  }
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, by);)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string HelpText(const HelpTable& table, const CommandHelp* command) {
  std::string out;
  // The overview shows only the root's General group; the other groups appear in the help of the
  // commands that take them.
  if (command == nullptr) {
    out += "Usage: vellicor COMMAND [OPTIONS]\n\n" + Wrap(table.summary, 0) + "\nCommands:\n";
    // Usage and its two leading spaces go in the left column, so a usage of more than 26
    // characters gets a line of its own.
    for (const CommandHelp& c : table.commands)
      out += Wrap(c.app->get_description(), kColumn, "  " + c.usage);
    out += "\nOptions of every command:\n" + OptionLines(OptionsOf(table.root, "General"));
    out += "\n'vellicor help COMMAND' (or 'vellicor COMMAND --help') lists a command's own "
           "options.\n";
    // The notes are printed as written, so their line breaks and indents must already suit the
    // terminal.
    if (!table.notes.empty()) out += "\n" + table.notes + "\n";
    return out;
  }
  out += "Usage: vellicor " + command->usage + " [OPTIONS]\n\n";
  out += Wrap(command->app->get_description(), 0);
  std::vector<const CLI::Option*> own = OptionsOf(command->app, "");
  own.erase(std::remove_if(own.begin(), own.end(),
                           [](const CLI::Option* o) { return o->get_name() == "--help"; }),
            own.end());
  // Commands of its own (farm's engines' steps), each with what it does.
  if (std::vector<CLI::App*> subs = command->app->get_subcommands({}); !subs.empty()) {
    out += "\nCommands of " + command->app->get_name() + ":\n";
    for (const CLI::App* sub : subs)
      out += Wrap(sub->get_description(), kColumn, "  " + sub->get_name());
  }
  // Each section is written only when it has something to list, so no heading stands over nothing.
  if (!own.empty()) out += "\nOptions of " + command->app->get_name() + ":\n" + OptionLines(own);
  for (const std::string& group : command->groups)
    if (std::vector<const CLI::Option*> options = OptionsOf(table.root, group); !options.empty())
      out += "\n" + group + ":\n" + OptionLines(options);
  if (!command->notes.empty()) out += "\n" + command->notes + "\n";
  return out;
}

std::string ManPage(const HelpTable& table) {
  std::string out = ".\\\" Made by vellicor --generate man from its option table.\n";
  out += ".TH VELLICOR 1 \"\" \"vellicor\" \"User Commands\"\n.SH NAME\n";
  out += "vellicor \\- paint videos, image sequences and pictures as brush strokes\n";
  out += ".SH SYNOPSIS\n";
  // .B sets only the program's name in bold; .br ends the line so that the commands aren't filled
  // into one paragraph.
  for (const CommandHelp& c : table.commands) out += ".B vellicor\n" + Roff(c.usage) + " [\\fIOPTIONS\\fR]\n.br\n";
  out += ".SH DESCRIPTION\n" + Roff(table.summary) + "\n.SH COMMANDS\n";
  for (const CommandHelp& c : table.commands) {
    out += ".SS \"vellicor " + Roff(c.usage) + "\"\n" + Roff(c.app->get_description()) + "\n";
    // A command names its groups here, and their options are described once under OPTIONS. Groups
    // without visible options are dropped, since they get no section there.
    std::vector<std::string> groups;
    for (const std::string& g : c.groups)
      if (!OptionsOf(table.root, g).empty()) groups.push_back(g);
    if (!groups.empty()) out += ".PP\nTakes the options of: " + Roff(Joined(groups, ", ")) + ".\n";
    std::vector<const CLI::Option*> own = OptionsOf(c.app, "");
    own.erase(std::remove_if(own.begin(), own.end(),
                             [](const CLI::Option* o) { return o->get_name() == "--help"; }),
              own.end());
    out += ManOptions(own);
  }
  out += ".SH OPTIONS\n";
  // Goes through all visible groups of the root, whether or not a command takes them.
  for (const std::string& group : Groups(table.root))
    out += ".SS " + Roff(group) + "\n" + ManOptions(OptionsOf(table.root, group));
  std::istringstream notes(table.manNotes);
  for (std::string line; std::getline(notes, line);) {
    // The notes have a small markup of their own: "# " at the start of a line makes a section, an
    // empty line a new paragraph, and anything else is escaped text.
    if (line.rfind("# ", 0) == 0) out += ".SH " + Roff(line.substr(2)) + "\n";
    else if (line.empty()) out += ".PP\n";
    else out += Roff(line) + "\n";
  }
  return out;
}

std::string BashCompletion(const HelpTable& table) {
  std::vector<std::string> commands;
  for (const CommandHelp& c : table.commands) commands.push_back(CommandName(c));
  // Options are noted once by name, as the commands share those of the groups. Same-named options
  // of two commands therefore share the case arm of the first one met.
  std::set<std::string> seen;
  std::string choices, files, folders, values;
  auto note = [&](const CLI::Option* o) {
    // A flag gets no arm, so the word after it is completed like any other.
    if (!TakesValue(*o) || !seen.insert(o->get_name()).second) return;
    // The bar separates the patterns of a bash case arm, so one arm answers to all names of the
    // option.
    const std::string names = Joined(Names(*o), "|");
    if (std::vector<std::string> c = ChoicesOf(*o); !c.empty())
      choices += "    " + names + ") COMPREPLY=($(compgen -W \"" + Joined(c) + "\" -- \"$cur\")); return;;\n";
    else if (NamesFolder(*o)) folders += (folders.empty() ? "" : "|") + names;
    else if (NamesFile(*o)) files += (files.empty() ? "" : "|") + names;
    else values += (values.empty() ? "" : "|") + names;
  };
  std::string perCommand;
  for (const CommandHelp& c : table.commands) {
    if (CommandName(c) == "help") continue;  // its word is a command, above
    std::vector<std::string> words;
    for (const CLI::Option* o : AllOptionsOf(table, c)) {
      note(o);
      for (const std::string& n : Names(*o)) words.push_back(n);
    }
    // AllOptionsOf has taken --help out, so it is added once for each command.
    words.push_back("--help");
    std::vector<std::string> subs;  // a command's own commands (farm's)
    // With a filter argument, even an empty one, CLI11 returns all subcommands defined; without
    // it, only those parsed from the command line.
    for (const CLI::App* sub : c.app->get_subcommands({})) subs.push_back(sub->get_name());
    // These arms only set opts and subs; the lines after the script's last esac complete from
    // them.
    perCommand += "    " + CommandName(c) + ") opts=\"" + Joined(words) + "\"" +
                  (subs.empty() ? "" : "; subs=\"" + Joined(subs) + "\"") + ";;\n";
  }
  std::vector<std::string> general;
  for (const CLI::Option* o : OptionsOf(table.root, "General"))
    for (const std::string& n : Names(*o)) general.push_back(n);
  // The loop above must be done by now, as it fills the lists of choices, files, folders and
  // values too.
  std::string out = "# bash completion for vellicor; made by vellicor --generate bash.\n";
  // The first earlier word that names a command becomes cmd. The word under the cursor is left
  // out, so a half-typed command is still completed as one.
  out += "_vellicor() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd= opts= subs= i\n"
         "  COMPREPLY=()\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n"
         "      " + Joined(commands, "|") + ") cmd=${COMP_WORDS[i]}; break;;\n"
         "    esac\n"
         "  done\n"
         "  case $prev in\n" + choices;
  // Left out when there are no such options, since a case arm without a pattern is a syntax error.
  // The same goes for the next two.
  if (!folders.empty()) out += "    " + folders + ") COMPREPLY=($(compgen -d -- \"$cur\")); return;;\n";
  if (!files.empty()) out += "    " + files + ") compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return;;\n";
  // Returns with COMPREPLY empty, so that no file names are offered where a number or text is
  // expected.
  if (!values.empty()) out += "    " + values + ") return;;  # a value to type\n";
  // Comes after the case on $prev: an option's value is completed first, whatever the command.
  // While no command is typed, the commands and the General options are offered.
  out += "  esac\n"
         "  case $cmd in\n"
         "    '') COMPREPLY=($(compgen -W \"" + Joined(commands) + " " + Joined(general) +
         "\" -- \"$cur\")); return;;\n"
         "    help) COMPREPLY=($(compgen -W \"" + Joined(commands) + "\" -- \"$cur\")); return;;\n" +
         perCommand +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  else\n"
         "    compopt -o filenames 2>/dev/null\n"
         "    COMPREPLY=($(compgen -W \"$subs\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -F _vellicor vellicor\n";
  return out;
}

std::string ZshCompletion(const HelpTable& table) {
  std::string out = "#compdef vellicor\n# zsh completion for vellicor; made by vellicor --generate zsh.\n\n";
  out += "_vellicor() {\n  local -a commands\n  commands=(\n";
  // _describe splits each entry at its colon into word and description; Short has removed the
  // colons from the text.
  for (const CommandHelp& c : table.commands)
    out += "    '" + CommandName(c) + ":" + Short(c.app->get_description()) + "'\n";
  // Dropping the first word and lowering CURRENT makes the command itself the first word, so
  // _arguments counts positions from the one after it.
  out += "  )\n  if (( CURRENT == 2 )); then\n    _describe -t commands 'vellicor command' commands\n"
         "    return\n  fi\n  local cmd=$words[2]\n  shift words\n  (( CURRENT-- ))\n"
         "  case $cmd in\n";
  for (const CommandHelp& c : table.commands) {
    // The backslash joins the specs into one command, so every spec but the last must end with
    // one.
    out += "    " + CommandName(c) + ")\n      _arguments -s \\\n";
    if (CommandName(c) == "help") {
      std::vector<std::string> names;
      for (const CommandHelp& other : table.commands) names.push_back(CommandName(other));
      out += "        '1:command:(" + Joined(names) + ")'\n      ;;\n";
      continue;
    }
    for (const CLI::Option* o : AllOptionsOf(table, c)) {
      // Stays empty for a flag, which tells zsh that no value follows.
      std::string action;
      if (TakesValue(*o)) {
        std::vector<std::string> choices = ChoicesOf(*o);
        std::string value = Short(o->get_type_name());
        if (value.empty()) value = "value";
        // Gives ":name:action", with choices as "(a b)". The single space as action makes zsh ask
        // for a value without offering any.
        action = ":" + value + ":" + (!choices.empty() ? "(" + Joined(choices) + ")"
                                      : NamesFolder(*o) ? "_files -/"
                                      : NamesFile(*o)   ? "_files"
                                                        : " ");
      }
      // One spec for each name. The brackets delimit the explanation, which is why Short must
      // leave none in it.
      for (const std::string& n : Names(*o))
        out += "        '" + n + "[" + Short(o->get_description()) + "]" + action + "' \\\n";
    }
    // All other words are completed as files. This spec has no backslash and so ends the
    // _arguments call.
    out += "        '*:file:_files'\n      ;;\n";
  }
  // An autoloaded completion file runs as the function's body the first time, so it must call the
  // function it has just defined.
  out += "  esac\n}\n\n_vellicor \"$@\"\n";
  return out;
}

}  // namespace vellicor::cli
