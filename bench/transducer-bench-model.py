"""A stateless transducer of realistic size for the transducer benchmark, with random
weights: the encoder takes 80-bin features [N, T, 80], subsamples them by 4 with two
stride-2 convolutions (80 -> 512 -> 512) and runs nine residual feed-forward blocks
(512 -> 2048 -> 512): about 20 million weights. The decoder embeds the last two tokens
(vocabulary 500) into 512 dimensions; the joiner projects both sides to 512, adds them and
gives 500 scores. A bias on the blank makes about one frame in five emit a token. Also
writes tokens.txt."""
import numpy as np

import benchgen
import onnxgen as g

out = g.out_dir()
C, H, FF, V, BLOCKS, J, K = 80, 512, 2048, 500, 9, 512, 2
BLANK_BIAS = 7.5

# Encoder.
enc = benchgen.Layers(seed=0)
enc.nodes.append(g.node("Transpose", ["x"], ["x_t"], perm=[0, 2, 1]))
x = enc.conv_subsampling("x_t", [C, H, H])
enc.nodes.append(g.node("Transpose", [x], ["h0"], perm=[0, 2, 1]))
h = enc.residual_blocks("h0", H, FF, BLOCKS)
enc.nodes.append(g.node("Identity", [h], ["encoder_out"]))
enc.inits += [g.const("three", 3, "int64"), g.const("four", 4, "int64")]
enc.nodes.append(g.node("Add", ["x_lens", "three"], ["lens3"]))
enc.nodes.append(g.node("Div", ["lens3", "four"], ["encoder_out_lens"]))
g.save(out + "/encoder.onnx",
       [g.tensor("x", "float32", ["N", "T", C]), g.tensor("x_lens", "int64", ["N"])],
       [g.tensor("encoder_out", "float32", ["N", "T_out", H]),
        g.tensor("encoder_out_lens", "int64", ["N"])],
       enc.nodes, enc.inits, metadata={"model_type": "brantel2"})

# Decoder: the mean of the embeddings of the last K tokens (-1 maps to a row of its own),
# projected.
dec = benchgen.Layers(seed=1)
dec.inits.append(g.const("one", 1, "int64"))
dec.nodes += [
    g.node("Add", ["y", "one"], ["y1"]),
    g.node("Gather", [dec.weight("embed", (V + 1, H), 1), "y1"], ["emb"], axis=0),
    g.node("ReduceMean", ["emb"], ["emb_mean"], axes=[1], keepdims=0),
    g.node("MatMul", ["emb_mean", dec.weight("w_dec", (H, H), H)], ["dec"]),
    g.node("Relu", ["dec"], ["decoder_out"]),
]
g.save(out + "/decoder.onnx", [g.tensor("y", "int64", ["N", K])],
       [g.tensor("decoder_out", "float32", ["N", H])], dec.nodes, dec.inits,
       metadata={"vocab_size": V, "context_size": K})

# Joiner.
joi = benchgen.Layers(seed=2)
bias = np.zeros(V, np.float32)
bias[0] = BLANK_BIAS
joi.inits.append(g.const("bias", bias, "float32"))
joi.nodes += [
    g.node("MatMul", ["encoder_out", joi.weight("w_enc", (H, J), H)], ["pe"]),
    g.node("MatMul", ["decoder_out", joi.weight("w_pred", (H, J), H)], ["pd"]),
    g.node("Add", ["pe", "pd"], ["sum"]),
    g.node("Tanh", ["sum"], ["act"]),
    g.node("MatMul", ["act", joi.weight("w_out", (J, V), J / 4)], ["proj"]),
    g.node("Add", ["proj", "bias"], ["logit"]),
]
g.save(out + "/joiner.onnx",
       [g.tensor("encoder_out", "float32", ["M", H]), g.tensor("decoder_out", "float32", ["M", H])],
       [g.tensor("logit", "float32", ["M", V])], joi.nodes, joi.inits)

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    f.write("<blk> 0\n")
    for i in range(1, V):
        f.write("\u2581t%d %d\n" % (i, i))
