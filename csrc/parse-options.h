// The command-line and config-file option registry of both programs. Configuration
// records register their fields under option names with a help text; `main` then calls
// `Read` once. Nested records register through prefixed registries ("prefix.name").
#ifndef TRELVO_CSRC_PARSE_OPTIONS_H_
#define TRELVO_CSRC_PARSE_OPTIONS_H_

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace trelvo {

class ParseOptions {
 public:
  // A root registry with the standard options "config", "print-args" and "help".
  explicit ParseOptions(const char *usage);

  // A prefixed registry: every option registered on it is registered on the root as
  // prefix + "." + name. With a null parent, options are registered locally, unprefixed.
  ParseOptions(const std::string &prefix, ParseOptions *parent);

  ParseOptions(const ParseOptions &) = delete;
  ParseOptions &operator=(const ParseOptions &) = delete;

  // The field must outlive every Read; its value now is the default shown in the usage.
  void Register(const std::string &name, bool *ptr, const std::string &doc);
  void Register(const std::string &name, int32_t *ptr, const std::string &doc);
  void Register(const std::string &name, float *ptr, const std::string &doc);
  void Register(const std::string &name, std::string *ptr, const std::string &doc);

  // Reads config files and "--help" first, then every --name=value option; the rest
  // are positional arguments. Returns argc (1 when argc < 2). Bad options are fatal.
  int Read(int argc, const char *const *argv);

  int NumArgs() const { return static_cast<int>(positional_args_.size()); }

  // Positional argument i, counted from 1; fatal outside 1 .. NumArgs().
  std::string GetArg(int i) const;

  // Writes the usage text and the option list as one log line on standard error.
  void PrintUsage(bool print_command_line = false) const;

  // Applies the --name=value lines of one config file; '#' starts a comment.
  void ReadConfigFile(const std::string &filename);

 private:
  struct DocInfo {
    std::string name;     // as registered, not normalised
    std::string use_msg;  // help text with its type-and-default suffix
    bool is_standard = false;
  };

  template <typename T>
  void RegisterTmpl(const std::string &name, T *ptr, const std::string &doc);
  template <typename T>
  void RegisterCommon(const std::string &name, T *ptr, const std::string &doc, bool is_standard);
  template <typename T>
  void RegisterSpecific(const std::string &name, const std::string &idx, T *ptr,
                        const std::string &doc, bool is_standard);

  // Splits "--key=value"; fatal (with the usage) when the key is empty.
  void SplitLongArg(const std::string &arg, std::string *key, std::string *value,
                    bool *has_equal_sign) const;
  bool SetOption(const std::string &key, const std::string &value, bool has_equal_sign);
  bool ToBool(std::string value) const;
  std::string CommandLine() const;

  std::unordered_map<std::string, bool *> bool_map_;
  std::unordered_map<std::string, int32_t *> int_map_;
  std::unordered_map<std::string, float *> float_map_;
  std::unordered_map<std::string, std::string *> string_map_;
  // Every registered name; ordered so that the usage lists options alphabetically.
  std::map<std::string, DocInfo> doc_map_;

  bool print_args_ = true;
  bool help_ = false;
  std::string config_;
  std::vector<std::string> positional_args_;
  std::string usage_;
  int argc_ = 0;
  const char *const *argv_ = nullptr;
  std::string prefix_;
  ParseOptions *other_ = nullptr;  // the root that a prefixed registry forwards to
};

// Lower-cases ASCII letters and turns '_' into '-'.
std::string NormalizeArgName(const std::string &name);

// The quoting used when the command line is echoed: texts holding only letters, digits
// and "[]~#^_-+=:.,/" stay as they are; others are quoted for a POSIX shell.
std::string EscapeIfNeeded(const std::string &text);
std::string ShellQuote(const std::string &text);

}  // namespace trelvo

#endif  // TRELVO_CSRC_PARSE_OPTIONS_H_
