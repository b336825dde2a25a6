/*
 * Implements the option registry. Each Register overload goes through one template chain: it sends
 * prefixed registrations to the root, refuses names that normalise to an existing key, and stores
 * the field pointer in a per-type map. It also stores help text that freezes the field's current
 * value as its default. Read walks argv twice: the first pass opens config files and handles
 * --help anywhere before a bare "--", and the second applies options up to the first positional
 * argument or "--". The rest become positional arguments. Every assignment overwrites its field,
 * so the command line overrides config files and later files override earlier ones.
 */
#include "csrc/parse-options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <type_traits>

#include "csrc/log.h"
#include "csrc/text-utils.h"

namespace trelvo {
namespace {

// " (type, default = value)" appended to the help text of an option.
std::string DefaultSuffix(bool value) {
  // Called with the field's value at registration, so the usage shows that value as the default,
  // e.g. " (bool, default = true)".
  return std::string(" (bool, default = ") + (value ? "true)" : "false)");
}

std::string DefaultSuffix(int32_t value) {
  return " (int, default = " + std::to_string(value) + ")";
}

std::string DefaultSuffix(float value) {
  char buf[64];
  // %g keeps six significant digits and drops trailing zeros: 0.5 prints as 0.5 and 1e6 as 1e+06.
  std::snprintf(buf, sizeof(buf), "%g", value);
  return std::string(" (float, default = ") + buf + ")";
}

std::string DefaultSuffix(const std::string &value) {
  return " (string, default = \"" + value + "\")";
}

bool StartsWithDashes(const std::string &arg) { return arg.compare(0, 2, "--") == 0; }

}  // namespace

// Only ASCII A-Z are lowered; for example "NUM_THREADS" becomes "num-threads". Registration and
// lookup both go through this, so spellings that differ in case or in '_' versus '-' name the same
// option.
std::string NormalizeArgName(const std::string &name) {
  std::string out = name;
  for (char &c : out) {
    if (c == '_') {
      c = '-';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string ShellQuote(const std::string &text) {
  // Double quotes are chosen only when the text holds a single quote and none of the characters
  // that stay special inside double quotes, so it's becomes "it's". Otherwise single quotes are
  // used, and each inner single quote is written as '\'' (close, escaped quote, reopen).
  const bool use_double_quote =
      text.find('\'') != std::string::npos && text.find_first_of("\"`$\\") == std::string::npos;
  const char quote = use_double_quote ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    if (c == quote) {
      out += use_double_quote ? "\\\"" : "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back(quote);
  return out;
}

std::string EscapeIfNeeded(const std::string &text) {
  constexpr char kOk[] = "[]~#^_-+=:.,/";
  // An empty word would vanish from the echo, so it is written as ''.
  if (text.empty()) return ShellQuote(text);
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (c == '\0' || std::string(kOk).find(c) == std::string::npos)) {
      return ShellQuote(text);
    }
  }
  return text;
}

ParseOptions::ParseOptions(const char *usage) : usage_(usage ? usage : "") {
  // Standard options are flagged so that the usage lists them in their own section; print-args'
  // default of true is what Read later checks.
  RegisterCommon("config", &config_, "Configuration file to read (this option may be repeated)",
                 true);
  RegisterCommon("print-args", &print_args_, "Print the command line arguments (to stderr)", true);
  RegisterCommon("help", &help_, "Print out usage message", true);
}

// other_ always points at the root, even when the parent is itself prefixed, and the prefixes are
// chained. A grandchild "b" under "a" therefore registers "a.b.name" on the root in one hop. A
// prefixed registry registers no standard options of its own.
ParseOptions::ParseOptions(const std::string &prefix, ParseOptions *parent) : print_args_(false) {
  if (parent) {
    other_ = parent->other_ ? parent->other_ : parent;
    prefix_ = parent->prefix_.empty() ? prefix : parent->prefix_ + "." + prefix;
  } else {
    prefix_ = prefix;
  }
}

void ParseOptions::Register(const std::string &name, bool *ptr, const std::string &doc) {
  RegisterTmpl(name, ptr, doc);
}

void ParseOptions::Register(const std::string &name, int32_t *ptr, const std::string &doc) {
  RegisterTmpl(name, ptr, doc);
}

void ParseOptions::Register(const std::string &name, float *ptr, const std::string &doc) {
  RegisterTmpl(name, ptr, doc);
}

void ParseOptions::Register(const std::string &name, std::string *ptr, const std::string &doc) {
  RegisterTmpl(name, ptr, doc);
}

template <typename T>
void ParseOptions::RegisterTmpl(const std::string &name, T *ptr, const std::string &doc) {
  // Forwarding re-enters the root's public Register, where other_ is null, so the name lands in
  // the root's maps with the full prefix.
  if (other_) {
    other_->Register(prefix_ + "." + name, ptr, doc);
  } else {
    RegisterCommon(name, ptr, doc, false);
  }
}

template <typename T>
void ParseOptions::RegisterCommon(const std::string &name, T *ptr, const std::string &doc,
                                  bool is_standard) {
  const std::string idx = NormalizeArgName(name);
  // Duplicates are detected on the normalised key, so the first registration wins and Read never
  // writes the second field.
  if (doc_map_.count(idx)) {
    TRELVO_LOGE("Registering option twice, ignoring second time: %s", name.c_str());
    return;
  }
  RegisterSpecific(name, idx, ptr, doc, is_standard);
}

template <typename T>
void ParseOptions::RegisterSpecific(const std::string &name, const std::string &idx, T *ptr,
                                    const std::string &doc, bool is_standard) {
  if constexpr (std::is_same_v<T, bool>) {
    bool_map_[idx] = ptr;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    int_map_[idx] = ptr;
  } else if constexpr (std::is_same_v<T, float>) {
    float_map_[idx] = ptr;
  } else {
    static_assert(std::is_same_v<T, std::string>);
    string_map_[idx] = ptr;
  }
  // The map is keyed by the normalised name, so the usage is sorted by it, but it keeps the name
  // as registered for display.
  doc_map_[idx] = DocInfo{name, doc + DefaultSuffix(*ptr), is_standard};
}

int ParseOptions::Read(int argc, const char *const *argv) {
  // Kept for CommandLine, which both the echo and every usage message that includes the command
  // line read.
  argc_ = argc;
  argv_ = argv;
  std::string key, value;
  bool has_equal_sign = false;

  // First pass: config files and help, wherever they stand.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Non-option words are skipped rather than ending the pass, so --config or --help after
    // positional arguments is still honoured; only a bare "--" stops the search.
    if (!StartsWithDashes(arg)) continue;
    if (arg == "--") break;
    SplitLongArg(arg, &key, &value, &has_equal_sign);
    key = NormalizeArgName(key);
    value = TrimSpaces(value);
    // Each file is applied at once, in command-line order, before any command-line option is set.
    if (key == "config") ReadConfigFile(value);
    if (key == "help") {
      PrintUsage();
      FlushAndExit(0);
    }
  }

  // Second pass: every option up to the first positional argument or "--".
  bool double_dash_seen = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!StartsWithDashes(arg)) break;
    if (arg == "--") {
      double_dash_seen = true;
      ++i;
      break;
    }
    SplitLongArg(arg, &key, &value, &has_equal_sign);
    key = NormalizeArgName(key);
    value = TrimSpaces(value);
    // --config and --help are ordinary registered options here, so this only sets their fields:
    // the file was already read and help was already handled.
    if (!SetOption(key, value, has_equal_sign)) {
      PrintUsage(true);
      TRELVO_FATAL("Invalid option %s", argv[i]);
    }
  }

  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only one bare "--" is ever removed: the one that ended option parsing or, failing that, the
    // first among the positional arguments.
    if (arg == "--" && !double_dash_seen) {
      double_dash_seen = true;
      continue;
    }
    positional_args_.push_back(arg);
  }

  if (print_args_) TRELVO_LOGE("%s\n", CommandLine().c_str());
  // Equals argc, except that an argc of 0 or less gives 1.
  return argc < 2 ? 1 : argc;
}

std::string ParseOptions::GetArg(int i) const {
  if (i < 1 || i > NumArgs()) TRELVO_FATAL("ParseOptions::GetArg, invalid index %d", i);
  return positional_args_[i - 1];
}

std::string ParseOptions::CommandLine() const {
  std::string out;
  // Every word, the last included, is followed by a space, e.g. "prog a.wav ".
  for (int i = 0; i < argc_; ++i) out += EscapeIfNeeded(argv_[i]) + " ";
  return out;
}

void ParseOptions::PrintUsage(bool print_command_line) const {
  std::ostringstream os;
  os << '\n' << usage_ << '\n';
  const auto print_entries = [&](bool standard) {
    for (const auto &[idx, info] : doc_map_) {
      if (info.is_standard != standard) continue;
      // std::left with setw pads short names to 25 columns but never truncates longer ones.
      os << "  --" << std::left << std::setw(25) << info.name << " : " << info.use_msg << '\n';
    }
  };
  // The "Options:" section and its blank line appear only when at least one non-standard option is
  // registered.
  const bool has_options = std::any_of(doc_map_.begin(), doc_map_.end(),
                                       [](const auto &entry) { return !entry.second.is_standard; });
  if (has_options) {
    os << "Options:\n";
    print_entries(false);
    os << '\n';
  }
  os << "Standard options:\n";
  print_entries(true);
  os << '\n';
  if (print_command_line) os << "Command line was: " << CommandLine() << '\n';
  TRELVO_LOGE("%s", os.str().c_str());
}

void ParseOptions::ReadConfigFile(const std::string &filename) {
  std::ifstream is(filename);
  if (!is.is_open()) TRELVO_FATAL("Cannot open config file: %s", filename.c_str());
  std::string line, key, value;
  bool has_equal_sign = false;
  int line_number = 0;
  while (std::getline(is, line)) {
    // Counts every physical line, blank and comment lines included, so the reported numbers match
    // the file.
    ++line_number;
    const size_t hash = line.find('#');
    // The comment is cut before trimming, so a '#' inside a value truncates it: "--prefix=a#b"
    // sets "a".
    if (hash != std::string::npos) line.erase(hash);
    line = TrimSpaces(line);
    if (line.empty()) continue;
    if (!StartsWithDashes(line)) {
      TRELVO_FATAL(
          "Reading config file %s: line %d does not look like a line from a trelvo "
          "command-line program's config file: should be of the form --x=y.  Note: config "
          "files intended to be sourced by shell scripts lack the '--'.",
          filename.c_str(), line_number);
    }
    SplitLongArg(line, &key, &value, &has_equal_sign);
    key = NormalizeArgName(key);
    value = TrimSpaces(value);
    // A config or help line here only sets its field: files are not read recursively, and help
    // does not exit from a config file.
    if (!SetOption(key, value, has_equal_sign)) {
      PrintUsage(true);
      TRELVO_FATAL("Invalid option %s in config file %s: line %d", line.c_str(), filename.c_str(),
                   line_number);
    }
  }
}

void ParseOptions::SplitLongArg(const std::string &arg, std::string *key, std::string *value,
                                bool *has_equal_sign) const {
  // Callers pass only text that starts with "--", so the key starts at index 2. The split is at
  // the first '=', which leaves any later '=' in the value.
  const size_t pos = arg.find('=');
  if (pos == std::string::npos) {
    *key = arg.substr(2);
    value->clear();
    *has_equal_sign = false;
  } else if (pos == 2) {
    // '=' right after the dashes means an empty key, as in "--=3".
    PrintUsage(true);
    TRELVO_FATAL("Invalid option (no key): %s", arg.c_str());
  } else {
    *key = arg.substr(2, pos - 2);
    *value = arg.substr(pos + 1);
    *has_equal_sign = true;
  }
}

bool ParseOptions::SetOption(const std::string &key, const std::string &value,
                             bool has_equal_sign) {
  // Keys are unique across the four maps because duplicates are refused at registration, so the
  // lookup order never hides an option.
  if (const auto it = bool_map_.find(key); it != bool_map_.end()) {
    // A bare flag ("--debug") has an empty value, which ToBool reads as true, but an explicit
    // empty value ("--debug=") is fatal.
    if (has_equal_sign && value.empty()) TRELVO_FATAL("Invalid option --%s=", key.c_str());
    *it->second = ToBool(value);
  } else if (const auto it = int_map_.find(key); it != int_map_.end()) {
    // A missing '=' also leaves the value empty, which the conversion rejects, so integer and
    // float options always need a value.
    if (!ConvertStringToInteger(value, it->second)) {
      TRELVO_FATAL("Invalid integer option \"%s\"", value.c_str());
    }
  } else if (const auto it = float_map_.find(key); it != float_map_.end()) {
    if (!ConvertStringToReal(value, it->second)) {
      TRELVO_FATAL("Invalid floating-point option \"%s\"", value.c_str());
    }
  } else if (const auto it = string_map_.find(key); it != string_map_.end()) {
    // Strings need the '=' but may be empty, so "--prefix=" clears the field while "--prefix" is
    // fatal.
    if (!has_equal_sign) {
      TRELVO_FATAL("Invalid option --%s (option format is --x=y).", key.c_str());
    }
    *it->second = value;
  } else {
    // The caller reports unknown keys, together with the usage and the offending argument or
    // config line.
    return false;
  }
  return true;
}

// The value is taken by copy so it can be lower-cased in place; matching is therefore
// case-insensitive, and "T" and "TRUE" both give true.
bool ParseOptions::ToBool(std::string value) const {
  for (char &c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (value == "true" || value == "t" || value == "1" || value.empty()) return true;
  if (value == "false" || value == "f" || value == "0") return false;
  // Any other spelling, such as "yes", prints the usage with the command line before the fatal
  // message.
  PrintUsage(true);
  TRELVO_FATAL("Invalid format for boolean argument [expected true or false]: %s", value.c_str());
}

}  // namespace trelvo
