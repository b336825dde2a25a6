"""Qwen3-ASR networks of realistic size for the Qwen3-ASR benchmark, with random weights:

- conv_frontend: features [1, T, 128] -> [1, T/8, 896] (two convolutions, stride 8);
- encoder: two feed-forward blocks of width 896 (3584 inside) and a projection to 1024,
  masked by the bool frame mask;
- decoder: layers of the Qwen3-0.6B language model (hidden 1024, 16 query and 8 key/value
  heads of 128, feed-forward 3072, vocabulary 151936 with tied embeddings), two of its
  28 layers to keep memory in bounds, with a static key/value cache of 1024 positions.
  Attention reads the whole cache plus the new rows (cache_position is not read). The large matrices are stored as
  float16 and computed in float32. So that the answer has a known length, the logit of
  (fed id + 256) mod V is set to 1000: from the prompt's last token (a line break, id 10)
  the answer runs through 100 ids without a token and ends with "<|im_end|>" (id 25866).

Also writes the tokenizer folder (byte symbols, the chat and audio specials, "<asr_text>").
"""
import json
import os

import numpy as np

import onnxgen as g

out = g.out_dir()
rng = np.random.default_rng(0)

BINS, AUDIO, HIDDEN, FF_AUDIO = 128, 896, 1024, 3584
HEADS, KV_HEADS, HEAD_DIM, FF, VOCAB = 16, 8, 128, 3072, 151936
LAYERS, CACHE = 2, 1024
STRIDE = 256
ANSWER = 100
NEWLINE = 10
EOS = NEWLINE + STRIDE * (ANSWER + 1)


def weight(gr, shape, fan_in):
    """Random weights stored as float16, used as float32."""
    w = (rng.standard_normal(shape, dtype=np.float32) / np.sqrt(fan_in)).astype(np.float16)
    return gr.op("Cast", [gr.const(w, "float16")], to=1)


def matmul(gr, x, fan_in, fan_out):
    return gr.op("MatMul", [x, weight(gr, (fan_in, fan_out), fan_in)])


def conv_frontend():
    gr = g.Graph()
    x = gr.op("Transpose", ["input_features"], perm=[0, 2, 1])  # [1, 128, T]
    for cin, cout, k, s in [(BINS, AUDIO, 4, 4), (AUDIO, AUDIO, 2, 2)]:
        x = gr.op("Relu", [gr.op("Conv", [x, weight(gr, (cout, cin, k), cin * k)],
                                 kernel_shape=[k], strides=[s])])
    gr.output("Transpose", [x], "conv_out", perm=[0, 2, 1])
    gr.save(out + "/conv_frontend.onnx", [g.tensor("input_features", "float32", [1, "T", BINS])],
            [g.tensor("conv_out", "float32", [1, "T8", AUDIO])])


def encoder():
    gr = g.Graph()
    h = "conv_out"
    for _ in range(2):
        up = gr.op("Relu", [matmul(gr, h, AUDIO, FF_AUDIO)])
        h = gr.op("Add", [h, matmul(gr, up, FF_AUDIO, AUDIO)])
    mask = gr.op("Unsqueeze", [gr.op("Cast", ["feature_attention_mask"], to=1),
                               gr.const([2], "int64")])
    gr.output("Mul", [matmul(gr, h, AUDIO, HIDDEN), mask], "audio_features")
    gr.save(out + "/encoder.onnx",
            [g.tensor("conv_out", "float32", [1, "T8", AUDIO]),
             g.tensor("feature_attention_mask", "bool", [1, "T8"])],
            [g.tensor("audio_features", "float32", [1, "A", HIDDEN])])


def attention(gr, h, layer):
    q = gr.op("Reshape", [matmul(gr, h, HIDDEN, HEADS * HEAD_DIM),
                          gr.const([1, -1, KV_HEADS, HEADS // KV_HEADS, HEAD_DIM], "int64")])
    kv_shape = gr.const([1, -1, KV_HEADS, HEAD_DIM], "int64")
    k = gr.op("Reshape", [matmul(gr, h, HIDDEN, KV_HEADS * HEAD_DIM), kv_shape])
    v = gr.op("Reshape", [matmul(gr, h, HIDDEN, KV_HEADS * HEAD_DIM), kv_shape])
    gr.output("Identity", [k], "present_key_%d" % layer)
    gr.output("Identity", [v], "present_value_%d" % layer)
    keys = gr.op("Concat", ["past_key_%d" % layer, k], axis=1)
    values = gr.op("Concat", ["past_value_%d" % layer, v], axis=1)
    scores = gr.op("Mul", [gr.op("Einsum", [q, keys], equation="bsgrd,btgd->bgrst"),
                           gr.const(1.0 / np.sqrt(HEAD_DIM), "float32")])
    ctx = gr.op("Einsum", [gr.op("Softmax", [scores], axis=-1), values],
                equation="bgrst,btgd->bsgrd")
    ctx = gr.op("Reshape", [ctx, gr.const([1, -1, HEADS * HEAD_DIM], "int64")])
    return gr.op("Add", [h, matmul(gr, ctx, HEADS * HEAD_DIM, HIDDEN)])


def feed_forward(gr, h):
    gate = matmul(gr, h, HIDDEN, FF)
    act = gr.op("Mul", [gr.op("Mul", [gate, gr.op("Sigmoid", [gate])]), matmul(gr, h, HIDDEN, FF)])
    return gr.op("Add", [h, matmul(gr, act, FF, HIDDEN)])


def decoder():
    gr = g.Graph()
    embedding = weight(gr, (VOCAB, HIDDEN), HIDDEN)
    ids = gr.op("Mul", ["input_ids", "attention_mask"])
    audio = gr.op("ReduceMean", ["audio_features"], axes=[1], keepdims=1)
    h = gr.op("Add", [gr.op("Gather", [embedding, ids], axis=0), audio])  # [1, S, H]
    for layer in range(LAYERS):
        h = feed_forward(gr, attention(gr, h, layer))
    # The output projection shares the embedding matrix (as transposed operand of Gemm, so
    # that no transposed copy is made).
    rows = gr.op("Gemm", [gr.op("Reshape", [h, gr.const([-1, HIDDEN], "int64")]), embedding],
                 transB=1)
    logits = gr.op("Unsqueeze", [rows, gr.const([0], "int64")])  # [1, S, V]
    nxt = gr.op("Unsqueeze", [gr.op("Mod", [gr.op("Add", [ids, gr.const(STRIDE, "int64")]),
                                            gr.const(VOCAB, "int64")]),
                              gr.const([2], "int64")])  # [1, S, 1]
    forced = gr.op("Expand", [gr.const(1000.0, "float32"), gr.op("Shape", [nxt])])
    gr.output("ScatterElements", [logits, nxt, forced], "logits", axis=2)

    inputs = [g.tensor("input_ids", "int64", [1, "S"]),
              g.tensor("audio_features", "float32", ["B", "A", HIDDEN]),
              g.tensor("attention_mask", "int64", [1, "S"]),
              g.tensor("cache_position", "int64", ["S"])]
    outputs = [g.tensor("logits", "float32", [1, "S", VOCAB])]
    for layer in range(LAYERS):
        for kind in ("key", "value"):
            inputs.append(g.tensor("past_%s_%d" % (kind, layer), "float32",
                                   [1, CACHE, KV_HEADS, HEAD_DIM]))
        for kind in ("key", "value"):
            outputs.append(g.tensor("present_%s_%d" % (kind, layer), "float32",
                                    [1, "S", KV_HEADS, HEAD_DIM]))
    gr.save(out + "/decoder.onnx", inputs, outputs)


def tokenizer():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    chars, n = {}, 0
    for b in range(256):
        chars[b] = chr(b) if b in printable else chr(0x100 + n)
        n += b not in printable
    vocab = {chars[b]: b for b in range(256)}
    specials = {"<|im_start|>": 151644, "<|im_end|>": EOS, "<|audio_start|>": 151669,
                "<|audio_end|>": 151670, "<|audio_pad|>": 151676, "<asr_text>": 151704}
    folder = out + "/tokenizer"
    os.makedirs(folder, exist_ok=True)
    with open(folder + "/vocab.json", "w", encoding="utf-8") as f:
        json.dump(vocab, f, ensure_ascii=False)
    with open(folder + "/merges.txt", "w", encoding="utf-8") as f:
        f.write("#version: 0.2\n")
    with open(folder + "/tokenizer_config.json", "w", encoding="utf-8") as f:
        json.dump({"added_tokens_decoder": {str(i): {"content": s} for s, i in specials.items()}},
                  f)


assert chr(NEWLINE) == "\n"
conv_frontend()
encoder()
decoder()
tokenizer()
