"""Generated Canary encoder and decoder for the tests of the model, its recognizer and
trelvo-offline. They have the tensors and metadata of a real export (an encoder of three
outputs whose frame axis follows the input; a decoder that takes (token, position) and
one state per layer and returns the scores and the grown states) and compute their
outputs by fixed rules, so that a wave of tones decodes to known tokens:

- encoder: output 0 holds the first ENC_DIM features of every 4th frame ([1, ceil(T/4),
  ENC_DIM]: 4-fold subsampling); output 1 the subsampled length; output 2 [1, SLOTS, 4]
  the one-hot tone (1000, 2000, 3000 Hz: 1, 2, 3; 0 for none) of the (j+1)-th run of
  frames of one tone (see tonegraph). It reads the first frame, so an input without
  frames fails, as the subsampling of a real export does;
- decoder: appends the row (token, position, 0, ...) to each state (scaled by the layer
  number + 1) and reads the source, target and punctuation tokens back from the rows of
  positions 3, 4 and 5 of the first state. The token fed at position q predicts the word
  of the tone of slot q - 8 in the output language: the target language when the model
  translates the pair (the same language, or English on either side), else the source
  language. With no tone left it predicts "." when <|pnc|> is on and the fed token is a
  word, else <|endoftext|>. Scores are 2 at the prediction and 1 at "\u2581hmm" (so that
  "hmm" is the best token after <|endoftext|>). A position of MAX_POSITIONS or more
  fails, as the position table of a real export does.

Variants change one thing: the encoder's metadata (also values out of range or unlike
the network) or outputs, a decoder that never ends (it says "hmm" where it would end)
with a short position table, scores of fewer values than vocab_size, of another element
type or NaN, or the number of layers.
"""
import numpy as np

import nanvariant
import onnxgen as g
import tonegraph

out = g.out_dir()

TONES = [1000.0, 2000.0, 3000.0]
NUM_BINS = 128
SUBSAMPLING = 4
SLOTS = 16
ENC_DIM = 8
NUM_LAYERS, HIDDEN = 2, 4
PROMPT_LEN = 9
MAX_POSITIONS = 1024

SPECIALS = ["<unk>", "<|endoftext|>", "<|startofcontext|>", "<|startoftranscript|>",
            "<|emo:undefined|>", "<|pnc|>", "<|nopnc|>", "<|itn|>", "<|noitn|>",
            "<|notimestamp|>", "<|nodiarize|>"]
LANGUAGES = ["en", "de", "es", "fr"]  # word blocks in this order
WORDS = ["one", "two", "three", "eins", "zwei", "drei", "uno", "dos", "tres",
         "un", "deux", "trois"]
SYMBOLS = (SPECIALS + ["<|%s|>" % x for x in LANGUAGES] + [".", "\u2581hmm"] +
           ["\u2581" + w for w in WORDS])
ID = {s: i for i, s in enumerate(SYMBOLS)}
VOCAB = len(SYMBOLS)
WORD_BASE = ID["\u2581one"]

METADATA = {"model_type": "EncDecMultiTaskModel", "vocab_size": VOCAB,
            "normalize_type": "per_feature", "subsampling_factor": SUBSAMPLING,
            "feat_dim": NUM_BINS, "num_decoder_layers": NUM_LAYERS,
            "decoder_hidden_size": HIDDEN}


def write_tokens(name, rename=None, extra=()):
    """tokens.txt with the symbols (or ids) of `rename` replaced and `extra` lines added."""
    rename = rename or {}
    with open("%s/%s" % (out, name), "w", encoding="utf-8") as f:
        for i, s in enumerate(SYMBOLS):
            symbol, idx = rename.get(s, (s, i))
            f.write("%s %d\n" % (symbol, idx))
        for line in extra:
            f.write(line + "\n")


def encoder(name, metadata=None, drop=(), num_outputs=3):
    gr = g.Graph()
    first = gr.op("Gather", ["features", gr.const(0, "int64")], axis=1)  # [N, C]
    x = gr.op("Add", ["features", gr.op("Mul", [gr.op("Unsqueeze", [first, gr.const([1], "int64")]),
                                                gr.const(0.0, "float32")])])
    gr.output("Slice", [x, gr.const([0, 0], "int64"), gr.const([2 ** 62, ENC_DIM], "int64"),
                        gr.const([1, 2], "int64"), gr.const([SUBSAMPLING, 1], "int64")],
              "encoder_out")
    gr.output("Div", [gr.op("Add", ["features_length", gr.const(SUBSAMPLING - 1, "int64")]),
                      gr.const(SUBSAMPLING, "int64")], "encoded_lengths")
    outputs = [g.tensor("encoder_out", "float32", ["N", "frames", ENC_DIM]),
               g.tensor("encoded_lengths", "int64", ["N"])]
    if num_outputs == 3:
        slots = tonegraph.tone_slots(gr, gr.op("Transpose", [x], perm=[0, 2, 1]), TONES,
                                     NUM_BINS, SLOTS)
        gr.output("Cast", [gr.op("Equal", [gr.op("Unsqueeze", [slots, gr.const([2], "int64")]),
                                           gr.const([0.0, 1.0, 2.0, 3.0], "float32")])],
                  "encoder_slots", to=1)
        outputs.append(g.tensor("encoder_slots", "float32", ["N", SLOTS, 4]))
    meta = dict(METADATA)
    meta.update(metadata or {})
    for key in drop:
        del meta[key]
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("features", "float32", ["N", "T", NUM_BINS]),
             g.tensor("features_length", "int64", ["N"])],
            outputs, meta)


def scalar(gr, x, i):
    """Element i of the 1-D tensor x, as a scalar."""
    return gr.op("Gather", [x, gr.const(i, "int64")], axis=0)


def is_token(gr, x, symbol):
    return gr.op("Equal", [x, gr.const(float(ID[symbol]), "float32")])


def output_block(gr, src, tgt):
    """The word block of the output language for the source and target tokens."""
    en = gr.const(float(ID["<|en|>"]), "float32")
    translated = gr.op("Or", [gr.op("Equal", [src, tgt]),
                              gr.op("Or", [gr.op("Equal", [src, en]), gr.op("Equal", [tgt, en])])])
    lang = gr.op("Where", [translated, tgt, src])
    block = gr.const(0.0, "float32")
    for k, code in enumerate(LANGUAGES):
        hit = gr.op("Cast", [is_token(gr, lang, "<|%s|>" % code)], to=1)
        block = gr.op("Add", [block, gr.op("Mul", [hit, gr.const(float(k), "float32")])])
    return block


def decoder(name, *, num_layers=NUM_LAYERS, hidden=HIDDEN, never_ends=False,
            max_positions=MAX_POSITIONS, num_scores=VOCAB, scores_type="float32"):
    gr = g.Graph()
    ids = gr.op("Reshape", [gr.op("Cast", ["tokens"], to=1), gr.const([2], "int64")])
    token, pos = scalar(gr, ids, 0), scalar(gr, ids, 1)
    position = gr.op("Cast", [pos], to=7)
    # Fails for positions past the table.
    in_table = gr.op("Gather", [gr.const(np.zeros(max_positions, np.float32), "float32"), position])

    unit = np.zeros((1, 1, hidden), np.float32)
    unit[0, 0, 0] = 1
    row = gr.op("Mul", [token, gr.const(unit, "float32")])
    if hidden > 1:
        unit_pos = np.zeros((1, 1, hidden), np.float32)
        unit_pos[0, 0, 1] = 1
        row = gr.op("Add", [row, gr.op("Mul", [pos, gr.const(unit_pos, "float32")])])
    states = ["state_%d" % i for i in range(num_layers)]
    for i, state in enumerate(states):
        scaled = gr.op("Mul", [row, gr.const(float(i + 1), "float32")])
        gr.output("Concat", [state, scaled], "next_state_%d" % i, axis=1)

    if num_layers > 0:
        fed = gr.op("Reshape", [gr.op("Slice", ["next_state_0", gr.const([0], "int64"),
                                                 gr.const([1], "int64"), gr.const([2], "int64")]),
                                gr.const([-1], "int64")])
        fed = gr.op("Pad", [fed, gr.const([0, PROMPT_LEN], "int64")])
        src, tgt, pnc = scalar(gr, fed, 3), scalar(gr, fed, 4), scalar(gr, fed, 5)
        block = output_block(gr, src, tgt)
        pnc_on = is_token(gr, pnc, "<|pnc|>")
    else:
        block = gr.const(0.0, "float32")
        pnc_on = gr.const(False, "bool")

    # The tone of slot position - 8; no tone outside the slots.
    table = gr.op("Concat", [gr.op("Reshape", ["encoder_slots", gr.const([SLOTS, 4], "int64")]),
                             gr.const([[1.0, 0.0, 0.0, 0.0]], "float32")], axis=0)
    slot = gr.op("Sub", [position, gr.const(PROMPT_LEN - 1, "int64")])
    outside = gr.op("Or", [gr.op("Less", [slot, gr.const(0, "int64")]),
                           gr.op("Not", [gr.op("Less", [slot, gr.const(SLOTS, "int64")])])])
    slot = gr.op("Where", [outside, gr.const(SLOTS, "int64"), slot])
    tone = gr.op("Cast", [gr.op("ArgMax", [gr.op("Gather", [table, slot], axis=0)], axis=0,
                                keepdims=0)], to=1)

    word = gr.op("Add", [gr.op("Add", [tone, gr.const(float(WORD_BASE - 1), "float32")]),
                         gr.op("Mul", [block, gr.const(3.0, "float32")])])
    fed_word = gr.op("And", [
        gr.op("Not", [gr.op("Less", [token, gr.const(float(WORD_BASE), "float32")])]),
        gr.op("Less", [token, gr.const(float(WORD_BASE + len(WORDS)), "float32")])])
    stop = ID["\u2581hmm"] if never_ends else ID["<|endoftext|>"]
    end = gr.op("Where", [gr.op("And", [pnc_on, fed_word]), gr.const(float(ID["."]), "float32"),
                          gr.const(float(stop), "float32")])
    target = gr.op("Where", [gr.op("Greater", [tone, gr.const(0.0, "float32")]), word, end])

    prior = np.zeros(num_scores, np.float32)
    if ID["\u2581hmm"] < num_scores:
        prior[ID["\u2581hmm"]] = 1
    onehot = gr.op("Cast", [gr.op("Equal", [target, gr.const(np.arange(num_scores, dtype=np.float32),
                                                             "float32")])], to=1)
    scores = gr.op("Add", [gr.op("Mul", [onehot, gr.const(2.0, "float32")]),
                           gr.const(prior, "float32")])
    # Encoder output 0 and the position table take part without changing the scores.
    unused = gr.op("Mul", [gr.op("ReduceSum", ["encoder_out"], keepdims=0),
                           gr.const(0.0, "float32")])
    scores = gr.op("Add", [scores, gr.op("Add", [unused, in_table])])
    scores = gr.op("Reshape", [scores, gr.const([1, 1, num_scores], "int64")])
    if scores_type == "float32":
        gr.output("Identity", [scores], "logits")
    else:
        gr.output("Cast", [scores], "logits", to=7)

    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("tokens", "int32", [1, 2])] +
            [g.tensor(s, "float32", [1, "t", hidden]) for s in states] +
            [g.tensor("encoder_out", "float32", ["N", "frames", ENC_DIM]),
             g.tensor("encoder_slots", "float32", ["N", SLOTS, 4])],
            [g.tensor("logits", scores_type, [1, 1, num_scores])] +
            [g.tensor("next_" + s, "float32", [1, "t1", hidden]) for s in states])


write_tokens("tokens.txt")
write_tokens("tokens-count.txt", extra=["<|extra|> %d" % VOCAB])
write_tokens("tokens-no-lang.txt",
             rename={"<|%s|>" % x: ("<|%s|>" % x.upper(), ID["<|%s|>" % x]) for x in LANGUAGES})
write_tokens("tokens-no-eos.txt", rename={"<|endoftext|>": ("<|eot|>", ID["<|endoftext|>"])})
write_tokens("tokens-no-two.txt", rename={"\u2581two": ("\u2581two", 100)})

encoder("encoder")
encoder("encoder-two-outputs", num_outputs=2)
encoder("encoder-type-blank", {"model_type": "EncDecMultiTaskModel "})
encoder("encoder-type-lower", {"model_type": "encdecmultitaskmodel"})
encoder("encoder-no-type", drop=["model_type"])
encoder("encoder-vocab-plus", {"vocab_size": "+%d" % VOCAB})
encoder("encoder-vocab-quoted", {"vocab_size": '"%d"' % VOCAB})
encoder("encoder-vocab-negative", {"vocab_size": "-3"})
encoder("encoder-vocab-text", {"vocab_size": "29a"})
encoder("encoder-default-layers", drop=["num_decoder_layers", "decoder_hidden_size"])
encoder("encoder-0-layers", {"num_decoder_layers": 0})
encoder("encoder-3-layers", {"num_decoder_layers": 3})
encoder("encoder-subsampling-huge", {"subsampling_factor": 2147483647})
encoder("encoder-subsampling-0", {"subsampling_factor": 0})
encoder("encoder-feat-dim-huge", {"feat_dim": 2147483647})
encoder("encoder-feat-dim-80", {"feat_dim": 80})  # the network takes 128

decoder("decoder")
decoder("decoder-never-ends", never_ends=True, max_positions=40)
decoder("decoder-few-scores", num_scores=VOCAB - 6)
decoder("decoder-int64-scores", scores_type="int64")
decoder("decoder-6-layers", num_layers=6, hidden=1024)
decoder("decoder-0-layers", num_layers=0)
nanvariant.save(out + "/decoder.onnx", out + "/decoder-nan.onnx")
