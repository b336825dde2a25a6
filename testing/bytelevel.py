"""The byte-level alphabet of byte-level BPE vocabularies, for generated tokenizer folders:
the printable bytes 33-126, 161-172 and 174-255 stand for themselves, the other 68 bytes
for U+0100 onwards in ascending order. Run with Debian's /usr/bin/python3."""


def byte_chars():
    """Byte -> its one-character string."""
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    chars, n = {}, 0
    for b in range(256):
        if b in printable:
            chars[b] = chr(b)
        else:
            chars[b] = chr(0x100 + n)
            n += 1
    return chars


BYTES = byte_chars()


def spelled(text):
    """The UTF-8 bytes of `text` in the byte-level alphabet."""
    return "".join(BYTES[b] for b in text.encode("utf-8"))
