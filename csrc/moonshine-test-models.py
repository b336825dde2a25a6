"""Generated Moonshine models of both generations for the tests of the models, their
greedy searches, their recognizers and trelvo-offline. They have the inputs, outputs and
cache layout of real exports and compute their outputs by fixed rules, so that a wave of
tones decodes to known words:

- front end (v1 preprocessor, v2 encoder): frames of 384 samples; a frame holds tone k
  (1..4) when TONES[k-1] is its loudest of the four and its amplitude is in (0.1, 10);
- encoder: slot j of every output row is the tone of the (j+1)-th run of frames of one
  tone (0 after the last run); the v1 encoder ignores frames from its length input on;
- decoders: the cache holds, per layer l, the fed tokens x (l+1) (self-attention key),
  the positions 10, 20, ... x (l+1) (value) and the slots x (l+1) and x -(l+1)
  (cross-attention key and value). With L tokens already in the cache the next token is
  the word of slot L ("one", "two", "three", or "four", which tokens.txt lacks), or </s>
  after the last. A step whose fed token, cache, sequence length or attention mask is
  not what a correct caller passes predicts "?" instead.

Variants change one thing: a network that fails on an odd number of samples, a v2 encoder
with an attention mask, one that gives a batch of two copies, one whose output lacks the
batch axis, v2 decoders with and without the mask input,
decoders whose inputs or outputs do not give a usable cache, and decoders whose logits
are NaN.
"""
import base64

import numpy as np

import nanvariant
import onnxgen as g
import tonegraph as ts

out = g.out_dir()

RATE, FRAME = 16000, 384
TONES = [1000.0, 2000.0, 3000.0, 4000.0]
SLOTS, LAYERS, HEADS, HEAD_DIM = 16, 2, 2, 3
MIN_RUN = 3  # frames
POSITION = 10.0  # position p is stored as (p + 1) x POSITION
LOW, HIGH = 0.1, 10.0  # tone amplitude band

SYMBOLS = ["<unk>", "<s>", "</s>", "\u2581one", "\u2581two", "\u2581three", "\u2581?",
           "\u2581four"]
START, END, QMARK = 1, 2, 6
MISSING = [7]  # not in the token tables
WORD_OF_TONE = [0, 3, 4, 5, 7]
VOCAB = len(SYMBOLS)


def write_tokens(name, encode=lambda s: s):
    with open("%s/%s" % (out, name), "w", encoding="utf-8") as f:
        for i, s in enumerate(SYMBOLS):
            if i not in MISSING:
                f.write("%s %d\n" % (encode(s), i))


def fails_on_odd(gr, samples):
    """The samples unchanged, through a reshape that only an even count allows."""
    pairs = gr.op("Reshape", [samples, ts.i64(gr, [1, -1, 2])])
    return gr.op("Reshape", [pairs, ts.i64(gr, [1, -1])])


def amplitudes(gr, samples):
    """samples [1, N] -> [1, T, 4]: the amplitude of each tone in each whole frame."""
    t = gr.op("Div", [ts.dim(gr, samples, 1), ts.i64(gr, FRAME)])
    used = gr.op("Unsqueeze", [gr.op("Mul", [t, ts.i64(gr, FRAME)]), ts.i64(gr, [0])])
    cut = gr.op("Slice", [samples, ts.i64(gr, [0]), used, ts.i64(gr, [1])])
    frames = gr.op("Reshape", [cut, gr.op("Concat", [
        ts.i64(gr, [1]), gr.op("Unsqueeze", [t, ts.i64(gr, [0])]), ts.i64(gr, [FRAME])], axis=0)])
    phase = 2 * np.pi * np.outer(np.arange(FRAME), TONES) / RATE
    c = gr.op("MatMul", [frames, ts.f32(gr, np.cos(phase))])
    s = gr.op("MatMul", [frames, ts.f32(gr, np.sin(phase))])
    power = gr.op("Add", [gr.op("Mul", [c, c]), gr.op("Mul", [s, s])])
    return gr.op("Div", [gr.op("Sqrt", [power]), ts.f32(gr, FRAME / 2)])


def encoder_output(gr, amp, length, name):
    """The slots of `amp` [1, T, 4] in every row of the output [1, T, SLOTS]."""
    wins = ts.frame_wins(gr, amp, len(TONES), LOW, HIGH)
    if length is not None:
        wins = ts.mask_frames(gr, wins, length)
    slots = ts.run_slots(gr, wins, len(TONES), SLOTS, MIN_RUN)
    shape = gr.op("Concat", [ts.i64(gr, [1]), gr.op("Unsqueeze", [ts.dim(gr, amp, 1),
                                                                  ts.i64(gr, [0])]),
                             ts.i64(gr, [SLOTS])], axis=0)
    return gr.output("Expand", [gr.op("Reshape", [slots, ts.i64(gr, [1, 1, SLOTS])]), shape],
                     name)


def cross_entries(gr, encoder_out):
    """The cross-attention (key, value) of every layer from the encoder output."""
    padded = gr.op("Pad", [encoder_out, ts.i64(gr, [0, 0, 0, 0, 1, 0])])  # rows may be 0
    slots = gr.op("ReduceMax", [padded], axes=[1], keepdims=0)  # [1, SLOTS]
    base = gr.op("Expand", [gr.op("Reshape", [slots, ts.i64(gr, [1, 1, SLOTS, 1])]),
                            ts.i64(gr, [1, HEADS, SLOTS, HEAD_DIM])])
    return [(gr.op("Mul", [base, ts.f32(gr, l + 1.0)]), gr.op("Mul", [base, ts.f32(gr, -l - 1.0)]))
            for l in range(LAYERS)]


def decoder_step(gr, token, past, cross, extra_ok=()):
    """token: float scalar; past, cross: (key, value) per layer. Returns the target token
    (float scalar) and the new self-attention (key, value) per layer."""
    length = ts.dim(gr, past[0][0], 2)
    length_f = gr.op("Cast", [length], to=1)
    first = ts.equals(gr, length, ts.i64(gr, 0))
    before = gr.op("Sub", [length, ts.i64(gr, 1)])
    words = ts.Words(gr, gr.op("ReduceMean", [cross[0][0]], axes=[0, 1, 3], keepdims=0),
                     WORD_OF_TONE)

    expected_token = gr.op("Where", [first, ts.f32(gr, START), words.word(before)])
    fed = gr.op("Where", [first, ts.f32(gr, 0.0),
                          gr.op("Add", [ts.f32(gr, START), words.sum_before(before)])])
    positions = gr.op("Mul", [gr.op("Mul", [length_f, gr.op("Add", [length_f, ts.f32(gr, 1.0)])]),
                              ts.f32(gr, POSITION / 2)])
    cross0 = gr.op("ReduceSum", [cross[0][0]], keepdims=0)
    ok = [ts.equals(gr, token, expected_token)] + list(extra_ok)
    new_self = []
    per_layer = float(HEADS * HEAD_DIM)
    for l, ((k, v), (ck, cv)) in enumerate(zip(past, cross)):
        scale = l + 1.0
        ok.append(ts.equals(gr, gr.op("ReduceSum", [k], keepdims=0),
                            gr.op("Mul", [fed, ts.f32(gr, scale * per_layer)])))
        ok.append(ts.equals(gr, gr.op("ReduceSum", [v], keepdims=0),
                            gr.op("Mul", [positions, ts.f32(gr, scale * per_layer)])))
        ok.append(ts.equals(gr, gr.op("ReduceSum", [ck], keepdims=0),
                            gr.op("Mul", [cross0, ts.f32(gr, scale)])))
        ok.append(ts.equals(gr, gr.op("ReduceSum", [cv], keepdims=0),
                            gr.op("Mul", [cross0, ts.f32(gr, -scale)])))
        one = ts.i64(gr, [1, HEADS, 1, HEAD_DIM])
        key = gr.op("Expand", [gr.op("Mul", [token, ts.f32(gr, scale)]), one])
        value = gr.op("Expand", [gr.op("Mul", [gr.op("Add", [length_f, ts.f32(gr, 1.0)]),
                                               ts.f32(gr, scale * POSITION)]), one])
        new_self.append((gr.op("Concat", [k, key], axis=2), gr.op("Concat", [v, value], axis=2)))
    word = words.word(length)
    target = gr.op("Where", [gr.op("Greater", [word, ts.f32(gr, 0.0)]), word, ts.f32(gr, END)])
    return gr.op("Where", [ts.all_of(gr, ok), target, ts.f32(gr, QMARK)]), new_self


def past_inputs(prefix="past_key_values", cross_len="enc"):
    inputs, names = [], []
    for l in range(LAYERS):
        layer = []
        for part, length in [("decoder.key", "past"), ("decoder.value", "past"),
                             ("encoder.key", cross_len), ("encoder.value", cross_len)]:
            name = "%s.%d.%s" % (prefix, l, part)
            inputs.append(g.tensor(name, "float32", [1, HEADS, length, HEAD_DIM]))
            layer.append(name)
        names.append(layer)
    return inputs, names


def present_outputs():
    return [g.tensor("present.%d.%s" % (l, part), "float32", [1, HEADS, None, HEAD_DIM])
            for l in range(LAYERS)
            for part in ["decoder.key", "decoder.value", "encoder.key", "encoder.value"]]


def write_entries(gr, new_self, cross):
    for l in range(LAYERS):
        parts = [new_self[l][0], new_self[l][1], cross[l][0], cross[l][1]]
        for part, x in zip(["decoder.key", "decoder.value", "encoder.key", "encoder.value"], parts):
            gr.output("Identity", [x], "present.%d.%s" % (l, part))


LOGITS = g.tensor("logits", "float32", [1, 1, VOCAB])
HIDDEN = g.tensor("encoder_hidden_states", "float32", [1, "T", SLOTS])


# First generation.

def v1_preprocessor(name, odd_fails=False):
    gr = g.Graph()
    x = fails_on_odd(gr, "args_0") if odd_fails else "args_0"
    gr.output("Identity", [amplitudes(gr, x)], "features")
    gr.save("%s/%s.onnx" % (out, name), [g.tensor("args_0", "float32", [1, "N"])],
            [g.tensor("features", "float32", [1, "T", 4])])


def v1_encoder(name):
    gr = g.Graph()
    length = ts.scalar(gr, "features_len", to=7)
    encoder_output(gr, "features", length, "encoder_out")
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("features", "float32", [1, "T", 4]), g.tensor("features_len", "int32", [1])],
            [g.tensor("encoder_out", "float32", [1, "T", SLOTS])])


def v1_decoder(name, cached):
    gr = g.Graph()
    token = ts.scalar(gr, "input_ids")
    seq_len = ts.scalar(gr, "seq_len")
    inputs = [g.tensor("input_ids", "int32", [1, 1]), HIDDEN, g.tensor("seq_len", "int32", [1])]
    if cached:
        past_decl, names = past_inputs()
        inputs += past_decl
        past = [(k, v) for k, v, _, _ in names]
        cross = [(ck, cv) for _, _, ck, cv in names]
    else:
        empty = ts.f32(gr, np.zeros((1, HEADS, 0, HEAD_DIM)))
        past = [(empty, empty)] * LAYERS
        cross = cross_entries(gr, "encoder_hidden_states")
    length = gr.op("Cast", [ts.dim(gr, past[0][0], 2)], to=1)
    seq_ok = ts.equals(gr, seq_len, gr.op("Add", [length, ts.f32(gr, 1.0)]))
    target, new_self = decoder_step(gr, token, past, cross, [seq_ok])
    ts.one_hot_logits(gr, target, VOCAB, "logits")
    write_entries(gr, new_self, cross)
    gr.save("%s/%s.onnx" % (out, name), inputs, [LOGITS] + present_outputs())


# Second generation.

def v2_encoder(name, mask=False, odd_fails=False, batch=1, rank=3):
    """rank 2: the output of one utterance without its batch axis, [T, SLOTS]."""
    gr = g.Graph()
    x = "input_values"
    inputs = [g.tensor("input_values", "float32", [1, "N"])]
    if mask:
        inputs.append(g.tensor("attention_mask", "int64", [1, "N"]))
        x = gr.op("Mul", [x, gr.op("Cast", ["attention_mask"], to=1)])
    if odd_fails:
        x = fails_on_odd(gr, x)
    if batch == 1 and rank == 3:
        encoder_output(gr, amplitudes(gr, x), None, "last_hidden_state")
    elif batch == 1:
        one = encoder_output(gr, amplitudes(gr, x), None, "one_utterance")
        gr.output("Squeeze", [one, ts.i64(gr, [0])], "last_hidden_state")
    else:
        one = encoder_output(gr, amplitudes(gr, x), None, "one_utterance")
        gr.output("Concat", [one] * batch, "last_hidden_state", axis=0)
    dims = [batch, "T", SLOTS] if rank == 3 else ["T", SLOTS]
    gr.save("%s/%s.onnx" % (out, name), inputs, [g.tensor("last_hidden_state", "float32", dims)])


def v2_decoder(name, mask=True):
    gr = g.Graph()
    token = ts.scalar(gr, "input_ids")
    past_decl, names = past_inputs()
    inputs = [g.tensor("input_ids", "int64", [1, 1]), HIDDEN] + past_decl + [
        g.tensor("use_cache_branch", "bool", [1])]
    extra_ok = []
    if mask:
        inputs.insert(0, g.tensor("encoder_attention_mask", "int64", [1, "S"]))
        samples = gr.op("Cast", [gr.op("Mul", [ts.dim(gr, "encoder_hidden_states", 1),
                                               ts.i64(gr, FRAME)])], to=1)
        ones = gr.op("ReduceSum", [gr.op("Cast", ["encoder_attention_mask"], to=1)], keepdims=0)
        width = gr.op("Cast", [ts.dim(gr, "encoder_attention_mask", 1)], to=1)
        extra_ok = [ts.equals(gr, ones, samples), ts.equals(gr, width, samples)]
    # The cross-attention entries: computed on the first step, read from the cache after.
    computing = gr.op("Sub", [ts.f32(gr, 1.0), ts.scalar(gr, "use_cache_branch")])
    computed = [(gr.op("Mul", [k, computing]), gr.op("Mul", [v, computing]))
                for k, v in cross_entries(gr, "encoder_hidden_states")]

    def first_slots(past, now):
        both = gr.op("Concat", [past, now], axis=2)
        return gr.op("Slice", [both, ts.i64(gr, [0]), ts.i64(gr, [SLOTS]), ts.i64(gr, [2])])

    cross = [(first_slots(names[l][2], computed[l][0]), first_slots(names[l][3], computed[l][1]))
             for l in range(LAYERS)]
    past = [(k, v) for k, v, _, _ in names]
    target, new_self = decoder_step(gr, token, past, cross, extra_ok)
    ts.one_hot_logits(gr, target, VOCAB, "logits")
    write_entries(gr, new_self, computed)
    gr.save("%s/%s.onnx" % (out, name), inputs, [LOGITS] + present_outputs())


def v2_stub_decoder(name, cache_inputs, num_outputs):
    """A decoder that is never run: declared inputs and outputs only."""
    gr = g.Graph()
    inputs = [g.tensor("encoder_attention_mask", "int64", [1, "S"]),
              g.tensor("input_ids", "int64", [1, 1]), HIDDEN] + cache_inputs + [
        g.tensor("use_cache_branch", "bool", [1])]
    outputs = [LOGITS] + present_outputs()[:num_outputs - 1]
    for o in outputs:
        gr.output("Identity", ["encoder_hidden_states"], o.name)
    gr.save("%s/%s.onnx" % (out, name), inputs, outputs)


write_tokens("tokens.txt")
write_tokens("tokens-v2.txt", lambda s: base64.b64encode(s.encode("utf-8")).decode("ascii"))

v1_preprocessor("preprocess")
v1_preprocessor("preprocess-fails-on-odd", odd_fails=True)
v1_encoder("encode")
v1_decoder("uncached-decode", cached=False)
v1_decoder("cached-decode", cached=True)

v2_encoder("encoder")
v2_encoder("encoder-mask", mask=True)
v2_encoder("encoder-fails-on-odd", odd_fails=True)
v2_encoder("encoder-batch-2", batch=2)
v2_encoder("encoder-2d", rank=2)
v2_decoder("merged-decoder")
v2_decoder("merged-decoder-no-mask", mask=False)
nanvariant.save(out + "/uncached-decode.onnx", out + "/uncached-decode-nan.onnx")
nanvariant.save(out + "/merged-decoder.onnx", out + "/merged-decoder-nan.onnx")
full_cache, _ = past_inputs()
v2_stub_decoder("merged-decoder-no-cache", [], 1)
v2_stub_decoder("merged-decoder-few-outputs", full_cache, 1 + 4 * LAYERS - 1)
v2_stub_decoder("merged-decoder-3d-cache",
                [g.tensor("past_key_values.0.decoder.key", "float32", [1, HEADS, "past"])] +
                full_cache[1:], 1 + 4 * LAYERS)
v2_stub_decoder("merged-decoder-dynamic-heads",
                [g.tensor("past_key_values.0.decoder.key", "float32", [1, "h", "past", "d"])] +
                full_cache[1:], 1 + 4 * LAYERS)
