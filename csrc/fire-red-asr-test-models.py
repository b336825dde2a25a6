"""Generated FireRedASR encoder and decoder for the tests of the model, its greedy search,
its recognizer and trelvo-offline. They have the tensors and metadata of a real export
(cross-attention caches [layers, 1, n, d] from the encoder; a decoder over self-attention
caches [layers, 1, L, heads, head_dim] written at an int64 offset) and compute their
outputs by fixed rules, so that a wave of tones decodes to known characters:

- encoder: the 80-bin fbank features, normalised with the metadata's cmvn_mean (20) and
  cmvn_inv_stddev (0.25), hold tone k (1..4) in a frame when the bin nearest TONES[k-1]
  is the largest of the four and lies in (1, 5) (unnormalised features do not); frames
  from the length input on are ignored; slot j of the caches is the tone of the (j+1)-th
  run of frames of one tone, x (l+1) in the key cache of layer l and x -(l+1) in its
  value cache;
- decoder: writes the fed token x (l+1) into the key cache and (offset + 1) x (l+1) into
  the value cache of layer l at the offset; the token at offset i is the character of
  slot i ("一", "二", "三", or "四", which tokens.txt lacks), or eos after the last. A step
  whose fed token, caches or offset are not what a correct caller passes predicts "?".

Variants: a self-attention cache of fixed length, a decoder whose logits are NaN, an
encoder that fails on an odd number of frames, encoders with missing or invalid metadata
or sizes other than the networks declare, max_len 0, and a pair of the geometry of a
large decoder (16 layers, 20 heads of 64) with several max_len.
"""
import numpy as np

import onnxgen as g
import tonebins
import tonegraph as ts

out = g.out_dir()

TONES = [1000.0, 2000.0, 3000.0, 4000.0]
NUM_BINS = 80
LAYERS, HEADS, HEAD_DIM = 2, 2, 3
LARGE = (16, 20, 64)  # layers, heads, head_dim of a large decoder
SLOTS = 16
MIN_RUN = 5  # frames
MEAN, INV_STDDEV = 20.0, 0.25
LOW, HIGH = 1.0, 5.0
MAX_LEN = 64

SYMBOLS = ["<blank>", "<unk>", "一", "二", "三", "?", "<sos>", "<eos>", "四"]
SOS, EOS, QMARK = 6, 7, 5
MISSING = [8]
WORD_OF_TONE = [0, 2, 3, 4, 8]
VOCAB = len(SYMBOLS) + 1


def floats(values):
    return ",".join("%g" % v for v in values)


METADATA = {
    "num_decoder_layers": LAYERS, "num_head": HEADS, "head_dim": HEAD_DIM, "sos": SOS,
    "eos": EOS, "max_len": MAX_LEN, "cmvn_mean": floats([MEAN] * NUM_BINS),
    "cmvn_inv_stddev": floats([INV_STDDEV] * NUM_BINS),
}


def encoder(name, metadata=None, odd_fails=False, geometry=(LAYERS, HEADS, HEAD_DIM)):
    layers, heads, head_dim = geometry
    gr = g.Graph()
    x = "speech"
    if odd_fails:
        # A reshape that only an even number of frames allows.
        pairs = gr.op("Reshape", [x, ts.i64(gr, [1, -1, 2, NUM_BINS])])
        x = gr.op("Reshape", [pairs, ts.i64(gr, [1, -1, NUM_BINS])])
    bins = tonebins.tone_bins(TONES, NUM_BINS, 16000, 20, 0, False)
    amp = gr.op("Gather", [x, ts.i64(gr, bins)], axis=2)  # [1, T, 4]
    wins = ts.mask_frames(gr, ts.frame_wins(gr, amp, len(TONES), LOW, HIGH),
                          ts.scalar(gr, "speech_lengths", to=7))
    slots = ts.run_slots(gr, wins, len(TONES), SLOTS, MIN_RUN)  # [1, SLOTS]
    base = gr.op("Expand", [gr.op("Reshape", [slots, ts.i64(gr, [1, 1, SLOTS, 1])]),
                            ts.i64(gr, [1, 1, SLOTS, heads * head_dim])])
    scale = np.arange(1, layers + 1, dtype=np.float32).reshape(layers, 1, 1, 1)
    gr.output("Mul", [base, ts.f32(gr, scale)], "n_layer_cross_k")
    gr.output("Mul", [base, ts.f32(gr, -scale)], "n_layer_cross_v")
    cross = [layers, 1, SLOTS, heads * head_dim]
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("speech", "float32", [1, "T", NUM_BINS]),
             g.tensor("speech_lengths", "int64", [1])],
            [g.tensor("n_layer_cross_k", "float32", cross),
             g.tensor("n_layer_cross_v", "float32", cross)],
            METADATA if metadata is None else metadata)


def write_at(gr, cache, offset, value, geometry):
    """`cache` [layers, 1, L, heads, head_dim] with value x (l+1) at position `offset`
    (int64 scalar) of layer l; a position past the end fails, as in a real export."""
    layers, heads, head_dim = geometry
    by_pos = gr.op("Transpose", [cache], perm=[2, 0, 1, 3, 4])
    scale = np.arange(1, layers + 1, dtype=np.float32).reshape(1, layers, 1, 1, 1)
    updates = gr.op("Expand", [gr.op("Mul", [value, ts.f32(gr, scale)]),
                               ts.i64(gr, [1, layers, 1, heads, head_dim])])
    index = gr.op("Reshape", [offset, ts.i64(gr, [1, 1])])
    written = gr.op("ScatterND", [by_pos, index, updates])
    return gr.op("Transpose", [written], perm=[1, 2, 0, 3, 4])


def layer_sum(gr, x, l):
    return gr.op("ReduceSum", [gr.op("Gather", [x, ts.i64(gr, l)], axis=0)], keepdims=0)


def decoder(name, cache_len="L", nan=False, geometry=(LAYERS, HEADS, HEAD_DIM)):
    layers, heads, head_dim = geometry
    gr = g.Graph()
    token = ts.scalar(gr, "tokens")
    offset = ts.scalar(gr, "offset", to=7)
    offset_f = gr.op("Cast", [offset], to=1)
    next_pos = gr.op("Add", [offset_f, ts.f32(gr, 1.0)])
    new_k = write_at(gr, "in_n_layer_self_k_cache", offset, token, geometry)
    new_v = write_at(gr, "in_n_layer_self_v_cache", offset, next_pos, geometry)

    slot_values = gr.op("ReduceMean", [gr.op("Gather", ["n_layer_cross_k", ts.i64(gr, 0)], axis=0)],
                        axes=[0, 2], keepdims=0)
    words = ts.Words(gr, slot_values, WORD_OF_TONE)
    first = ts.equals(gr, offset, ts.i64(gr, 0))
    before = gr.op("Sub", [offset, ts.i64(gr, 1)])
    expected_token = gr.op("Where", [first, ts.f32(gr, SOS), words.word(before)])
    fed = gr.op("Add", [ts.f32(gr, SOS), words.sum_before(offset)])  # this token included
    positions = gr.op("Div", [gr.op("Mul", [next_pos, gr.op("Add", [next_pos, ts.f32(gr, 1.0)])]),
                              ts.f32(gr, 2.0)])
    cross0 = layer_sum(gr, "n_layer_cross_k", 0)
    ok = [ts.equals(gr, token, expected_token)]
    per_layer = float(heads * head_dim)
    for l in range(layers):
        scale = l + 1.0
        ok.append(ts.equals(gr, layer_sum(gr, new_k, l),
                            gr.op("Mul", [fed, ts.f32(gr, scale * per_layer)])))
        ok.append(ts.equals(gr, layer_sum(gr, new_v, l),
                            gr.op("Mul", [positions, ts.f32(gr, scale * per_layer)])))
        ok.append(ts.equals(gr, layer_sum(gr, "n_layer_cross_k", l),
                            gr.op("Mul", [cross0, ts.f32(gr, scale)])))
        ok.append(ts.equals(gr, layer_sum(gr, "n_layer_cross_v", l),
                            gr.op("Mul", [cross0, ts.f32(gr, -scale)])))
    word = words.word(offset)
    target = gr.op("Where", [gr.op("Greater", [word, ts.f32(gr, 0.0)]), word, ts.f32(gr, EOS)])
    target = gr.op("Where", [ts.all_of(gr, ok), target, ts.f32(gr, QMARK)])
    if nan:
        hot = gr.op("Cast", [gr.op("Equal", [ts.f32(gr, np.arange(VOCAB)), target])], to=1)
        gr.output("Reshape", [gr.op("Mul", [hot, ts.f32(gr, float("nan"))]),
                              ts.i64(gr, [1, 1, VOCAB])], "logits")
    else:
        ts.one_hot_logits(gr, target, VOCAB, "logits")
    gr.output("Identity", [new_k], "out_n_layer_self_k_cache")
    gr.output("Identity", [new_v], "out_n_layer_self_v_cache")

    self_cache = [layers, 1, cache_len, heads, head_dim]
    cross = [layers, 1, "n", heads * head_dim]
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("tokens", "int64", [1, 1]),
             g.tensor("in_n_layer_self_k_cache", "float32", self_cache),
             g.tensor("in_n_layer_self_v_cache", "float32", self_cache),
             g.tensor("n_layer_cross_k", "float32", cross),
             g.tensor("n_layer_cross_v", "float32", cross),
             g.tensor("offset", "int64", [1])],
            [g.tensor("logits", "float32", [1, 1, VOCAB]),
             g.tensor("out_n_layer_self_k_cache", "float32", self_cache),
             g.tensor("out_n_layer_self_v_cache", "float32", self_cache)])


def without(key):
    return {k: v for k, v in METADATA.items() if k != key}


def changed(**kv):
    return dict(METADATA, **kv)


with open("%s/tokens.txt" % out, "w", encoding="utf-8") as f:
    for i, s in enumerate(SYMBOLS):
        if i not in MISSING:
            f.write("%s %d\n" % (s, i))

encoder("encoder")
encoder("encoder-fails-on-odd-frames", odd_fails=True)
encoder("encoder-no-max-len", without("max_len"))
encoder("encoder-bad-sos", changed(sos="1.5"))
encoder("encoder-no-cmvn-mean", without("cmvn_mean"))
encoder("encoder-bad-cmvn-value", changed(cmvn_inv_stddev="0.25,x"))
encoder("encoder-empty-cmvn", changed(cmvn_mean=",", cmvn_inv_stddev=","))
encoder("encoder-unequal-cmvn", changed(cmvn_inv_stddev=floats([INV_STDDEV] * (NUM_BINS - 1))))
# Sizes far beyond any model's, or other than the networks declare.
encoder("encoder-huge-heads", changed(num_head=100000000))
encoder("encoder-huge-max-len", changed(max_len=100000000))
encoder("encoder-max-len-0", changed(max_len=0))
encoder("encoder-cmvn-79", changed(cmvn_mean=floats([MEAN] * (NUM_BINS - 1)),
                                   cmvn_inv_stddev=floats([INV_STDDEV] * (NUM_BINS - 1))))
decoder("decoder")
decoder("decoder-fixed-100", cache_len=100)
decoder("decoder-nan", nan=True)
# The large geometry: caches of 20480 values per position, so that at most 3276 positions
# fit the program's bound. An utterance gets at most max_len / 2 + 4 of them: with max_len
# 5000 (the length of such a decoder's positional table) and 6545 they fit, with 6546 not.
for max_len in [5000, 6545, 6546]:
    encoder("encoder-large-max-len-%d" % max_len,
            changed(num_decoder_layers=LARGE[0], num_head=LARGE[1], head_dim=LARGE[2],
                    max_len=max_len), geometry=LARGE)
decoder("decoder-large", geometry=LARGE)
