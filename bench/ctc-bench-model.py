"""A NeMo-style CTC model of realistic size for the CTC benchmark: 80-bin features
[N, 80, T] in, two stride-2 convolutions (80 -> 256 -> 256), six residual feed-forward
blocks (256 -> 1024 -> 256) and a 500-class output with log-softmax; about 3.4 million
random weights. Also writes its tokens.txt."""
import benchgen
import onnxgen as g

out = g.out_dir()
C, H, FF, V, BLOCKS = 80, 256, 1024, 500, 6

layers = benchgen.Layers(seed=0)
x = layers.conv_subsampling("audio_signal", [C, H, H])
layers.nodes.append(g.node("Transpose", [x], ["h0"], perm=[0, 2, 1]))
h = layers.residual_blocks("h0", H, FF, BLOCKS)
layers.nodes.append(g.node("MatMul", [h, layers.weight("w_out", (H, V), H)], ["logits"]))
layers.nodes.append(g.node("LogSoftmax", ["logits"], ["logprobs"], axis=-1))

g.save(out + "/nemo-ctc-bench.onnx",
       [g.tensor("audio_signal", "float32", ["N", C, "T"]), g.tensor("length", "int64", ["N"])],
       [g.tensor("logprobs", "float32", ["N", "T_out", V])], layers.nodes, layers.inits,
       metadata={"vocab_size": V, "subsampling_factor": 4, "normalize_type": "per_feature",
                 "model_type": "EncDecCTCModelBPE"})

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    f.write("<blk> 0\n")
    for i in range(1, V):
        f.write("\u2581t%d %d\n" % (i, i))
