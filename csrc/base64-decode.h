// Base64 decoding of token-table symbols that are stored in Base64 (the token table
// decodes every symbol of such models).
#ifndef TRELVO_CSRC_BASE64_DECODE_H_
#define TRELVO_CSRC_BASE64_DECODE_H_

#include <string>

namespace trelvo {

// The 6-bit value of one character of the standard Base64 alphabet; any other byte is
// fatal ("Unknown character %d, %c\n").
int Ord(char c);

// Decodes groups of four characters. A group starting with '=' makes the whole result a
// single blank. An empty text or a character outside the alphabet is fatal.
std::string Base64Decode(const std::string &text);

}  // namespace trelvo

#endif  // TRELVO_CSRC_BASE64_DECODE_H_
