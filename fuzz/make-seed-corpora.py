"""Writes the seed corpora of the fuzz targets (fuzz/corpus/TARGET/) from small valid and
nearly valid inputs. Run by hand with Debian's /usr/bin/python3 when a target's input
changes; the corpora are kept in the repository. FST seeds need libfst-tools."""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import fstgen  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def wave(fmt_tag, channels, rate, bits, data, extra=b"", fmt_size=16):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    if fmt_size == 18:
        fmt += struct.pack("<H", 0)
    body = b"WAVE" + extra + b"fmt " + struct.pack("<I", fmt_size) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def waves():
    pcm16 = struct.pack("<4h", -32768, 0, 16384, 1)
    write("wave-reader", "pcm16-mono", wave(1, 1, 16000, 16, pcm16))
    write("wave-reader", "pcm8-stereo", wave(1, 2, 8000, 8, bytes([0, 128, 255, 7, 9])))
    write("wave-reader", "float32", wave(3, 1, 48000, 32, struct.pack("<2f", 0.5, -0.25)))
    write("wave-reader", "junk-and-list",
          wave(1, 1, 16000, 16, pcm16, extra=b"JUNK" + struct.pack("<I", 4) + b"abcd"))
    write("wave-reader", "fmt18", wave(1, 1, 16000, 16, pcm16, fmt_size=18))
    write("wave-reader", "truncated", wave(1, 1, 16000, 16, pcm16)[:-3])
    # Samples read in several pieces, and a partial frame at the end.
    long_stereo = struct.pack("<10000h", *[(i * 37) % 65536 - 32768 for i in range(10000)])
    write("wave-reader", "pcm16-stereo-long", wave(1, 2, 16000, 16, long_stereo + b"\x01\x02"))


def texts():
    write("tokens", "plain", "<blk> 0\n\xe2\x96\x81HE 1\nLLO 2\n5\na 6\n")
    write("tokens", "bytes", "".join(f"<0x{b:02X}> {b + 3}\n" for b in range(256)))
    write("tokens", "bbpe", "\xc4\xa0 0\n\xc6\x81 1\n\xe2\x96\x81\xc4\xa1 2\n")
    write("tokens", "errors", "abc\n\nx 1 2\n")
    write("config-file", "valid",
          "# comment\n\n  --num-threads=2   # two\n--debug\n--tokens=a=b\n--ctc.graph=g.fst\n")
    write("config-file", "bad-line", "--hotwords-score=1.5\nnum-threads=2\n")
    write("config-file", "unknown-option", "--unknown=1\n")
    write("provider-config", "session-keys",
          "\x00GraphOptimizationLevel = 1 \nLogSeverityLevel=3\nEnableMemPattern=0\n"
          "EnableCpuMemArena=0\nSessionConfig.session.intra_op.allow_spinning=0\nDEBUG=1\nfoo\n")
    write("provider-config", "cuda-device", "\x01device_id=1x\ncudnn_conv_algo_search=DEFAULT\n")
    write("provider-config", "level-out-of-range", "\x02GraphOptimizationLevel=1000\n")
    write("hotwords", "cjkchar", "\x00\xe4\xbd\xa0\xe5\xa5\xbd :2.5\nHELLO\n")
    write("hotwords", "bpe", "\x01HELLO WORLD :3\n\xe2\x96\x81HE LLO\n")
    write("hotwords", "cjkchar-bpe", "\x02\xe4\xbd\xa0HELLO :1\n")
    write("hotwords", "bbpe", "\x03\xe4\xbd\xa0\xe5\xa5\xbd\n")
    write("hotwords", "score-first", "\x01:2 HELLO\n")
    # One phrase of 60,000 tokens (a chain of graph states as deep), and a file of 100 KB
    # whose one phrase repeats two pieces (each state's fail chain runs half its depth).
    write("hotwords", "long-phrase", "\x00" + "\u4f60" * 60000 + "\n")
    write("hotwords", "huge-file", "\x01" + "\u2581HE LLO " * 10000 + "\n")
    write("bpe-vocab", "vocab",
          "<unk> 0\n\xe2\x96\x81HE -1\nLLO -2\n\xe2\x96\x81HELLO -2.5\n"
          + "".join(f"<0x{b:02X}> -10\n" for b in range(256)))
    write("bpe-vocab", "bad-line", "\xe2\x96\x81HE -1\nLLO\n")
    write("homophone-lexicon", "lexicon",
          "\xe4\xbd\xa0\xe5\xa5\xbd ni3 hao3\n\xe4\xb8\x96 shi4\n\xe4\xbd\xa0 ni\nHELLO he5 lo\n"
          "\xe4\xbd\xa0 ni2\nempty\n")


def funasr_nano_tokenizers():
    """Tokenizer folders (vocab.json, merges.txt, tokenizer.json) and a text, joined by NUL
    bytes: a small valid folder with the chat markers, one without added tokens, and one
    long word whose bytes merge pair by pair into characters."""
    space, c3, a9 = "\u0120", "\u00c3", "\u00a9"
    vocab = ('{"a": 0, "b": 1, "aa": 2, "%s": 3, "%sa": 4, "%s": 5, "%s": 6, "%s%s": 7}'
             % (space, space, c3, a9, c3, a9))
    merges = "#version: 0.2\na a\n%s a\n%s %s\n" % (space, c3, a9)
    added = ('{"added_tokens": [{"id": 8, "content": "<|im_start|>", "special": true}, '
             '{"id": 9, "content": "<|im_end|>", "single_word": false}]}')
    text = "<|im_start|>aaa a\u00e9b<|im_end|>\n"
    write("funasr-nano-tokenizer", "chat",
          "\0".join([vocab, merges, added, text]).encode("utf-8"))
    write("funasr-nano-tokenizer", "no-added-tokens",
          "\0".join([vocab, merges, '{"version": "1.0"}', text]).encode("utf-8"))
    write("funasr-nano-tokenizer", "long-word",
          "\0".join([vocab, merges, added, "\u00e9" * 10000]).encode("utf-8"))


def onnx_models():
    from onnx import TensorProto, TypeProto, helper
    graph = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "g",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, [2])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, [2])])
    model = helper.make_model(graph)
    helper.set_model_props(model, {"model_type": "brantel2", "vocab_size": "500"})
    data = model.SerializeToString()
    write("onnx-metadata", "model", data)
    write("onnx-metadata", "cut", data[:len(data) - 7])
    write("onnx-metadata", "group", b"\x1b" + data)

    # Declared shapes: a dimension of 2^31 on an input, and every kind of type that wraps
    # a shape (sequence, optional, map, sparse tensor) on the outputs, after a matched group.
    def typed(name, elem):
        return helper.make_value_info(name, elem)

    def map_of(value):
        t = TypeProto()
        t.map_type.key_type = TensorProto.INT64
        t.map_type.value_type.CopyFrom(value)
        return t
    tensor = helper.make_tensor_type_proto(TensorProto.FLOAT, [1, 2**31, "T"])
    wrapped = [helper.make_sequence_type_proto(tensor),
               helper.make_optional_type_proto(tensor),
               map_of(tensor),
               helper.make_sparse_tensor_type_proto(TensorProto.FLOAT, [3, 2**40])]
    shapes = helper.make_model(helper.make_graph(
        [helper.make_node("Identity", ["x"], ["y"])], "g",
        [helper.make_tensor_value_info("past_key_0", TensorProto.FLOAT, [1, 2**31, 2, 4])],
        [typed("out%d" % i, t) for i, t in enumerate(wrapped)]))
    shapes = shapes.SerializeToString()
    write("onnx-metadata", "oversized-input", shapes)
    write("onnx-metadata", "oversized-after-group", b"\x1b\x08\x01\x1c" + shapes)
    largest = helper.make_tensor_type_proto(TensorProto.FLOAT, [2**31 - 1, "N"])
    fits = helper.make_model(helper.make_graph(
        [helper.make_node("Identity", ["x"], ["y"])], "g",
        [typed("x", helper.make_sequence_type_proto(largest)), typed("m", map_of(largest))],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [2**31 - 1, "N"])]))
    write("onnx-metadata", "fits", fits.SerializeToString())
    # Nested deeper than ONNX Runtime reads.
    deep = tensor
    for _ in range(70):
        deep = helper.make_sequence_type_proto(deep)
    write("onnx-metadata", "deep", helper.make_model(helper.make_graph(
        [], "g", [typed("x", deep)], [])).SerializeToString())


def fsts():
    with tempfile.TemporaryDirectory() as tmp:
        def compiled(lines, arcsort=False, **kwargs):
            path = os.path.join(tmp, "x.fst")
            fstgen.compile_fst(path, lines, **kwargs)
            if arcsort:
                fstgen.arcsort(path)
            with open(path, "rb") as f:
                return f.read()

        copy_ab = [(0, 1, 97, 97, 0.5), (1, 1, 98, 98, 0.25), (1, 0.125)]
        vector = compiled(copy_ab)
        const = compiled(copy_ab, fst_type="const")
        graph = compiled(fstgen.ctc_topology(3))
        for form, name in enumerate(["file", "offset", "stdin", "pipe"]):
            write("fst", f"{name}-vector", bytes([form, 5]) + vector)
            write("fst", f"{name}-const", bytes([form, 7]) + const)
        write("fst", "graph", bytes([5, 0]) + graph)
        # LODR: a bigram with back-off arcs (label 9), and back-off chains of 64 arcs (the
        # most served; reading token 2 at state 0 reaches 65 states) and of 65 arcs.
        bigram = [(0, 1, 2, 2, 1.0), (0, 2, 3, 3, 1.0), (1, 0, 9, 0, 0.3), (2, 0, 9, 0, 0.3),
                  (1, 2, 3, 3, 0.2), (0,), (1,), (2,)]
        write("fst", "lodr-bigram", bytes([6, 0]) + compiled(bigram, arcsort=True))
        for arcs in (64, 65):
            chain = [(i, i + 1, 9, 0, 0.1) for i in range(arcs)]
            chain += [(i, arcs + 1 + i, 2, 2, 1.0 + i) for i in range(arcs + 1)]
            chain += [(s,) for s in range(2 * arcs + 2)]
            write("fst", f"lodr-chain-{arcs}", bytes([6, 0]) + compiled(chain, arcsort=True))
        paths = []
        for i, data in enumerate([vector, const]):
            paths.append(os.path.join(tmp, f"{i}.fst"))
            with open(paths[-1], "wb") as f:
                f.write(data)
        for far_type in ["sttable", "stlist"]:
            far = os.path.join(tmp, f"{far_type}.far")
            subprocess.run(["farcreate", f"--far_type={far_type}", *paths, far], check=True)
            with open(far, "rb") as f:
                write("fst", f"far-{far_type}", bytes([4, 0]) + f.read())


if __name__ == "__main__":
    waves()
    texts()
    funasr_nano_tokenizers()
    onnx_models()
    fsts()
