// A read-only stream buffer over a C stream (FILE*), so that the output of a command
// started with popen() can be read through std::istream. The buffer does not own the
// C stream. Only the read position can be asked for (no seeking).
#ifndef ZIZIZUD_CSRC_STDIO_INPUT_BUF_H_
#define ZIZIZUD_CSRC_STDIO_INPUT_BUF_H_

#include <cstdio>
#include <streambuf>
#include <vector>

namespace vornfst {

class StdioInputBuf : public std::streambuf {
 public:
  explicit StdioInputBuf(FILE *file, std::size_t buffer_size = 65536);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type *s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  FILE *file_;
  std::vector<char> buffer_;
  std::streamoff consumed_ = 0;  // bytes taken from the C stream so far
};

}  // namespace vornfst

#endif  // ZIZIZUD_CSRC_STDIO_INPUT_BUF_H_
