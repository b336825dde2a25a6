"""A NeMo-style CTC model of realistic size for the CTC benchmark: 80-bin features
[N, 80, T] in, two stride-2 convolutions (80 -> 256 -> 256), six residual feed-forward
blocks (256 -> 1024 -> 256) and a 500-class output with log-softmax; about 3.4 million
random weights. Also writes its tokens.txt."""
import numpy as np

import onnxgen as g

out = g.out_dir()
rng = np.random.default_rng(0)
C, H, FF, V, BLOCKS = 80, 256, 1024, 500, 6

nodes, inits = [], []


def weight(name, shape, fan_in):
    inits.append(g.const(name, rng.standard_normal(shape) / np.sqrt(fan_in), "float32"))
    return name


x = "audio_signal"
for i, (cin, cout) in enumerate([(C, H), (H, H)]):
    y = "conv%d" % i
    nodes.append(g.node("Conv", [x, weight("w_conv%d" % i, (cout, cin, 3), cin * 3)], [y],
                        strides=[2], pads=[1, 1], kernel_shape=[3]))
    nodes.append(g.node("Relu", [y], [y + "_relu"]))
    x = y + "_relu"
nodes.append(g.node("Transpose", [x], ["h0"], perm=[0, 2, 1]))
h = "h0"
for b in range(BLOCKS):
    nodes.append(g.node("MatMul", [h, weight("w_up%d" % b, (H, FF), H)], ["up%d" % b]))
    nodes.append(g.node("Relu", ["up%d" % b], ["act%d" % b]))
    nodes.append(g.node("MatMul", ["act%d" % b, weight("w_down%d" % b, (FF, H), FF)],
                        ["down%d" % b]))
    nodes.append(g.node("Add", [h, "down%d" % b], ["h%d" % (b + 1)]))
    h = "h%d" % (b + 1)
nodes.append(g.node("MatMul", [h, weight("w_out", (H, V), H)], ["logits"]))
nodes.append(g.node("LogSoftmax", ["logits"], ["logprobs"], axis=-1))

g.save(out + "/nemo-ctc-bench.onnx",
       [g.tensor("audio_signal", "float32", ["N", C, "T"]), g.tensor("length", "int64", ["N"])],
       [g.tensor("logprobs", "float32", ["N", "T_out", V])], nodes, inits,
       metadata={"vocab_size": V, "subsampling_factor": 4, "normalize_type": "per_feature",
                 "model_type": "EncDecCTCModelBPE"})

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    f.write("<blk> 0\n")
    for i in range(1, V):
        f.write("\u2581t%d %d\n" % (i, i))
