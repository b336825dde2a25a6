/*
 * Turns the names of inputs into open streams. ClassifyRxfilename decides from the text alone
 * whether a name is standard input, a command pipe, a file, a file at a byte offset or nothing
 * readable, and Input builds the matching implementation behind InputImplBase and forwards Stream
 * and Close to it. Table specifiers in read or write syntax are recognised only to be refused.
 * Names in messages go through PrintableName, which shell-quotes them when they hold characters
 * outside a small set.
 */
#include "zizizud/csrc/vorn-io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "zizizud/csrc/stdio-input-buf.h"
#include "zizizud/csrc/vorn-log.h"

namespace vornfst {

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The option words before the first ':' of a table specifier, split at ',' and ' '.
std::vector<std::string> SpecifierWords(const std::string &name) {
  std::vector<std::string> words;
  std::string word;
  // Without a ':' the whole name is taken, but callers test for ':' before.
  const std::string before = name.substr(0, name.find(':'));
  for (char c : before) {
    // Separators in a row give no empty words.
    if (c == ',' || c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool IsOneOf(const std::string &word, std::initializer_list<const char *> options) {
  for (const char *o : options) {
    if (word == o) return true;
  }
  return false;
}

bool CanBeSpecifier(const std::string &name) {
  // A specifier needs a colon and must not end in whitespace.
  return !name.empty() && !IsSpace(name.back()) && name.find(':') != std::string::npos;
}

bool IsReadTableSpecifier(const std::string &name) {
  if (!CanBeSpecifier(name)) return false;
  // Exactly one of 'ark' and 'scp' is allowed, and any word outside the option list rejects the
  // name. Example: 'ark,t:x' gives the words ark and t, one kind, so it is a read specifier;
  // 'ark,scp:a.ark' has two kinds and is not.
  int kinds = 0;
  for (const std::string &w : SpecifierWords(name)) {
    if (w == "ark" || w == "scp") {
      ++kinds;
    } else if (!IsOneOf(w, {"b", "t", "o", "no", "p", "np", "s", "ns", "cs", "ncs", "bg"})) {
      return false;
    }
  }
  return kinds == 1;
}

bool IsWriteTableSpecifier(const std::string &name) {
  if (!CanBeSpecifier(name)) return false;
  bool ark = false;
  bool scp = false;
  for (const std::string &w : SpecifierWords(name)) {
    if (w == "ark") {
      if (ark || scp) return false;  // repeated, or "ark" after "scp"
      ark = true;
    } else if (w == "scp") {
      if (scp) return false;
      scp = true;
    } else if (!IsOneOf(w, {"b", "f", "nf", "t", "p"})) {
      return false;
    }
  }
  // With both kinds there must be a comma after the colon between the archive and script names:
  // 'ark,scp:a.ark,a.scp' passes, 'ark,scp:a.ark' does not.
  if (ark && scp) return name.find(',', name.find(':') + 1) != std::string::npos;
  return ark || scp;
}

}  // namespace

InputKind ClassifyRxfilename(const std::string &rxfilename) {
  const std::string &s = rxfilename;
  if (s.empty() || s == "-") return kStandardInput;
  // A leading '|' marks an output pipe, which cannot be read.
  if (s.front() == '|') return kNoInput;
  if (s.back() == '|') return kPipeInput;
  // Pipe names are decided above, so a space before the final '|' does not matter here.
  if (IsSpace(s.front()) || IsSpace(s.back())) return kNoInput;
  if ((s.front() == 'a' || s.front() == 's') && s.find(':') != std::string::npos &&
      (IsReadTableSpecifier(s) || IsWriteTableSpecifier(s))) {
    return kNoInput;
  }
  // Walks back over the final run of digits, and a ':' right before it marks an offset; for
  // 'rules.fst:1024' the walk stops at index 9, the ':'.
  if (IsDigit(s.back())) {
    std::size_t pos = s.size() - 1;
    while (pos > 0 && IsDigit(s[pos])) --pos;
    if (s[pos] == ':') return kOffsetFileInput;
  }
  // A '|' anywhere else is neither a pipe nor a file name.
  if (s.find('|') != std::string::npos) {
    VORN_WARN << "Trying to classify rxfilename with pipe symbol in the wrong place "
                 "(pipe without | at the end?): "
              << s;
    return kNoInput;
  }
  return kFileInput;
}

void SplitFilename(const std::string &rxfilename, std::string *filename, int64_t *offset) {
  // The last colon is used, so file names may contain colons.
  const std::size_t pos = rxfilename.find_last_of(':');
  VORN_ASSERT(pos != std::string::npos);
  *filename = rxfilename.substr(0, pos);
  const std::string number = rxfilename.substr(pos + 1);
  const char *begin = number.c_str();
  char *end = nullptr;
  // errno is reset so that ERANGE can only come from this call; strtoll clamps out-of-range values
  // and sets it.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  const bool range_error = errno == ERANGE;
  while (end != nullptr && *end != '\0' && IsSpace(*end)) ++end;
  // Fails for an empty number (end == begin), leftover characters, overflow or a negative value;
  // strtoll itself skips leading whitespace.
  if (end == begin || *end != '\0' || range_error || value < 0) {
    VORN_ERR << "Cannot get offset from filename " << rxfilename
             << " (possibly you compiled in 32-bit and have a >32-bit"
             << " byte offset into a file; you'll have to compile 64-bit.";
  }
  *offset = value;
}

bool MustBeQuoted(const std::string &text) {
  if (text.empty()) return true;
  // The characters allowed bare besides letters and digits.
  static const char kOk[] = "[]~#^_-+=:.,/";
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(kOk, c) == nullptr) {
      return true;
    }
  }
  return false;
}

std::string ShellQuote(const std::string &text) {
  // Single quotes are used unless the text has a single quote and none of the characters special
  // inside double quotes. Inside single quotes a single quote becomes close, escaped quote,
  // reopen: it's $x is printed as 'it'\''s $x'.
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_special = text.find_first_of("\"`$\\") != std::string::npos;
  std::string out;
  if (!has_single || has_special) {
    out = "'";
    for (char c : text) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    out += "'";
  } else {
    out = "\"";
    for (char c : text) {
      // has_special is false here, so no '$', backtick or backslash occurs and only '"' needs a
      // backslash.
      if (c == '"') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out;
}

std::string EscapeIfNeeded(const std::string &text) {
  return MustBeQuoted(text) ? ShellQuote(text) : text;
}

std::string PrintableName(const std::string &rxfilename) {
  if (rxfilename.empty() || rxfilename == "-") return "standard input";
  return EscapeIfNeeded(rxfilename);
}

// One kind of opened input.
class InputImplBase {
 public:
  virtual bool Open(const std::string &rxfilename, bool binary) = 0;
  virtual std::istream &Stream() = 0;
  virtual int32_t Close() = 0;
  virtual InputKind MyType() const = 0;
  virtual ~InputImplBase() = default;
};

namespace {

class FileInputImpl : public InputImplBase {
 public:
  bool Open(const std::string &filename, bool binary) override {
    // An object opens one file; reopening needs a new object.
    if (is_.is_open()) VORN_ERR << "FileInputImpl::Open(), open called on already open file.";
    is_.open(filename, binary ? std::ios_base::in | std::ios_base::binary : std::ios_base::in);
    return is_.is_open();
  }
  std::istream &Stream() override {
    if (!is_.is_open()) VORN_ERR << "FileInputImpl::Stream(), file is not open.";
    return is_;
  }
  int32_t Close() override {
    if (!is_.is_open()) VORN_ERR << "FileInputImpl::Close(), file is not open.";
    is_.close();
    // Closing a file always reports status 0.
    return 0;
  }
  InputKind MyType() const override { return kFileInput; }

 protected:
  std::ifstream is_;
};

class StandardInputImpl : public InputImplBase {
 public:
  // Nothing is opened: the flag only gates Stream and Close, and std::cin is never closed.
  bool Open(const std::string &, bool) override {
    if (is_open_) VORN_ERR << "StandardInputImpl::Open(), open called on already open file.";
    // Standard input needs no switch to binary mode on this platform.
    is_open_ = true;
    return true;
  }
  std::istream &Stream() override {
    if (!is_open_) VORN_ERR << "StandardInputImpl::Stream(), object not initialized.";
    return std::cin;
  }
  int32_t Close() override {
    if (!is_open_) VORN_ERR << "StandardInputImpl::Close(), file is not open.";
    is_open_ = false;
    return 0;
  }
  InputKind MyType() const override { return kStandardInput; }

 private:
  bool is_open_ = false;
};

// A file read from a byte offset; reopening the same file only moves the position.
class OffsetFileInputImpl : public FileInputImpl {
 public:
  // The file is reopened only when its name or mode differs from the last open. Otherwise clear()
  // removes the end-of-file and fail bits left by earlier reads, which would make the seek below
  // fail.
  bool Open(const std::string &rxfilename, bool binary) override {
    std::string filename;
    int64_t offset = 0;
    SplitFilename(rxfilename, &filename, &offset);
    if (is_.is_open() && (filename != filename_ || binary != binary_)) is_.close();
    if (is_.is_open()) {
      is_.clear();  // the same file in the same mode: only clear the stream state
    } else {
      is_.open(filename, binary ? std::ios_base::in | std::ios_base::binary : std::ios_base::in);
      if (!is_.is_open()) return false;
    }
    filename_ = filename;
    binary_ = binary;
    return Seek(offset);
  }
  InputKind MyType() const override { return kOffsetFileInput; }

 private:
  // Short forward steps are read rather than sought, which also works on streams that
  // seek slowly.
  bool Seek(int64_t offset) {
    const int64_t current = static_cast<int64_t>(is_.tellg());
    if (offset == current) return true;
    // Example: at position 3, a request for 8 reads 5 bytes, while requests for 310 or for 0 seek.
    if (offset > current && offset < current + 100) {
      for (int64_t i = current; i < offset; ++i) is_.get();
      // Reaching end of file early sets fail, tellg then returns -1, and the comparison fails.
      return static_cast<int64_t>(is_.tellg()) == offset;
    }
    is_.seekg(offset, std::ios_base::beg);
    if (is_.fail()) {
      // A failed seek closes the file, so the next Open on this object reopens it.
      is_.close();
      return false;
    }
    return true;
  }

  std::string filename_;
  bool binary_ = false;
};

class PipeInputImpl : public InputImplBase {
 public:
  ~PipeInputImpl() override {
    // Closing here waits for the command, so the destructor never leaves a child process behind.
    if (f_ != NULL) Close();
  }
  bool Open(const std::string &rxfilename, bool) override {
    VORN_ASSERT(f_ == NULL);
    // The name must end in '|', which is cut off to give the command.
    VORN_ASSERT(rxfilename.length() != 0 && rxfilename[rxfilename.length() - 1] == '|');
    command_ = rxfilename.substr(0, rxfilename.length() - 1);
    // glibc's popen() accepts "r" only; reading is binary on this platform anyway.
    f_ = popen(command_.c_str(), "r");
    if (f_ == NULL) {
      VORN_WARN << "Failed opening pipe for reading, command is: " << command_ << ", errno is "
                << std::strerror(errno);
      return false;
    }
    // is_ reads through buf_, which reads f_; Close and the member order drop is_ before buf_ and
    // both before pclose.
    buf_ = std::make_unique<StdioInputBuf>(f_);
    is_ = std::make_unique<std::istream>(buf_.get());
    if (is_->fail() || is_->bad()) return false;
    // sgetc fills the buffer without consuming, so an empty output only gives a warning and the
    // first byte stays for the reader.
    if (std::istream::traits_type::eq_int_type(buf_->sgetc(), std::istream::traits_type::eof())) {
      VORN_WARN << "Pipe opened with command " << PrintableName(rxfilename) << " is empty.";
    }
    return true;
  }
  std::istream &Stream() override {
    if (is_ == nullptr) VORN_ERR << "PipeInputImpl::Stream(), object not initialized.";
    return *is_;
  }
  int32_t Close() override {
    if (is_ == nullptr) VORN_ERR << "PipeInputImpl::Close(), file is not open.";
    is_.reset();
    buf_.reset();
    // pclose waits for the command and returns its wait status, or -1 on failure.
    const int32_t status = pclose(f_);
    f_ = NULL;
    if (status != 0) {
      VORN_WARN << "Pipe " << command_ << " had nonzero return status " << status;
    }
    return status;
  }
  InputKind MyType() const override { return kPipeInput; }

 private:
  std::string command_;
  FILE *f_ = NULL;
  std::unique_ptr<StdioInputBuf> buf_;
  std::unique_ptr<std::istream> is_;
};

// Any other kind gives null, which OpenInternal reports as an invalid name.
std::unique_ptr<InputImplBase> NewInputImpl(InputKind kind) {
  switch (kind) {
    case kFileInput:
      return std::make_unique<FileInputImpl>();
    case kStandardInput:
      return std::make_unique<StandardInputImpl>();
    case kOffsetFileInput:
      return std::make_unique<OffsetFileInputImpl>();
    case kPipeInput:
      return std::make_unique<PipeInputImpl>();
    default:
      return nullptr;
  }
}

}  // namespace

Input::Input() = default;

// The constructor raises on failure, while Open returns false.
Input::Input(const std::string &rxfilename) {
  if (!OpenInternal(rxfilename, true)) {
    VORN_ERR << "Error opening input stream " << PrintableName(rxfilename);
  }
}

Input::~Input() {
  // Closing here also waits for a pipe's command.
  if (impl_ != nullptr) Close();
}

// Inputs are always opened in binary mode.
bool Input::Open(const std::string &rxfilename) { return OpenInternal(rxfilename, true); }

// An open offset-file input given another offset name keeps its implementation without Close, so
// the same file only moves its position. Any other case closes the old input first. On a failed
// open the implementation is dropped, leaving the Input closed.
bool Input::OpenInternal(const std::string &rxfilename, bool binary) {
  const InputKind kind = ClassifyRxfilename(rxfilename);
  if (impl_ != nullptr) {
    if (kind == kOffsetFileInput && impl_->MyType() == kOffsetFileInput) {
      if (!impl_->Open(rxfilename, binary)) {
        impl_.reset();
        return false;
      }
      return true;
    }
    impl_->Close();
    impl_.reset();
  }
  impl_ = NewInputImpl(kind);
  if (impl_ == nullptr) {
    VORN_WARN << "Invalid input filename format " << PrintableName(rxfilename);
    return false;
  }
  if (!impl_->Open(rxfilename, binary)) {
    impl_.reset();
    return false;
  }
  return true;
}

std::istream &Input::Stream() {
  if (impl_ == nullptr) VORN_ERR << "Input::Stream(), not open.";
  return impl_->Stream();
}

int32_t Input::Close() {
  // Closing a closed Input is allowed and returns 0.
  if (impl_ == nullptr) return 0;
  const int32_t status = impl_->Close();
  impl_.reset();
  return status;
}

}  // namespace vornfst
