"""Generated stateless transducer models for the tests of the transducer model, its
searches and trelvo-offline, with the language model, LODR FSTs, tokens and a BPE
vocabulary for hotwords.

The encoder reads the library's default 80-bin fbank, keeps every fourth frame and marks
the onset of each tone of TONES (the first kept frame whose mel bin nearest the tone is
above THETA): at an onset the tone's tokens score as TONE_TOKENS gives above the blank,
elsewhere every token scores -BASE against the blank's 0. 1000, 2000 and 3000 Hz give ONE, TWO and
THREE; 4000 Hz gives FOUR and, 0.1 lower, FOR (a near tie); 5000 Hz gives <unk>. The
decoder lowers the token it last saw by REPEAT; the joiner adds encoder and decoder
contributions. So a wave of tones decodes to known tokens at known frames.

For the decoder tests, encoder frames can also be written directly: the joiner's scores
are the first V entries of an encoder frame (E = V + 1) plus the decoder's.

Files:
- encoder.onnx (int64 lengths, "model_type" brantel2), encoder-int32.onnx (int32
  lengths in and out, no metadata), encoder-float-lengths.onnx (float length input),
  encoder-long-lengths.onnx (counts the input frames, not the kept ones);
- decoder.onnx (int64 tokens, vocab_size 7, context_size 2), decoder-int32.onnx,
  decoder-no-context-size.onnx, decoder-context-size-0.onnx, decoder-context-size-3.onnx
  (its input takes 2 tokens), decoder-context-size-1e8.onnx (an open token count);
- joiner.onnx, joiner-wide.onnx (declares 8 scores), joiner-dynamic-wide.onnx (gives 8
  scores, declares an open width), joiner-nan.onnx (every score NaN);
- lm.onnx: negative log-likelihood = sum of LM_COST over the tokens of a row;
- lodr.fst: a bigram with back-off arcs (label BACKOFF), arcs sorted by input label;
  lodr-cycle.fst (back-off arcs in a cycle), lodr-unsorted.fst, lodr-no-backoff.fst,
  lodr-backoff-500.fst (its first arc with output label 0 has input label 500),
  lodr-chain-64.fst and lodr-chain-65.fst (chains of 64 and 65 back-off arcs);
- tokens.txt, bpe.vocab.
"""
import numpy as np

import fstgen
import onnxgen as g
import tonebins

out = g.out_dir()

TOKENS = ["<blk>", "<unk>", "\u2581ONE", "\u2581TWO", "\u2581THREE", "\u2581FOUR", "\u2581FOR"]
V = len(TOKENS)
E = V + 1  # encoder frame width: the joiner reads its first V entries
D = V + 2  # decoder output width: the joiner reads its first V entries
TONES = [1000.0, 2000.0, 3000.0, 4000.0, 5000.0]
# (token, score above the blank at the onset) per tone.
TONE_TOKENS = [[(2, 5.0)], [(3, 5.0)], [(4, 5.0)], [(5, 5.0), (6, 4.9)], [(1, 5.0)]]
THETA = 3.0
BASE = 5.0  # every token's score against the blank away from an onset: -BASE
REPEAT = 1.0
LM_COST = [0.0, 0.5, 0.5, 0.5, 0.5, 3.0, 1.0]  # per token; FOR is what the LM expects
INT64_MAX = np.iinfo(np.int64).max

BINS = tonebins.tone_bins(TONES, 80, 16000, 20, -400, False)


def encoder(name, lengths_type="int64", metadata=None, long_lengths=False):
    gr = g.Graph()
    xs = gr.op("Slice", ["x", gr.const([0], "int64"), gr.const([INT64_MAX], "int64"),
                         gr.const([1], "int64"), gr.const([4], "int64")])
    sel = np.zeros((80, len(TONES)), np.float32)
    for k, b in enumerate(BINS):
        sel[b, k] = 1
    level = gr.op("MatMul", [xs, gr.const(sel, "float32")])
    active = gr.op("Cast", [gr.op("Greater", [level, gr.const(THETA, "float32")])], to=1)
    padded = gr.op("Pad", [active, gr.const([0, 1, 0, 0, 0, 0], "int64")])
    prev = gr.op("Slice", [padded, gr.const([0], "int64"), gr.const([-1], "int64"),
                           gr.const([1], "int64")])
    onset = gr.op("Mul", [active, gr.op("Sub", [gr.const(1.0, "float32"), prev])])
    w = np.zeros((len(TONES), E), np.float32)
    for k, pairs in enumerate(TONE_TOKENS):
        for token, score in pairs:
            w[k, token] = score + BASE
    bias = np.zeros(E, np.float32)
    bias[1:V] = -BASE
    y = gr.op("MatMul", [onset, gr.const(w, "float32")])
    gr.output("Add", [y, gr.const(bias, "float32")], "encoder_out")

    # Frames kept: ceil(x_lens / 4), in the type of the length input (a float input
    # gives int64 counts: that model is refused before it runs).
    lengths = "x_lens"
    if lengths_type != "int64":
        lengths = gr.op("Cast", [lengths], to=g.DTYPES["int64"])
    if not long_lengths:
        lengths = gr.op("Div", [gr.op("Add", [lengths, gr.const(3, "int64")]),
                                gr.const(4, "int64")])
    out_lengths_type = "int32" if lengths_type == "int32" else "int64"
    gr.output("Cast", [lengths], "encoder_out_lens", to=g.DTYPES[out_lengths_type])
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("x", "float32", ["N", "T", 80]), g.tensor("x_lens", lengths_type, ["N"])],
            [g.tensor("encoder_out", "float32", ["N", "T_out", E]),
             g.tensor("encoder_out_lens", out_lengths_type, ["N"])],
            metadata)


def decoder(name, tokens_type="int64", metadata=None, width=2):
    gr = g.Graph()
    last = gr.op("Slice", ["y", gr.const([1], "int64"), gr.const([2], "int64"),
                           gr.const([1], "int64")])
    if tokens_type == "int32":
        last = gr.op("Cast", [last], to=g.DTYPES["int64"])
    index = gr.op("Reshape", [gr.op("Add", [last, gr.const(1, "int64")]),
                              gr.const([-1], "int64")])
    table = np.zeros((V + 1, D), np.float32)  # row t + 1 for token t (-1 and the blank: 0)
    for t in range(2, V):
        table[t + 1, t] = -REPEAT
    gr.output("Gather", [gr.const(table, "float32"), index], "decoder_out", axis=0)
    gr.save("%s/%s.onnx" % (out, name), [g.tensor("y", tokens_type, ["N", width])],
            [g.tensor("decoder_out", "float32", ["N", D])], metadata)


def joiner(name, width=V, declared=V, nan=False):
    gr = g.Graph()
    we = np.eye(E, width, dtype=np.float32)
    wd = np.eye(D, width, dtype=np.float32)
    a = gr.op("MatMul", ["encoder_out", gr.const(we, "float32")])
    b = gr.op("MatMul", ["decoder_out", gr.const(wd, "float32")])
    if nan:
        gr.output("Mul", [gr.op("Add", [a, b]), gr.const(float("nan"), "float32")], "logit")
    elif declared == width:
        gr.output("Add", [a, b], "logit")
    else:
        # The width comes from the data, so that ONNX Runtime cannot infer it either.
        zero = gr.op("Mul", [gr.op("ReduceMax", ["encoder_out"], keepdims=0),
                             gr.const(0.0, "float32")])
        w = gr.op("Cast", [gr.op("Add", [zero, gr.const(float(width), "float32")])],
                  to=g.DTYPES["int64"])
        shape = gr.op("Concat", [gr.const([-1], "int64"),
                                 gr.op("Reshape", [w, gr.const([1], "int64")])], axis=0)
        gr.output("Reshape", [gr.op("Add", [a, b]), shape], "logit")
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("encoder_out", "float32", ["M", E]),
             g.tensor("decoder_out", "float32", ["M", D])],
            [g.tensor("logit", "float32", ["M", declared])])


def lm(name):
    gr = g.Graph()
    cost = gr.op("Gather", [gr.const(np.array(LM_COST, np.float32), "float32"), "x"], axis=0)
    length = gr.op("Gather", [gr.op("Shape", ["x"]), gr.const(1, "int64")], axis=0)
    positions = gr.op("Range", [gr.const(0, "int64"), length, gr.const(1, "int64")])
    lens = gr.op("Unsqueeze", ["x_lens", gr.const([1], "int64")])
    mask = gr.op("Cast", [gr.op("Less", [positions, lens])], to=1)
    gr.output("ReduceSum", [gr.op("Mul", [cost, mask]), gr.const([1], "int64")], "nll",
              keepdims=0)
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("x", "int64", ["B", "L"]), g.tensor("x_lens", "int64", ["B"])],
            [g.tensor("nll", "float32", ["B"])])


encoder("encoder", metadata={"model_type": "brantel2"})
encoder("encoder-int32", lengths_type="int32")
encoder("encoder-float-lengths", lengths_type="float32")
encoder("encoder-long-lengths", long_lengths=True)

decoder_meta = {"vocab_size": str(V), "context_size": "2"}
decoder("decoder", metadata=decoder_meta)
decoder("decoder-int32", tokens_type="int32", metadata=decoder_meta)
decoder("decoder-no-context-size", metadata={"vocab_size": str(V)})
decoder("decoder-context-size-0", metadata={"vocab_size": str(V), "context_size": "0"})
decoder("decoder-context-size-3", metadata={"vocab_size": str(V), "context_size": "3"})
decoder("decoder-context-size-1e8", metadata={"vocab_size": str(V), "context_size": "100000000"},
        width="K")

joiner("joiner")
joiner("joiner-wide", width=V + 1, declared=V + 1)
joiner("joiner-dynamic-wide", width=V + 1, declared="W")
joiner("joiner-nan", nan=True)

lm("lm")

# LODR bigram over the tokens 2..6: state 0 is the unigram (back-off) state, state t is
# "after token t"; a back-off arc (input BACKOFF, output 0) leads from each to state 0.
# The unigram costs favour FOR over FOUR as the LM does, ONE -> TWO has a bigram.
BACKOFF = 9
UNIGRAM = {2: 1.0, 3: 1.0, 4: 1.0, 5: 8.5, 6: 0.5}
bigram = [(0, t, t, t, c) for t, c in sorted(UNIGRAM.items())]
bigram += [(2, 3, 3, 3, 0.2)]
bigram += [(t, 0, BACKOFF, 0, 0.3) for t in UNIGRAM]
bigram += [(s,) for s in range(7)]
fstgen.compile_fst(out + "/lodr.fst", bigram)
fstgen.arcsort(out + "/lodr.fst")

# States 1 and 2 back off to each other; token 3 is read only at state 0.
fstgen.compile_fst(out + "/lodr-cycle.fst",
                   [(0, 3, 3, 3, 1.0), (0, 1, 2, 2, 1.0), (1, 2, BACKOFF, 0, 0.1),
                    (2, 1, BACKOFF, 0, 0.1), (0,), (1,), (2,), (3,)])
fstgen.arcsort(out + "/lodr-cycle.fst")
fstgen.compile_fst(out + "/lodr-unsorted.fst", [(0, 1, 5, 5, 1.0), (0, 1, 2, 2, 1.0), (1,)])
fstgen.compile_fst(out + "/lodr-no-backoff.fst", [(0, 1, 2, 2, 1.0), (1,)])
fstgen.compile_fst(out + "/lodr-backoff-500.fst",
                   [(0, 1, 2, 2, 1.0), (1, 0, 500, 0, 0.5), (1, 2, 600, 0, 0.5), (0,), (2,)])
fstgen.arcsort(out + "/lodr-backoff-500.fst")


# A chain of `arcs` back-off arcs from state 0; each state of it reads token 2 into a state
# of its own, the deeper ones at a higher cost. With 64 arcs reading 2 at state 0 reaches
# 65 states; 65 arcs are more than a back-off n-gram model of any supported order has.
def backoff_chain(name, arcs):
    lines = [(i, i + 1, BACKOFF, 0, 0.1) for i in range(arcs)]
    lines += [(i, arcs + 1 + i, 2, 2, 1.0 + i) for i in range(arcs + 1)]
    lines += [(s,) for s in range(2 * arcs + 2)]
    fstgen.compile_fst("%s/%s" % (out, name), lines)
    fstgen.arcsort("%s/%s" % (out, name))


backoff_chain("lodr-chain-64.fst", 64)
backoff_chain("lodr-chain-65.fst", 65)

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    for i, t in enumerate(TOKENS):
        f.write("%s %d\n" % (t, i))

# Hotword words are split by this vocabulary: FOR and FOUR are single pieces.
with open(out + "/bpe.vocab", "w", encoding="utf-8") as f:
    for piece, score in [("<unk>", 0), ("\u2581", -2), ("\u2581FOR", -1), ("\u2581FOUR", -1),
                         ("\u2581ONE", -1), ("F", -3), ("O", -3), ("R", -3), ("U", -3)]:
        f.write("%s %g\n" % (piece, score))
