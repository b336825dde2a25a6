"""FunASR-nano networks of realistic size for the recognizer benchmark, with the shapes of
a small exported model: stacked features [1, T, 560] to audio embeddings of width 1024
(two feed-forward layers); a token embedding table of 151936 x 1024; a KV-delta language
model of that width with 16 query heads and 8 key/value heads of 128 values, a
feed-forward width of 3072 and a cache of 1024 positions (two layers instead of the
dozens of a real model), whose logits row covers the whole vocabulary.

The weights are random but stored small: each large matrix is a tiled block, expanded
when the session loads, so that the files stay a few megabytes.
"""
import numpy as np
import onnx

import onnxgen as g

out = g.out_dir()

VOCAB = 151936  # 128 x 1187
HIDDEN = 1024
Q_HEADS, KV_HEADS, HEAD_DIM = 16, 8, 128
FFN = 3072
LAYERS = 2
MAX_TOTAL_LEN = 1024
FEAT = 560
ADAPTOR_FFN = 2048

rng = np.random.default_rng(0)


def block(rows, cols, scale):
    return (rng.standard_normal((rows, cols)) * scale).astype(np.float32)


def tiled(gr, base, reps):
    """`base` (the name of a weight) repeated `reps` times along each axis."""
    return gr.op("Tile", [base, gr.const(reps, "int64")])


def rms_norm(gr, x):
    ms = gr.op("ReduceMean", [gr.op("Mul", [x, x])], axes=[-1], keepdims=1)
    return gr.op("Div", [x, gr.op("Sqrt", [gr.op("Add", [ms, gr.const(1e-6, "float32")])])])


def feed_forward(gr, x, base_in, base_out, reps_in, reps_out):
    h = rms_norm(gr, x)
    gate = gr.op("MatMul", [h, tiled(gr, base_in, reps_in)])
    up = gr.op("MatMul", [h, tiled(gr, base_in, reps_in)])
    act = gr.op("Mul", [gr.op("Mul", [gate, gr.op("Sigmoid", [gate])]), up])
    return gr.op("Add", [x, gr.op("MatMul", [act, tiled(gr, base_out, reps_out)])])


def adaptor():
    gr = g.Graph()
    w_in = block(FEAT, HIDDEN, 0.05)
    x = gr.op("MatMul", ["features", gr.const(w_in, "float32")])
    sq = gr.const(block(HIDDEN, HIDDEN, 0.03), "float32")
    for _ in range(2):
        x = feed_forward(gr, x, sq, sq, [1, ADAPTOR_FFN // HIDDEN],
                         [ADAPTOR_FFN // HIDDEN, 1])
    gr.output("Identity", [rms_norm(gr, x)], "encoder_out")
    gr.save(out + "/adaptor.onnx", [g.tensor("features", "float32", [1, "T", FEAT])],
            [g.tensor("encoder_out", "float32", [1, "T", HIDDEN])],
            {"lfr_window_size": 7, "lfr_window_shift": 6, "llm_dim": HIDDEN})


def embedding():
    gr = g.Graph()
    table = tiled(gr, gr.const(block(VOCAB // 128, HIDDEN, 1.0), "float32"), [128, 1])
    gr.output("Gather", [table, "input_ids"], "embeds", axis=0)
    gr.save(out + "/embedding.onnx", [g.tensor("input_ids", "int64", [1, "N"])],
            [g.tensor("embeds", "float32", [1, "N", HIDDEN])], {"hidden_size": HIDDEN})


def attention(gr, x, layer, sq):
    h = rms_norm(gr, x)
    q = gr.op("Reshape", [gr.op("MatMul", [h, tiled(gr, sq, [1, 2])]),
                          gr.const([1, -1, Q_HEADS, HEAD_DIM], "int64")])
    k = gr.op("Reshape", [gr.op("MatMul", [h, sq]),
                          gr.const([1, -1, KV_HEADS, HEAD_DIM], "int64")])
    v = gr.op("Reshape", [gr.op("MatMul", [h, gr.op("Neg", [sq])]),
                          gr.const([1, -1, KV_HEADS, HEAD_DIM], "int64")])
    gr.output("Identity", [k], "present_key_%d" % layer)
    gr.output("Identity", [v], "present_value_%d" % layer)

    def heads(past, new):
        # [1, M + S, 8, 128] -> [1, 16, M + S, 128]: each key/value head serves two queries.
        both = gr.op("Concat", [past, new], axis=1)
        wide = gr.op("Expand", [gr.op("Unsqueeze", [both, gr.const([3], "int64")]),
                                gr.const([1, 1, 1, Q_HEADS // KV_HEADS, 1], "int64")])
        flat = gr.op("Reshape", [wide, gr.const([1, -1, Q_HEADS, HEAD_DIM], "int64")])
        return gr.op("Transpose", [flat], perm=[0, 2, 1, 3])

    keys = heads("past_key_%d" % layer, k)
    values = heads("past_value_%d" % layer, v)
    qt = gr.op("Transpose", [q], perm=[0, 2, 1, 3])  # [1, 16, S, 128]
    scores = gr.op("Mul", [gr.op("MatMul", [qt, gr.op("Transpose", [keys], perm=[0, 1, 3, 2])]),
                           gr.const(1.0 / np.sqrt(HEAD_DIM), "float32")])
    ctx = gr.op("MatMul", [gr.op("Softmax", [scores], axis=-1), values])  # [1, 16, S, 128]
    merged = gr.op("Reshape", [gr.op("Transpose", [ctx], perm=[0, 2, 1, 3]),
                               gr.const([1, -1, Q_HEADS * HEAD_DIM], "int64")])
    return gr.op("Add", [x, gr.op("MatMul", [merged, tiled(gr, sq, [2, 1])])])


def llm():
    gr = g.Graph()
    sq = gr.const(block(HIDDEN, HIDDEN, 0.03), "float32")
    x = "inputs_embeds"
    for layer in range(LAYERS):
        x = attention(gr, x, layer, sq)
        x = feed_forward(gr, x, sq, sq, [1, FFN // HIDDEN], [FFN // HIDDEN, 1])
    last = gr.op("Slice", [x, gr.const([-1], "int64"), gr.const([2 ** 62], "int64"),
                           gr.const([1], "int64")])
    logits = gr.op("MatMul", [rms_norm(gr, last),
                              tiled(gr, gr.const(block(HIDDEN, VOCAB // 128, 0.05), "float32"),
                                    [1, 128])])
    # The mask and the positions take part, so that every input is read.
    for name, axes in [("attention_mask", [0, 1]), ("cache_position", [0])]:
        total = gr.op("Cast", [gr.op("ReduceSum", [name, gr.const(axes, "int64")], keepdims=0)],
                      to=1)
        logits = gr.op("Add", [logits, gr.op("Mul", [total, gr.const(0.0, "float32")])])
    gr.output("Identity", [logits], "logits")
    inputs = [g.tensor("inputs_embeds", "float32", [1, "S", HIDDEN]),
              g.tensor("attention_mask", "int64", [1, "L"]),
              g.tensor("cache_position", "int64", ["S"])]
    outputs = [g.tensor("logits", "float32", [1, 1, VOCAB])]
    for layer in range(LAYERS):
        for kind in ("key", "value"):
            inputs.append(g.tensor("past_%s_%d" % (kind, layer), "float32",
                                   [1, MAX_TOTAL_LEN, KV_HEADS, HEAD_DIM]))
            outputs.append(g.tensor("present_%s_%d" % (kind, layer), "float32",
                                    [1, "S", KV_HEADS, HEAD_DIM]))
    gr.save(out + "/llm.onnx", inputs, outputs,
            {"model_type": "funasr_nano_kv_delta", "vocab_size": VOCAB, "hidden_size": HIDDEN,
             "num_layers": LAYERS, "max_total_len": MAX_TOTAL_LEN})


adaptor()
embedding()
llm()
