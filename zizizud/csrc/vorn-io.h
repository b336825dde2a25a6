// Input layer of vornfst: opens a named input for reading. A name is a file, "-" or ""
// (standard input), "file:offset" (a file from a byte offset) or "command |" (the
// standard output of a shell command). Used by the FST reader and by whoever reads the
// FSTs named on the command line. Errors raise the vornfst run-time error (vorn-log.h).
#ifndef ZIZIZUD_CSRC_VORN_IO_H_
#define ZIZIZUD_CSRC_VORN_IO_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace vornfst {

// The classification of an input name.
enum InputKind {
  kNoInput = 0,  // not a valid input name
  kFileInput = 1,
  kStandardInput = 2,
  kOffsetFileInput = 3,
  kPipeInput = 4,
};

InputKind ClassifyRxfilename(const std::string &rxfilename);

// Splits "name:offset" at its last ':' into the file name and the byte offset.
void SplitFilename(const std::string &rxfilename, std::string *filename, int64_t *offset);

// True for an empty text and for a text holding a character that is neither a letter
// or digit nor one of "[]~#^_-+=:.,/".
bool MustBeQuoted(const std::string &text);
// Quotes a text for a shell: in single quotes when possible, else in double quotes.
std::string ShellQuote(const std::string &text);
// ShellQuote(text) when MustBeQuoted(text), else the text unchanged.
std::string EscapeIfNeeded(const std::string &text);
// The name of an input as messages show it ("standard input" for "" and "-").
std::string PrintableName(const std::string &rxfilename);

class InputImplBase;

// An open input. Construction opens the named input in binary mode (or raises);
// destruction closes it.
class Input {
 public:
  Input();
  explicit Input(const std::string &rxfilename);
  ~Input();
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  // Opens another input in binary mode; an open file-at-offset input is reused for
  // another offset of the same file. Returns false when it cannot be opened.
  bool Open(const std::string &rxfilename);
  bool IsOpen() const { return impl_ != nullptr; }
  std::istream &Stream();
  // Closes the input; returns the exit status of a command (0 for other kinds).
  int32_t Close();

 private:
  bool OpenInternal(const std::string &rxfilename, bool binary);

  std::unique_ptr<InputImplBase> impl_;
};

}  // namespace vornfst

#endif  // ZIZIZUD_CSRC_VORN_IO_H_
