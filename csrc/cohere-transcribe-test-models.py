"""Generated Cohere Transcribe encoder and decoder for the tests of the model, its greedy
search, its recognizer and trelvo-offline. They have the tensors, shapes and metadata of
a real export (two encoder outputs [layers, batch, n, hidden]; a decoder with a key and a
value cache [layers, 1, heads, max_seq_len, head_dim] and an int64 scalar offset) and
compute their outputs by fixed rules, so that a wave of tones decodes to known tokens:

- encoder: a frame holds tone k (1..3) when the 128-bin librosa mel feature nearest
  TONES[k-1] is the largest of the three and above THETA (features are normalised per
  feature); slot j of its output (n = SLOTS) is the one-hot tone of the (j+1)-th run of
  frames of one tone (row 0 when there is none); output 1 is twice output 0;
- decoder: writes each input token id into the key cache and its negation into the value
  cache at the positions offset, offset + 1, ...; reads the language token (position 3)
  from the key cache and the punctuation and normalisation tokens (positions 5 and 6)
  from the value cache; the row at position q predicts the word of slot q - 8 (taken from
  output 1 minus output 0 of the encoder) in the words of the language (en, de, fr; the
  other languages as en) or as digits with <|itn|>; after the last word a "." with
  <|pnc|> when the token fed back is a word, then <|endoftext|>.

Variants change one thing: the encoder's model_type, the rank or sizes of the declared
outputs, a network that fails on some inputs, or a decoder whose logits are NaN.
"""
import numpy as np

import nanvariant
import onnxgen as g
import tonegraph

out = g.out_dir()

TONES = [1000.0, 2000.0, 3000.0]
THETA = 0.5
MIN_RUN = 5  # frames
NUM_BINS = 128
NUM_LAYERS, NUM_HEADS, HIDDEN, MAX_SEQ_LEN = 2, 2, 8, 32
HEAD_DIM = HIDDEN // NUM_HEADS
SLOTS = 16
VOCAB = 40  # the decoder's scores; tokens.txt holds ids 0..36
PROMPT_LEN = 9

LANGUAGES = ["ar", "de", "el", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "vi", "zh"]
SPECIALS = ["<|endoftext|>", "<|startofcontext|>", "<|startoftranscript|>",
            "<|emo:undefined|>", "<|pnc|>", "<|nopnc|>", "<|itn|>", "<|noitn|>",
            "<|notimestamp|>", "<|nodiarize|>"]
WORDS = ["one", "two", "three", "eins", "zwei", "drei", "un", "deux", "trois", "1", "2", "3"]
SYMBOLS = (SPECIALS + ["<|%s|>" % x for x in LANGUAGES] + ["."] +
           ["\u2581" + w for w in WORDS])
ID = {s: i for i, s in enumerate(SYMBOLS)}
WORD_BASE = ID["\u2581one"]
# Word blocks of 3: en, de, fr, digits.
BLOCK = {"de": 1, "fr": 2}
DIGITS_BLOCK = 3

MODEL_TYPE = "cohere-transcribe-03-2026"


def write_tokens(name, skip=()):
    with open("%s/%s" % (out, name), "w", encoding="utf-8") as f:
        for i, s in enumerate(SYMBOLS):
            if s not in skip:
                f.write("%s %d\n" % (s, i))


def encoder(name, *, model_type=MODEL_TYPE, rank=4, fixed=True, fail_on_odd=False):
    gr = g.Graph()
    x = "features"
    if fail_on_odd:
        # A reshape that only an even number of frames allows.
        x = gr.op("Reshape", [gr.op("Reshape", [x, gr.const([0, NUM_BINS, -1, 2], "int64")]),
                              gr.const([0, NUM_BINS, -1], "int64")])
    slots = tonegraph.tone_slots(gr, x, TONES, NUM_BINS, SLOTS, THETA, MIN_RUN)
    onehot = gr.op("Cast", [gr.op("Equal", [gr.op("Unsqueeze", [slots, gr.const([2], "int64")]),
                                            gr.const([0.0, 1.0, 2.0, 3.0], "float32")])], to=1)
    hidden = gr.op("Pad", [onehot, gr.const([0, 0, 0, 0, 0, HIDDEN - 4], "int64")])
    expand = gr.const([NUM_LAYERS, 1, 1, 1], "int64")
    if not fixed:
        # A size known only when the network runs (batch size x NUM_LAYERS).
        batch = gr.op("Slice", [gr.op("Shape", [x]), gr.const([0], "int64"),
                                gr.const([1], "int64")])
        expand = gr.op("Mul", [gr.op("Concat", [batch, gr.const([1, 1, 1], "int64")], axis=0),
                               expand])
    layers = gr.op("Expand", [gr.op("Unsqueeze", [hidden, gr.const([0], "int64")]), expand])
    doubled = gr.op("Mul", [layers, gr.const(2.0, "float32")])
    if rank == 4:
        gr.output("Identity", [layers], "cross_k")
        shape = [NUM_LAYERS if fixed else "layers", "N", "n", HIDDEN]
    else:
        gr.output("ReduceSum", [layers, gr.const([1], "int64")], "cross_k", keepdims=0)
        shape = [NUM_LAYERS, "n", HIDDEN]
    gr.output("Identity", [doubled], "cross_v")
    metadata = {"vocab_size": VOCAB, "num_mel_bins": NUM_BINS}
    if model_type is not None:
        metadata["model_type"] = model_type
    gr.save("%s/%s.onnx" % (out, name), [g.tensor("features", "float32", ["N", NUM_BINS, "T"])],
            [g.tensor("cross_k", "float32", shape),
             g.tensor("cross_v", "float32", [NUM_LAYERS, "N", "n", HIDDEN])],
            metadata)


def write_cache(gr, cache, positions, values, num_layers):
    """`cache` with values[l] at position positions[l] (an out-of-range position fails, as
    in a real export); returns (the cache positions first, the cache)."""
    by_pos = gr.op("Transpose", [cache], perm=[3, 0, 1, 2, 4])
    updates = gr.op("Expand", [gr.op("Reshape", [values, gr.const([-1, 1, 1, 1, 1], "int64")]),
                               gr.const([1, num_layers, 1, NUM_HEADS, HEAD_DIM], "int64")])
    written = gr.op("ScatterND", [by_pos, gr.op("Unsqueeze", [positions, gr.const([1], "int64")]),
                                  updates])
    return written, gr.op("Transpose", [written], perm=[1, 2, 3, 0, 4])


def read_cache(gr, by_pos, position):
    """The value stored at `position` of a positions-first cache, as a float scalar."""
    at = gr.op("Gather", [by_pos, gr.const(position, "int64")], axis=0)
    return gr.op("ReduceMean", [at], keepdims=0)


def is_token(gr, x, symbol):
    return gr.op("Equal", [x, gr.const(float(ID[symbol]), "float32")])


def decoder(name, *, num_layers=NUM_LAYERS, max_seq_len=MAX_SEQ_LEN, rank=5, fixed=True):
    gr = g.Graph()
    length = gr.op("Squeeze", [gr.op("Slice", [gr.op("Shape", ["tokens"]), gr.const([1], "int64"),
                                               gr.const([2], "int64")]),
                               gr.const([0], "int64")])
    positions = gr.op("Range", ["offset", gr.op("Add", ["offset", length]),
                                gr.const(1, "int64")])  # [L]
    tokens = gr.op("Cast", [gr.op("Squeeze", ["tokens", gr.const([0], "int64")])], to=1)
    k_by_pos, new_k = write_cache(gr, "self_k", positions, tokens, num_layers)
    v_by_pos, new_v = write_cache(gr, "self_v", positions, gr.op("Neg", [tokens]), num_layers)

    language = read_cache(gr, k_by_pos, 3)
    pnc = gr.op("Neg", [read_cache(gr, v_by_pos, 5)])
    itn = gr.op("Neg", [read_cache(gr, v_by_pos, 6)])
    group = gr.const(0.0, "float32")
    for code, block in BLOCK.items():
        hit = gr.op("Cast", [is_token(gr, language, "<|%s|>" % code)], to=1)
        group = gr.op("Add", [group, gr.op("Mul", [hit, gr.const(float(block), "float32")])])
    block = gr.op("Where", [is_token(gr, itn, "<|itn|>"),
                            gr.const(float(DIGITS_BLOCK), "float32"), group])

    # The tone of slot q - 8 for the row at position q; no tone outside the slots.
    table = gr.op("Slice", [gr.op("Sub", ["cross_v", "cross_k"]), gr.const([0, 0, 0], "int64"),
                            gr.const([1, 1, 4], "int64"), gr.const([0, 1, 3], "int64")])
    table = gr.op("Reshape", [table, gr.const([-1, 4], "int64")])  # [n, 4]
    num_slots = gr.op("Squeeze", [gr.op("Slice", [gr.op("Shape", [table]), gr.const([0], "int64"),
                                                  gr.const([1], "int64")]),
                                  gr.const([0], "int64")])
    table = gr.op("Concat", [table, gr.const([[1.0, 0.0, 0.0, 0.0]], "float32")], axis=0)
    slot = gr.op("Sub", [positions, gr.const(PROMPT_LEN - 1, "int64")])
    outside = gr.op("Or", [gr.op("Less", [slot, gr.const(0, "int64")]),
                           gr.op("Not", [gr.op("Less", [slot, num_slots])])])
    slot = gr.op("Where", [outside, num_slots, slot])
    tone = gr.op("Cast", [gr.op("ArgMax", [gr.op("Gather", [table, slot], axis=0)], axis=1,
                                keepdims=0)], to=1)  # [L]

    word = gr.op("Add", [gr.op("Add", [tone, gr.const(float(WORD_BASE - 1), "float32")]),
                         gr.op("Mul", [block, gr.const(3.0, "float32")])])
    fed_word = gr.op("And", [
        gr.op("Not", [gr.op("Less", [tokens, gr.const(float(WORD_BASE), "float32")])]),
        gr.op("Less", [tokens, gr.const(float(WORD_BASE + len(WORDS)), "float32")])])
    period = gr.op("And", [is_token(gr, pnc, "<|pnc|>"), fed_word])
    end = gr.op("Where", [period, gr.const(float(ID["."]), "float32"),
                          gr.const(float(ID["<|endoftext|>"]), "float32")])
    target = gr.op("Where", [gr.op("Greater", [tone, gr.const(0.0, "float32")]), word, end])
    scores = gr.op("Cast", [gr.op("Equal", [
        gr.op("Unsqueeze", [target, gr.const([1], "int64")]),
        gr.const(np.arange(VOCAB, dtype=np.float32).reshape(1, VOCAB), "float32")])], to=1)
    gr.output("Unsqueeze", [scores, gr.const([0], "int64")], "logits")

    cache_shape = [num_layers, 1, NUM_HEADS, max_seq_len, HEAD_DIM]
    if not fixed:
        cache_shape = [num_layers, 1, "heads", "max_seq_len", HEAD_DIM]
    declared = cache_shape
    if rank == 5:
        gr.output("Identity", [new_k], "new_self_k")
    else:
        gr.output("Squeeze", [new_k, gr.const([1], "int64")], "new_self_k")
        declared = [num_layers, NUM_HEADS, max_seq_len, HEAD_DIM]
    gr.output("Identity", [new_v], "new_self_v")
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("tokens", "int64", [1, "L"]),
             g.tensor("self_k", "float32", cache_shape),
             g.tensor("self_v", "float32", cache_shape),
             g.tensor("cross_k", "float32", [num_layers, "N", "n", HIDDEN]),
             g.tensor("cross_v", "float32", [num_layers, "N", "n", HIDDEN]),
             g.tensor("offset", "int64", [])],
            [g.tensor("logits", "float32", [1, "L", VOCAB]),
             g.tensor("new_self_k", "float32", declared),
             g.tensor("new_self_v", "float32", cache_shape)])


write_tokens("tokens.txt")
write_tokens("tokens-no-eos.txt", skip=["<|endoftext|>"])
write_tokens("tokens-no-nopnc.txt", skip=["<|nopnc|>"])
write_tokens("tokens-no-de.txt", skip=["<|de|>"])
write_tokens("tokens-no-two.txt", skip=["\u2581two"])

encoder("encoder")
encoder("encoder-type-inside", model_type="x" + MODEL_TYPE + "-int8")
encoder("encoder-type-underscore", model_type="cohere_transcribe-03-2026")
encoder("encoder-type-capitals", model_type="Cohere-Transcribe-03-2026")
encoder("encoder-no-type", model_type=None)
encoder("encoder-3d", rank=3)
encoder("encoder-dynamic", fixed=False)
encoder("encoder-fails-on-odd-frames", fail_on_odd=True)

decoder("decoder")
decoder("decoder-4d", rank=4)
decoder("decoder-3-layers", num_layers=3)
decoder("decoder-dynamic", fixed=False)
nanvariant.save(out + "/decoder.onnx", out + "/decoder-nan.onnx")
