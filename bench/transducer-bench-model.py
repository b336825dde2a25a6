"""A stateless transducer of realistic size for the transducer benchmark, with random
weights: the encoder takes 80-bin features [N, T, 80], subsamples them by 4 with two
stride-2 convolutions (80 -> 512 -> 512) and runs nine residual feed-forward blocks
(512 -> 2048 -> 512): about 20 million weights. The decoder embeds the last two tokens
(vocabulary 500) into 512 dimensions; the joiner projects both sides to 512, adds them and
gives 500 scores. A bias on the blank makes about one frame in four emit a token. Also
writes tokens.txt."""
import numpy as np

import onnxgen as g

out = g.out_dir()
rng = np.random.default_rng(0)
C, H, FF, V, BLOCKS, J, K = 80, 512, 2048, 500, 9, 512, 2
BLANK_BIAS = 6.0

inits = []


def weight(name, shape, fan_in):
    inits.append(g.const(name, rng.standard_normal(shape) / np.sqrt(fan_in), "float32"))
    return name


def const(name, value, dtype):
    inits.append(g.const(name, value, dtype))
    return name


# Encoder.
nodes = [g.node("Transpose", ["x"], ["x_t"], perm=[0, 2, 1])]
h = "x_t"
for i, (cin, cout) in enumerate([(C, H), (H, H)]):
    nodes.append(g.node("Conv", [h, weight("w_conv%d" % i, (cout, cin, 3), cin * 3)],
                        ["conv%d" % i], strides=[2], pads=[1, 1], kernel_shape=[3]))
    nodes.append(g.node("Relu", ["conv%d" % i], ["conv%d_relu" % i]))
    h = "conv%d_relu" % i
nodes.append(g.node("Transpose", [h], ["h0"], perm=[0, 2, 1]))
h = "h0"
for b in range(BLOCKS):
    nodes.append(g.node("MatMul", [h, weight("w_up%d" % b, (H, FF), H)], ["up%d" % b]))
    nodes.append(g.node("Relu", ["up%d" % b], ["act%d" % b]))
    nodes.append(g.node("MatMul", ["act%d" % b, weight("w_down%d" % b, (FF, H), FF)],
                        ["down%d" % b]))
    nodes.append(g.node("Add", [h, "down%d" % b], ["h%d" % (b + 1)]))
    h = "h%d" % (b + 1)
nodes.append(g.node("Identity", [h], ["encoder_out"]))
nodes.append(g.node("Add", ["x_lens", const("three", 3, "int64")], ["lens3"]))
nodes.append(g.node("Div", ["lens3", const("four", 4, "int64")], ["encoder_out_lens"]))
g.save(out + "/encoder.onnx",
       [g.tensor("x", "float32", ["N", "T", C]), g.tensor("x_lens", "int64", ["N"])],
       [g.tensor("encoder_out", "float32", ["N", "T_out", H]),
        g.tensor("encoder_out_lens", "int64", ["N"])],
       nodes, inits, metadata={"model_type": "brantel2"})

# Decoder: the mean of the embeddings of the last K tokens (-1 maps to a row of its own),
# projected.
inits = []
nodes = [
    g.node("Add", ["y", const("one", 1, "int64")], ["y1"]),
    g.node("Gather", [weight("embed", (V + 1, H), 1), "y1"], ["emb"], axis=0),
    g.node("ReduceMean", ["emb"], ["emb_mean"], axes=[1], keepdims=0),
    g.node("MatMul", ["emb_mean", weight("w_dec", (H, H), H)], ["dec"]),
    g.node("Relu", ["dec"], ["decoder_out"]),
]
g.save(out + "/decoder.onnx", [g.tensor("y", "int64", ["N", K])],
       [g.tensor("decoder_out", "float32", ["N", H])], nodes, inits,
       metadata={"vocab_size": V, "context_size": K})

# Joiner.
inits = []
bias = np.zeros(V, np.float32)
bias[0] = BLANK_BIAS
nodes = [
    g.node("MatMul", ["encoder_out", weight("w_enc", (H, J), H)], ["pe"]),
    g.node("MatMul", ["decoder_out", weight("w_pred", (H, J), H)], ["pd"]),
    g.node("Add", ["pe", "pd"], ["sum"]),
    g.node("Tanh", ["sum"], ["act"]),
    g.node("MatMul", ["act", weight("w_out", (J, V), J / 4)], ["proj"]),
    g.node("Add", ["proj", const("bias", bias, "float32")], ["logit"]),
]
g.save(out + "/joiner.onnx",
       [g.tensor("encoder_out", "float32", ["M", H]), g.tensor("decoder_out", "float32", ["M", H])],
       [g.tensor("logit", "float32", ["M", V])], nodes, inits)

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    f.write("<blk> 0\n")
    for i in range(1, V):
        f.write("\u2581t%d %d\n" % (i, i))
