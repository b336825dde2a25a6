"""A Canary encoder and decoder with the shapes of a small multitask export (128 mel bins,
8-fold subsampling, 4 decoder layers of width 1024, 5248 tokens) for the Canary
benchmark, with random weights:

- encoder: a stride-8 convolution (128 -> 512), six residual feed-forward blocks
  (512 -> 2048 -> 512, one set of weights) and a projection to 1024; outputs the encoder
  states [1, T', 1024], their length and an all-ones mask [1, T'];
- decoder: tied token embedding and output projection (5248 x 1024), learned positions,
  and per layer self-attention over its state (the layer inputs of all earlier
  positions, grown by one row per call), cross-attention over the encoder states and a
  feed-forward block (1024 -> 2048 -> 1024); the four layers share one set of weights.
  A large bonus makes the next token known: words until TOKENS have been generated,
  then <|endoftext|>.

Also writes its tokens.txt."""
import numpy as np

import onnxgen as g

out = g.out_dir()
rng = np.random.default_rng(0)
C, SUB, ENC, ENC_FF, FF_BLOCKS = 128, 8, 512, 2048, 6
D, FF, LAYERS, V, POSITIONS = 1024, 2048, 4, 5248, 1024
PROMPT, TOKENS = 9, 150

SPECIALS = ["<unk>", "<|endoftext|>", "<|startofcontext|>", "<|startoftranscript|>",
            "<|emo:undefined|>", "<|pnc|>", "<|nopnc|>", "<|itn|>", "<|noitn|>",
            "<|notimestamp|>", "<|nodiarize|>", "<|en|>", "<|de|>", "<|es|>", "<|fr|>"]
EOS = SPECIALS.index("<|endoftext|>")
WORD0 = len(SPECIALS)


def weight(gr, shape, fan_in):
    return gr.const(rng.standard_normal(shape).astype(np.float32) / np.sqrt(fan_in), "float32")


def ints(gr, values):
    return gr.const(values, "int64")


def encoder():
    gr = g.Graph()
    x = gr.op("Transpose", ["features"], perm=[0, 2, 1])  # [1, C, T]
    x = gr.op("Conv", [x, weight(gr, (ENC, C, SUB), C * SUB)], strides=[SUB],
              kernel_shape=[SUB], pads=[0, SUB - 1])
    h = gr.op("Transpose", [gr.op("Relu", [x])], perm=[0, 2, 1])  # [1, T', ENC]
    up, down = weight(gr, (ENC, ENC_FF), ENC), weight(gr, (ENC_FF, ENC), ENC_FF)
    for _ in range(FF_BLOCKS):
        h = gr.op("Add", [h, gr.op("MatMul", [gr.op("Relu", [gr.op("MatMul", [h, up])]), down])])
    gr.output("MatMul", [h, weight(gr, (ENC, D), ENC)], "encoder_states")
    gr.output("Div", [gr.op("Add", ["features_length", ints(gr, SUB - 1)]), ints(gr, SUB)],
              "encoded_lengths")
    frames = gr.op("Slice", [gr.op("Shape", ["encoder_states"]), ints(gr, [1]), ints(gr, [2])])
    gr.output("ConstantOfShape", [gr.op("Concat", [ints(gr, [1]), frames], axis=0)],
              "encoder_mask", value=g.const("one", [1], "int64"))
    gr.save(out + "/encoder.onnx",
            [g.tensor("features", "float32", [1, "T", C]),
             g.tensor("features_length", "int64", [1])],
            [g.tensor("encoder_states", "float32", [1, "frames", D]),
             g.tensor("encoded_lengths", "int64", [1]),
             g.tensor("encoder_mask", "int64", [1, "frames"])],
            {"model_type": "EncDecMultiTaskModel", "vocab_size": V, "subsampling_factor": SUB,
             "feat_dim": C, "normalize_type": "per_feature", "num_decoder_layers": LAYERS,
             "decoder_hidden_size": D})


def attention(gr, q, keys, bias=None):
    """Softmax(q keys^T / sqrt(D) + bias) keys for q [1, 1, D], keys [1, n, D]."""
    scores = gr.op("Mul", [gr.op("MatMul", [q, gr.op("Transpose", [keys], perm=[0, 2, 1])]),
                           gr.const(1.0 / np.sqrt(D), "float32")])
    if bias is not None:
        scores = gr.op("Add", [scores, bias])
    return gr.op("MatMul", [gr.op("Softmax", [scores], axis=-1), keys])


def decoder():
    gr = g.Graph()
    ids = gr.op("Reshape", [gr.op("Cast", ["tokens"], to=7), ints(gr, [2])])
    token = gr.op("Gather", [ids, ints(gr, 0)], axis=0)
    position = gr.op("Gather", [ids, ints(gr, 1)], axis=0)
    embedding = weight(gr, (V, D), D)
    x = gr.op("Add", [gr.op("Gather", [embedding, token]),
                      gr.op("Gather", [weight(gr, (POSITIONS, D), D), position])])
    x = gr.op("Reshape", [x, ints(gr, [1, 1, D])])
    mask = gr.op("Unsqueeze", [gr.op("Cast", ["encoder_mask"], to=1), ints(gr, [1])])
    cross_bias = gr.op("Mul", [gr.op("Sub", [gr.const(1.0, "float32"), mask]),
                               gr.const(-1e4, "float32")])
    wq, wo, wc = (weight(gr, (D, D), D) for _ in range(3))
    up, down = weight(gr, (D, FF), D), weight(gr, (FF, D), FF)
    for layer in range(LAYERS):
        state = gr.output("Concat", ["state_%d" % layer, x], "next_state_%d" % layer, axis=1)
        x = gr.op("Add", [x, gr.op("MatMul", [attention(gr, gr.op("MatMul", [x, wq]), state), wo])])
        x = gr.op("Add", [x, gr.op("MatMul", [attention(gr, x, "encoder_states", cross_bias), wc])])
        x = gr.op("Add", [x, gr.op("MatMul", [gr.op("Relu", [gr.op("MatMul", [x, up])]), down])])
    logits = gr.op("Gemm", [gr.op("Reshape", [x, ints(gr, [1, D])]), embedding], transB=1)
    done = gr.op("Not", [gr.op("Less", [position, ints(gr, PROMPT - 1 + TOKENS)])])
    word = gr.op("Add", [gr.op("Mod", [position, ints(gr, V - WORD0)]), ints(gr, WORD0)])
    target = gr.op("Where", [done, ints(gr, EOS), word])
    bonus = gr.op("Cast", [gr.op("Equal", [gr.op("Range", [ints(gr, 0), ints(gr, V), ints(gr, 1)]),
                                           target])], to=1)
    logits = gr.op("Add", [logits, gr.op("Mul", [bonus, gr.const(1e4, "float32")])])
    gr.output("Reshape", [logits, ints(gr, [1, 1, V])], "logits")
    states = ["state_%d" % i for i in range(LAYERS)]
    gr.save(out + "/decoder.onnx",
            [g.tensor("tokens", "int32", [1, 2])] +
            [g.tensor(s, "float32", [1, "t", D]) for s in states] +
            [g.tensor("encoder_states", "float32", [1, "frames", D]),
             g.tensor("encoder_mask", "int64", [1, "frames"])],
            [g.tensor("logits", "float32", [1, 1, V])] +
            [g.tensor("next_" + s, "float32", [1, "t1", D]) for s in states])


encoder()
decoder()
with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    for i, s in enumerate(SPECIALS):
        f.write("%s %d\n" % (s, i))
    for i in range(WORD0, V):
        f.write("\u2581w%d %d\n" % (i, i))
