"""Encoder-decoder models of realistic size for the benchmark of the Moonshine (both
generations) and FireRedASR recognizers, with random weights:

- Moonshine: the shapes of Moonshine tiny (width 288, 8 heads of 36, 6 encoder and 6
  decoder layers, feed-forward 1152, 32768 tokens); a convolutional front end of 384
  samples per frame; the v1 decoders keep per layer a self-attention and a
  cross-attention key and value, the v2 merged decoder the same with an attention mask
  and an If node on use_cache_branch that computes the cross-attention entries only on
  the first step.
- FireRedASR: the interface of the AED model (width 1280, 20 heads of 64, 16 decoder
  layers, 7832 tokens, max_len 448, caches [16, 1, L, 20, 64] written at the offset);
  the encoder subsamples 80-bin features by 4 and projects them once into the
  cross-attention caches of all layers, and each decoder layer has one projection and
  attends to both caches, which makes it cheaper than the real network.

The output layers never score the end token highest, so decoding runs until the token
budget. Layers share their weights and the token embedding repeats one random block, so
that the files stay small while the networks compute what networks of these sizes do."""
import base64
import math

import numpy as np
from onnx import helper

import onnxgen as g

out = g.out_dir()
rng = np.random.default_rng(0)


def weight(gr, *shape):
    fan_in = shape[0] if len(shape) == 2 else int(np.prod(shape[1:]))
    return gr.const(rng.standard_normal(shape).astype(np.float32) / math.sqrt(fan_in), "float32")


def i64(gr, v):
    return gr.const(np.asarray(v, np.int64), "int64")


def f32(gr, v):
    return gr.const(np.asarray(v, np.float32), "float32")


def tiled_embedding(gr, vocab, dim, block=1024):
    """[vocab, dim]: one random block repeated, folded into a constant at load."""
    return gr.op("Tile", [weight(gr, block, dim), i64(gr, [vocab // block, 1])])


def split_heads(gr, x, heads, head_dim):
    """[1, T, heads x head_dim] -> [1, heads, T, head_dim]."""
    return gr.op("Transpose", [gr.op("Reshape", [x, i64(gr, [1, -1, heads, head_dim])])],
                 perm=[0, 2, 1, 3])


def merge_heads(gr, x, dim):
    return gr.op("Reshape", [gr.op("Transpose", [x], perm=[0, 2, 1, 3]), i64(gr, [1, -1, dim])])


def attend(gr, q, k, v, head_dim):
    """q [.., Tq, d], k and v [.., Tk, d]."""
    scores = gr.op("MatMul", [q, gr.op("Transpose", [k], perm=[0, 1, 3, 2])])
    scores = gr.op("Mul", [scores, f32(gr, 1.0 / math.sqrt(head_dim))])
    return gr.op("MatMul", [gr.op("Softmax", [scores], axis=-1), v])


def rms_norm(gr, x):
    ms = gr.op("ReduceMean", [gr.op("Mul", [x, x])], axes=[-1], keepdims=1)
    return gr.op("Div", [x, gr.op("Sqrt", [gr.op("Add", [ms, f32(gr, 1e-5)])])])


def suppress(gr, logits, vocab, token):
    bias = np.zeros(vocab, np.float32)
    bias[token] = -1e4
    return gr.op("Add", [logits, f32(gr, bias)])


# Moonshine.

D, H, DH, FF, LAYERS, VOCAB, FRAME = 288, 8, 36, 1152, 6, 32768, 384
END = 2


class MoonshineWeights:
    """One set of weights, used by every layer of a network."""

    def __init__(self, gr):
        self.q, self.k, self.v, self.o = (weight(gr, D, D) for _ in range(4))
        self.cq, self.ck, self.cv, self.co = (weight(gr, D, D) for _ in range(4))
        self.up, self.down = weight(gr, D, FF), weight(gr, FF, D)


def feed_forward(gr, w, x):
    h = gr.op("Relu", [gr.op("MatMul", [rms_norm(gr, x), w.up])])
    return gr.op("Add", [x, gr.op("MatMul", [h, w.down])])


def front_end(gr, samples):
    """[1, N] -> [1, T, D], T = N / 384 (rounded down, as the convolutions give it)."""
    x = gr.op("Unsqueeze", [samples, i64(gr, [1])])
    x = gr.op("Tanh", [gr.op("Conv", [x, weight(gr, D, 1, 128)], kernel_shape=[128], strides=[64])])
    x = gr.op("Relu", [gr.op("Conv", [x, weight(gr, 2 * D, D, 3)], kernel_shape=[3], strides=[3],
                             pads=[1, 1])])
    x = gr.op("Relu", [gr.op("Conv", [x, weight(gr, D, 2 * D, 2)], kernel_shape=[2], strides=[2])])
    return gr.op("Transpose", [x], perm=[0, 2, 1])


def moonshine_encoder_layers(gr, x):
    w = MoonshineWeights(gr)
    for _ in range(LAYERS):
        n = rms_norm(gr, x)
        q, k, v = (split_heads(gr, gr.op("MatMul", [n, m]), H, DH) for m in (w.q, w.k, w.v))
        x = gr.op("Add", [x, gr.op("MatMul", [merge_heads(gr, attend(gr, q, k, v, DH), D), w.o])])
        x = feed_forward(gr, w, x)
    return x


def cross_entries(gr, w, encoder_out):
    """The cross-attention key and value [1, H, T, DH] of every layer (shared weights)."""
    k = split_heads(gr, gr.op("MatMul", [encoder_out, w.ck]), H, DH)
    v = split_heads(gr, gr.op("MatMul", [encoder_out, w.cv]), H, DH)
    return [(k, v)] * LAYERS


def decoder_layers(gr, w, embedding, token, past, cross):
    """One step; past: (key, value) per layer or None. Returns logits and new self
    entries."""
    x = gr.op("Gather", [embedding, gr.op("Cast", [token], to=7)], axis=0)  # [1, 1, D]
    new_self = []
    for layer in range(LAYERS):
        n = rms_norm(gr, x)
        q, k, v = (split_heads(gr, gr.op("MatMul", [n, m]), H, DH) for m in (w.q, w.k, w.v))
        if past is not None:
            k = gr.op("Concat", [past[layer][0], k], axis=2)
            v = gr.op("Concat", [past[layer][1], v], axis=2)
        new_self.append((k, v))
        x = gr.op("Add", [x, gr.op("MatMul", [merge_heads(gr, attend(gr, q, k, v, DH), D), w.o])])
        cq = split_heads(gr, gr.op("MatMul", [rms_norm(gr, x), w.cq]), H, DH)
        c = attend(gr, cq, cross[layer][0], cross[layer][1], DH)
        x = gr.op("Add", [x, gr.op("MatMul", [merge_heads(gr, c, D), w.co])])
        x = feed_forward(gr, w, x)
    logits = gr.op("MatMul", [rms_norm(gr, x), gr.op("Transpose", [embedding], perm=[1, 0])])
    return suppress(gr, logits, VOCAB, END), new_self


def moonshine_past(cross_len):
    decl, names = [], []
    for layer in range(LAYERS):
        entry = []
        for part, length in [("decoder.key", "past"), ("decoder.value", "past"),
                             ("encoder.key", cross_len), ("encoder.value", cross_len)]:
            name = "past_key_values.%d.%s" % (layer, part)
            decl.append(g.tensor(name, "float32", [1, H, length, DH]))
            entry.append(name)
        names.append(entry)
    return decl, names


def moonshine_outputs(gr, logits, new_self, cross):
    gr.output("Identity", [logits], "logits")
    decl = [g.tensor("logits", "float32", [1, 1, VOCAB])]
    for layer in range(LAYERS):
        parts = [new_self[layer][0], new_self[layer][1], cross[layer][0], cross[layer][1]]
        for part, x in zip(["decoder.key", "decoder.value", "encoder.key", "encoder.value"], parts):
            name = "present.%d.%s" % (layer, part)
            gr.output("Identity", [x], name)
            decl.append(g.tensor(name, "float32", [1, H, None, DH]))
    return decl


HIDDEN = g.tensor("encoder_hidden_states", "float32", [1, "T", D])


def moonshine_v1():
    gr = g.Graph()
    gr.output("Identity", [front_end(gr, "args_0")], "features")
    gr.save(out + "/moonshine-preprocess.onnx", [g.tensor("args_0", "float32", [1, "N"])],
            [g.tensor("features", "float32", [1, "T", D])])

    gr = g.Graph()
    gr.output("Identity", [moonshine_encoder_layers(gr, "features")], "encoder_out")
    gr.save(out + "/moonshine-encode.onnx",
            [g.tensor("features", "float32", [1, "T", D]), g.tensor("features_len", "int32", [1])],
            [g.tensor("encoder_out", "float32", [1, "T", D])])

    for cached in (False, True):
        gr = g.Graph()
        w = MoonshineWeights(gr)
        embedding = tiled_embedding(gr, VOCAB, D)
        inputs = [g.tensor("input_ids", "int32", [1, 1]), HIDDEN, g.tensor("seq_len", "int32", [1])]
        if cached:
            decl, names = moonshine_past("T")
            inputs += decl
            past = [(k, v) for k, v, _, _ in names]
            cross = [(ck, cv) for _, _, ck, cv in names]
        else:
            past, cross = None, cross_entries(gr, w, "encoder_hidden_states")
        logits, new_self = decoder_layers(gr, w, embedding, "input_ids", past, cross)
        outputs = moonshine_outputs(gr, logits, new_self, cross)
        name = "cached" if cached else "uncached"
        gr.save(out + "/moonshine-%s-decode.onnx" % name, inputs, outputs)


def moonshine_v2():
    gr = g.Graph()
    gr.output("Identity", [moonshine_encoder_layers(gr, front_end(gr, "input_values"))],
              "last_hidden_state")
    gr.save(out + "/moonshine-v2-encoder.onnx", [g.tensor("input_values", "float32", [1, "N"])],
            [g.tensor("last_hidden_state", "float32", [1, "T", D])])

    gr = g.Graph()
    w = MoonshineWeights(gr)
    embedding = tiled_embedding(gr, VOCAB, D)
    decl, names = moonshine_past("enc")
    # The encoder's samples: the mask scales the encoder output (all ones here).
    hidden = gr.op("Mul", ["encoder_hidden_states", gr.op("Cast", [gr.op("ReduceMax", [
        "encoder_attention_mask"], keepdims=0)], to=1)])

    # Cross-attention entries: the cached ones, or computed on the first step.
    reuse, compute = g.Graph(), g.Graph()
    reuse.n, compute.n = 100000, 200000
    outs = ["cross_%d" % i for i in range(2 * LAYERS)]
    for layer in range(LAYERS):
        for j in range(2):
            reuse.output("Identity", [names[layer][2 + j]], "reuse_%d_%d" % (layer, j))
    computed = cross_entries(compute, w, hidden)
    for layer in range(LAYERS):
        for j in range(2):
            compute.output("Identity", [computed[layer][j]], "compute_%d_%d" % (layer, j))

    def branch(sub, prefix):
        return helper.make_graph(sub.nodes, prefix, [], [
            g.tensor("%s_%d_%d" % (prefix, l, j), "float32", None)
            for l in range(LAYERS) for j in range(2)], initializer=sub.inits)

    gr.nodes.append(g.node("If", ["use_cache_branch"], outs, then_branch=branch(reuse, "reuse"),
                           else_branch=branch(compute, "compute")))
    cross = [(outs[2 * l], outs[2 * l + 1]) for l in range(LAYERS)]
    past = [(k, v) for k, v, _, _ in names]
    logits, new_self = decoder_layers(gr, w, embedding, "input_ids", past, cross)
    outputs = moonshine_outputs(gr, logits, new_self, cross)
    inputs = [g.tensor("encoder_attention_mask", "int64", [1, "S"]),
              g.tensor("input_ids", "int64", [1, 1]), HIDDEN] + decl + [
        g.tensor("use_cache_branch", "bool", [1])]
    gr.save(out + "/moonshine-v2-merged-decoder.onnx", inputs, outputs)


def write_tokens(name, vocab, encode=lambda s: s):
    with open("%s/%s" % (out, name), "w", encoding="utf-8") as f:
        for i in range(vocab):
            f.write("%s %d\n" % (encode("\u2581t%d" % i), i))


# FireRedASR.

FD, FH, FDH, FLAYERS, FVOCAB, MAX_LEN, BINS = 1280, 20, 64, 16, 7832, 448, 80
SOS, EOS = 3, 4


def fire_red_encoder():
    gr = g.Graph()
    x = gr.op("Unsqueeze", ["features", i64(gr, [1])])  # [1, 1, T, 80]
    x = gr.op("Relu", [gr.op("Conv", [x, weight(gr, 32, 1, 3, 3)], kernel_shape=[3, 3],
                             strides=[2, 2])])
    x = gr.op("Relu", [gr.op("Conv", [x, weight(gr, 32, 32, 3, 3)], kernel_shape=[3, 3],
                             strides=[2, 2])])  # [1, 32, T/4, 19]
    x = gr.op("Reshape", [gr.op("Transpose", [x], perm=[0, 2, 1, 3]), i64(gr, [1, -1, 32 * 19])])
    x = rms_norm(gr, gr.op("MatMul", [x, weight(gr, 32 * 19, FD)]))  # [1, T/4, FD]
    for name in ("n_layer_cross_k", "n_layer_cross_v"):
        y = gr.op("Unsqueeze", [gr.op("MatMul", [x, weight(gr, FD, FD)]), i64(gr, [0])])
        gr.output("Expand", [y, i64(gr, [FLAYERS, 1, 1, 1])], name)
    cmvn = ",".join(["10"] * BINS), ",".join(["0.2"] * BINS)
    cross = [FLAYERS, 1, "n", FD]
    gr.save(out + "/fire-red-asr-encoder.onnx",
            [g.tensor("features", "float32", [1, "T", BINS]),
             g.tensor("lengths", "int64", [1])],
            [g.tensor("n_layer_cross_k", "float32", cross),
             g.tensor("n_layer_cross_v", "float32", cross)],
            {"num_decoder_layers": FLAYERS, "num_head": FH, "head_dim": FDH, "sos": SOS,
             "eos": EOS, "max_len": MAX_LEN, "cmvn_mean": cmvn[0], "cmvn_inv_stddev": cmvn[1]})


def fire_red_decoder():
    gr = g.Graph()
    embedding = tiled_embedding(gr, FVOCAB, FD, FVOCAB // 8)
    wo = weight(gr, FD, FD)
    offset = gr.op("Reshape", ["offset", i64(gr, [1, 1])])
    x = gr.op("Gather", [embedding, "tokens"], axis=0)  # [1, 1, FD]
    new_k, new_v = [], []
    for layer in range(FLAYERS):
        n = rms_norm(gr, x)
        entry = gr.op("Reshape", [n, i64(gr, [1, FH, FDH])])
        caches = []
        for name in ("in_n_layer_self_k_cache", "in_n_layer_self_v_cache"):
            cache = gr.op("Gather", [name, i64(gr, layer)], axis=0)  # [1, L, FH, FDH]
            by_pos = gr.op("Squeeze", [cache, i64(gr, [0])])
            caches.append(gr.op("Unsqueeze", [gr.op("ScatterND", [by_pos, offset, entry]),
                                              i64(gr, [0])]))
        new_k.append(gr.op("Unsqueeze", [caches[0], i64(gr, [0])]))
        new_v.append(gr.op("Unsqueeze", [caches[1], i64(gr, [0])]))
        q = gr.op("Reshape", [n, i64(gr, [1, FH, 1, FDH])])
        k, v = (gr.op("Transpose", [c], perm=[0, 2, 1, 3]) for c in caches)
        x = gr.op("Add", [x, merge_heads(gr, attend(gr, q, k, v, FDH), FD)])
        ck, cv = (split_heads(gr, gr.op("Gather", [name, i64(gr, layer)], axis=0), FH, FDH)
                  for name in ("n_layer_cross_k", "n_layer_cross_v"))
        q = gr.op("Reshape", [rms_norm(gr, x), i64(gr, [1, FH, 1, FDH])])
        c = merge_heads(gr, attend(gr, q, ck, cv, FDH), FD)
        x = gr.op("Add", [x, gr.op("MatMul", [c, wo])])
    logits = gr.op("MatMul", [rms_norm(gr, x), gr.op("Transpose", [embedding], perm=[1, 0])])
    gr.output("Identity", [suppress(gr, logits, FVOCAB, EOS)], "logits")
    gr.output("Concat", new_k, "out_n_layer_self_k_cache", axis=0)
    gr.output("Concat", new_v, "out_n_layer_self_v_cache", axis=0)
    self_cache = [FLAYERS, 1, "L", FH, FDH]
    cross = [FLAYERS, 1, "n", FD]
    gr.save(out + "/fire-red-asr-decoder.onnx",
            [g.tensor("tokens", "int64", [1, 1]),
             g.tensor("in_n_layer_self_k_cache", "float32", self_cache),
             g.tensor("in_n_layer_self_v_cache", "float32", self_cache),
             g.tensor("n_layer_cross_k", "float32", cross),
             g.tensor("n_layer_cross_v", "float32", cross),
             g.tensor("offset", "int64", [1])],
            [g.tensor("logits", "float32", [1, 1, FVOCAB]),
             g.tensor("out_n_layer_self_k_cache", "float32", self_cache),
             g.tensor("out_n_layer_self_v_cache", "float32", self_cache)])


moonshine_v1()
moonshine_v2()
write_tokens("moonshine-tokens.txt", VOCAB)
write_tokens("moonshine-v2-tokens.txt", VOCAB,
             lambda s: base64.b64encode(s.encode("utf-8")).decode("ascii"))
fire_red_encoder()
fire_red_decoder()
write_tokens("fire-red-asr-tokens.txt", FVOCAB)
