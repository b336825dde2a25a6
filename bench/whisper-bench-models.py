"""A Whisper encoder and decoder of whisper-tiny size (4 layers, state 384, 6 heads, 51865
tokens, 1500 encoder frames; about 37 million random weights) for the Whisper benchmark,
with the inputs, outputs and metadata the recognizer reads, and its tokens.txt.

- encoder: two convolutions (the second of stride 2) and 4 self-attention blocks over
  the 1500 frames; the cross key and value of every decoder layer [4, 1, 1500, 384].
- decoder: token and position embeddings; per layer, the new keys and values written
  into the self-attention caches [4, 1, 448, 384] at the offset, masked self-attention
  over the caches, cross-attention over the encoder frames and a feed-forward block; the
  logits against the token embedding, with end of text never chosen, so that every
  utterance decodes its whole token budget; the cross-attention weights of the last
  layer [1, 6, n, frames].
"""
import base64

import numpy as np

import onnxgen as g

out = g.out_dir()
rng = np.random.default_rng(0)

N_MELS, STATE, HEADS, LAYERS, AUDIO_CTX, TEXT_CTX, FF = 80, 384, 6, 4, 1500, 448, 1536
HEAD_DIM = STATE // HEADS
EOT, SOT = 50257, 50258
LANGS = list(range(50259, 50358))
TRANSLATE, TRANSCRIBE, NO_SPEECH, NO_TIMESTAMPS = 50358, 50359, 50362, 50363
VOCAB = NO_TIMESTAMPS + 1 + 1501


class Net(g.Graph):
    """A graph with random weights and the blocks of a transformer."""

    def weight(self, shape, fan_in):
        return self.const(rng.standard_normal(shape).astype(np.float32) / np.sqrt(fan_in),
                          "float32")

    def linear(self, x, n_in, n_out):
        return self.op("MatMul", [x, self.weight((n_in, n_out), n_in)])

    def split_heads(self, x):
        """[t, STATE] to [HEADS, t, HEAD_DIM]."""
        return self.op("Transpose", [self.op("Reshape", [x, self.const([-1, HEADS, HEAD_DIM],
                                                                        "int64")])],
                       perm=[1, 0, 2])

    def attend(self, q, k, v, mask=None):
        """Heads [HEADS, tq, d] over [HEADS, tk, d]; returns (context [tq, STATE], weights)."""
        scores = self.op("MatMul", [q, self.op("Transpose", [k], perm=[0, 2, 1])])
        scores = self.op("Mul", [scores, self.const(1.0 / np.sqrt(HEAD_DIM), "float32")])
        if mask is not None:
            scores = self.op("Add", [scores, mask])
        weights = self.op("Softmax", [scores], axis=-1)
        context = self.op("Transpose", [self.op("MatMul", [weights, v])], perm=[1, 0, 2])
        return self.op("Reshape", [context, self.const([-1, STATE], "int64")]), weights

    def feed_forward(self, x):
        h = self.op("Relu", [self.linear(x, STATE, FF)])
        return self.op("Add", [x, self.linear(h, FF, STATE)])

    def residual(self, x, context):
        return self.op("Add", [x, self.linear(context, STATE, STATE)])


def encoder():
    n = Net()
    x = n.op("Relu", [n.op("Conv", ["mel", n.weight((STATE, N_MELS, 3), N_MELS * 3)],
                           pads=[1, 1], kernel_shape=[3])])
    x = n.op("Relu", [n.op("Conv", [x, n.weight((STATE, STATE, 3), STATE * 3)], pads=[1, 1],
                           strides=[2], kernel_shape=[3])])
    x = n.op("Reshape", [n.op("Transpose", [x], perm=[0, 2, 1]), n.const([-1, STATE], "int64")])
    x = n.op("Add", [x, n.weight((AUDIO_CTX, STATE), 1)])
    for _ in range(LAYERS):
        q, k, v = (n.split_heads(n.linear(x, STATE, STATE)) for _ in range(3))
        x = n.feed_forward(n.residual(x, n.attend(q, k, v)[0]))
    shape = n.const([1, 1, -1, STATE], "int64")
    ks = [n.op("Reshape", [n.linear(x, STATE, STATE), shape]) for _ in range(LAYERS)]
    vs = [n.op("Reshape", [n.linear(x, STATE, STATE), shape]) for _ in range(LAYERS)]
    n.output("Concat", ks, "n_layer_cross_k", axis=0)
    n.output("Concat", vs, "n_layer_cross_v", axis=0)
    cross = [LAYERS, 1, AUDIO_CTX, STATE]
    codes = ["en"] + ["x%02d" % i for i in range(1, len(LANGS))]
    metadata = {"model_type": "whisper-tiny", "n_mels": N_MELS, "n_audio_ctx": AUDIO_CTX,
                "n_text_layer": LAYERS, "n_text_ctx": TEXT_CTX, "n_text_state": STATE,
                "n_vocab": VOCAB, "sot": SOT, "eot": EOT, "blank_id": 220,
                "translate": TRANSLATE, "transcribe": TRANSCRIBE, "is_multilingual": 1,
                "no_timestamps": NO_TIMESTAMPS, "no_speech": NO_SPEECH,
                "sot_sequence": "%d,%d,%d" % (SOT, LANGS[0], TRANSCRIBE),
                "all_language_tokens": ",".join(map(str, LANGS)),
                "all_language_codes": ",".join(codes), "n_alignment_heads": HEADS}
    n.save(out + "/encoder.onnx", [g.tensor("mel", "float32", [1, N_MELS, 3000])],
           [g.tensor("n_layer_cross_k", "float32", cross),
            g.tensor("n_layer_cross_v", "float32", cross)], metadata)


def decoder():
    n = Net()
    offset = n.op("Squeeze", ["offset", n.const([0], "int64")])
    length = n.op("Squeeze", [n.op("Slice", [n.op("Shape", ["tokens"]), n.const([1], "int64"),
                                             n.const([2], "int64")]), n.const([0], "int64")])
    positions = n.op("Range", [offset, n.op("Add", [offset, length]), n.const(1, "int64")])
    embedding = n.weight((VOCAB, STATE), 1)
    x = n.op("Add", [n.op("Gather", [embedding, n.op("Reshape", ["tokens", n.const([-1], "int64")])]),
                     n.op("Gather", [n.weight((TEXT_CTX, STATE), 1), positions])])
    # Keys after a query's position are masked.
    later = n.op("Greater", [n.const(np.arange(TEXT_CTX).reshape(1, TEXT_CTX), "int64"),
                             n.op("Unsqueeze", [positions, n.const([1], "int64")])])
    mask = n.op("Where", [later, n.const(-1e9, "float32"), n.const(0.0, "float32")])
    where = n.op("Unsqueeze", [positions, n.const([1], "int64")])
    new_k, new_v = [], []
    weights = None
    for layer in range(LAYERS):
        q, k, v = (n.linear(x, STATE, STATE) for _ in range(3))
        caches = []
        for name, value, store in (("in_n_layer_self_k_cache", k, new_k),
                                   ("in_n_layer_self_v_cache", v, new_v)):
            cache = n.op("Reshape", [n.op("Gather", [name, n.const(layer, "int64")], axis=0),
                                     n.const([TEXT_CTX, STATE], "int64")])
            cache = n.op("ScatterND", [cache, where, value])
            store.append(n.op("Unsqueeze", [cache, n.const([0, 1], "int64")]))
            caches.append(n.split_heads(cache))
        x = n.residual(x, n.attend(n.split_heads(q), caches[0], caches[1], mask)[0])
        cross = [n.split_heads(n.op("Reshape", [n.op("Gather", [name, n.const(layer, "int64")], axis=0),
                                                n.const([-1, STATE], "int64")]))
                 for name in ("n_layer_cross_k", "n_layer_cross_v")]
        context, weights = n.attend(n.split_heads(n.linear(x, STATE, STATE)), cross[0], cross[1])
        x = n.feed_forward(n.residual(x, context))
    bias = np.zeros(VOCAB, np.float32)
    bias[EOT] = -1e4
    logits = n.op("Gemm", [x, embedding, n.const(bias, "float32")], transB=1)
    n.output("Unsqueeze", [logits, n.const([0], "int64")], "logits")
    n.output("Concat", new_k, "out_n_layer_self_k_cache", axis=0)
    n.output("Concat", new_v, "out_n_layer_self_v_cache", axis=0)
    n.output("Unsqueeze", [weights, n.const([0], "int64")], "cross_attention_weights")
    cache = [LAYERS, 1, TEXT_CTX, STATE]
    cross = [LAYERS, 1, "n_audio_ctx", STATE]
    n.save(out + "/decoder.onnx",
           [g.tensor("tokens", "int64", [1, "n"]),
            g.tensor("in_n_layer_self_k_cache", "float32", cache),
            g.tensor("in_n_layer_self_v_cache", "float32", cache),
            g.tensor("n_layer_cross_k", "float32", cross),
            g.tensor("n_layer_cross_v", "float32", cross),
            g.tensor("offset", "int64", [1])],
           [g.tensor("logits", "float32", [1, "n", VOCAB]),
            g.tensor("out_n_layer_self_k_cache", "float32", cache),
            g.tensor("out_n_layer_self_v_cache", "float32", cache),
            g.tensor("cross_attention_weights", "float32", [1, HEADS, "n", "n_audio_ctx"])])


encoder()
decoder()
with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    for i in range(EOT):
        f.write("%s %d\n" % (base64.b64encode(b" t%d" % i).decode(), i))
