/*
 * Adapts a C stream to std::streambuf for reading. underflow refills the owned vector with fread,
 * and xsgetn drains the buffered bytes first, then refills for small remainders or reads large
 * ones straight into the caller's memory. consumed_ counts every byte taken from the C stream by
 * either path, so seekoff can report the read position as that count minus the bytes still unread
 * in the buffer.
 */
#include "zizizud/csrc/stdio-input-buf.h"

#include <algorithm>
#include <cstring>

namespace vornfst {

StdioInputBuf::StdioInputBuf(FILE *file, std::size_t buffer_size)
    : file_(file), buffer_(buffer_size) {
  // An empty get area makes the first read call underflow.
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

StdioInputBuf::int_type StdioInputBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  consumed_ += static_cast<std::streamoff>(n);
  setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
  // On end of stream or a read error the get area stays empty, so every later read calls fread
  // again.
  if (n == 0) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

std::streamsize StdioInputBuf::xsgetn(char_type *s, std::streamsize n) {
  std::streamsize done = 0;
  // First what is buffered, then large reads straight from the C stream.
  const std::streamsize buffered = std::min<std::streamsize>(n, egptr() - gptr());
  if (buffered > 0) {
    std::memcpy(s, gptr(), static_cast<std::size_t>(buffered));
    gbump(static_cast<int>(buffered));
    done = buffered;
  }
  while (done < n) {
    const std::streamsize want = n - done;
    // A request smaller than the buffer goes through it so that the leftover of the refill stays
    // buffered for later reads; a larger one skips the copy.
    if (want < static_cast<std::streamsize>(buffer_.size())) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      const std::streamsize take = std::min<std::streamsize>(want, egptr() - gptr());
      std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
      gbump(static_cast<int>(take));
      done += take;
    } else {
      const std::size_t got = std::fread(s + done, 1, static_cast<std::size_t>(want), file_);
      consumed_ += static_cast<std::streamoff>(got);
      done += static_cast<std::streamsize>(got);
      if (got == 0) break;
    }
  }
  return done;
}

StdioInputBuf::pos_type StdioInputBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
  // Only "where am I" (tellg) is answered; a pipe cannot seek.
  if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::in)) {
    // Example: after 65536 bytes fetched with 100 still unread, tellg gives 65436.
    return pos_type(consumed_ - (egptr() - gptr()));
  }
  return pos_type(off_type(-1));
}

StdioInputBuf::pos_type StdioInputBuf::seekpos(pos_type, std::ios_base::openmode) {
  return pos_type(off_type(-1));
}

}  // namespace vornfst
