"""NeMo transducer networks of realistic size for the NeMo transducer benchmark, with random
weights:

- encoder: 80-bin features [N, 80, T] in, three stride-2 convolutions (80 -> 256 -> 256 ->
  512), nine residual feed-forward blocks (512 -> 2048 -> 512); about 19.5 million weights, stored
  once in encoder.weights and shared by encoder.onnx and tdt-encoder.onnx, which differ
  only in their metadata (the TDT one names a "tdt" checkpoint in its url);
- decoder: token embedding and two LSTM layers of 640 (states [2, N, 640]);
- joiner: 512 and 640 projected to 640, ReLU, 1025 token scores (joiner.onnx) or 1025 + 5
  (tdt-joiner.onnx);
- decoder-batch1.onnx, joiner-batch1.onnx and tdt-joiner-batch1.onnx: the same networks
  exported for one path (the batch axis of every input and output fixed to 1).

The blank's bias makes it win most frames; on the others tokens come in bursts (a random
joiner hardly depends on the prediction network), about 120 tokens in 15 s for the plain
model. Also writes tokens.txt."""
import os

import numpy as np
import onnx

import benchgen
import onnxgen as g

out = g.out_dir()
rng = np.random.default_rng(0)
C, E, FF, BLOCKS, SUB = 80, 512, 2048, 9, 8
V = 1025  # 1024 tokens and the blank, last
LAYERS, H = 2, 640
J = 640
BLANK_BIAS = 18.0
OUT_SCALE = 3.0  # peaked token scores, as a trained joiner gives
NUM_DURATIONS = 5


def weight(gr, shape, fan_in, scale=1.0):
    return gr.const(rng.standard_normal(shape) * (scale / np.sqrt(fan_in)), "float32")


def encoder():
    enc = benchgen.Layers(seed=0)
    x = enc.conv_subsampling("audio_signal", [C, 256, 256, E])
    enc.nodes.append(g.node("Transpose", [x], ["h0"], perm=[0, 2, 1]))
    h = enc.residual_blocks("h0", E, FF, BLOCKS)
    enc.nodes.append(g.node("Transpose", [h], ["outputs"], perm=[0, 2, 1]))
    # ceil(length / 8): three stride-2 convolutions with padding.
    enc.inits += [g.const("seven", SUB - 1, "int64"), g.const("eight", SUB, "int64")]
    enc.nodes.append(g.node("Add", ["length", "seven"], ["length7"]))
    enc.nodes.append(g.node("Div", ["length7", "eight"], ["encoded_lengths"]))
    model = g.build([g.tensor("audio_signal", "float32", ["N", C, "T"]),
                     g.tensor("length", "int64", ["N"])],
                    [g.tensor("outputs", "float32", ["N", E, "T1"]),
                     g.tensor("encoded_lengths", "int64", ["N"])],
                    enc.nodes, enc.inits)
    meta = {"vocab_size": str(V - 1), "subsampling_factor": str(SUB),
            "pred_rnn_layers": str(LAYERS), "pred_hidden": str(H),
            "normalize_type": "per_feature", "feat_dim": str(C),
            "model_type": "EncDecRNNTBPEModel"}
    for key, value in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.save_model(model, os.path.join(out, "encoder.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="encoder.weights",
                    size_threshold=1024)

    # The same graph and weights file with a TDT checkpoint named in the metadata.
    tdt = onnx.load(os.path.join(out, "encoder.onnx"), load_external_data=False)
    entry = tdt.metadata_props.add()
    entry.key, entry.value = "url", "https://example.org/models/parakeet-tdt-bench.nemo"
    onnx.save_model(tdt, os.path.join(out, "tdt-encoder.onnx"))


def decoder():
    gr = g.Graph()
    ids = gr.op("Cast", ["targets"], to=g.DTYPES["int64"])
    emb = gr.op("Gather", [weight(gr, (V, H), 1), ids])  # [N, 1, H]
    x = gr.op("Transpose", [emb], perm=[1, 0, 2])  # [1, N, H]
    hs, cs = [], []
    for layer in range(LAYERS):
        def state(name):
            return gr.op("Slice", [name, gr.const([layer], "int64"),
                                   gr.const([layer + 1], "int64"), gr.const([0], "int64")])
        y = gr.name("lstm_y")
        yh, yc = gr.name("lstm_h"), gr.name("lstm_c")
        gr.nodes.append(g.node("LSTM", [x, weight(gr, (1, 4 * H, H), H),
                                        weight(gr, (1, 4 * H, H), H),
                                        gr.const(np.zeros((1, 8 * H)), "float32"), "",
                                        state("states.1"), state("onnx::Slice_3")],
                               [y, yh, yc], hidden_size=H))
        x = gr.op("Squeeze", [y, gr.const([1], "int64")])  # [1, N, H]
        hs.append(yh)
        cs.append(yc)
    gr.output("Transpose", [x], "outputs", perm=[1, 2, 0])  # [N, H, 1]
    gr.output("Identity", ["target_length"], "prednet_lengths")
    gr.output("Concat", hs, "states", axis=0)
    gr.output("Concat", cs, "162", axis=0)
    state = [LAYERS, "N", H]
    gr.save(os.path.join(out, "decoder.onnx"),
            [g.tensor("targets", "int32", ["N", 1]), g.tensor("target_length", "int32", ["N"]),
             g.tensor("states.1", "float32", state), g.tensor("onnx::Slice_3", "float32", state)],
            [g.tensor("outputs", "float32", ["N", H, 1]),
             g.tensor("prednet_lengths", "int32", ["N"]), g.tensor("states", "float32", state),
             g.tensor("162", "float32", state)])


def joiner(name, width):
    gr = g.Graph()
    e = gr.op("MatMul", [gr.op("Transpose", ["encoder_outputs"], perm=[0, 2, 1]),
                         weight(gr, (E, J), E)])
    d = gr.op("MatMul", [gr.op("Transpose", ["decoder_outputs"], perm=[0, 2, 1]),
                         weight(gr, (H, J), H)])
    hidden = gr.op("Relu", [gr.op("Add", [e, d])])
    bias = np.zeros(width, np.float32)
    bias[V - 1] = BLANK_BIAS
    y = gr.op("Add", [gr.op("MatMul", [hidden, weight(gr, (J, width), J, OUT_SCALE)]),
                      gr.const(bias, "float32")])
    gr.output("Unsqueeze", [y, gr.const([2], "int64")], "outputs")
    gr.save(os.path.join(out, name),
            [g.tensor("encoder_outputs", "float32", ["N", E, 1]),
             g.tensor("decoder_outputs", "float32", ["N", H, 1])],
            [g.tensor("outputs", "float32", ["N", 1, 1, width])])


def batch_of_one(name):
    """Writes <name>-batch1.onnx: <name>.onnx with every "N" axis of its inputs and outputs
    fixed to 1."""
    model = onnx.load(os.path.join(out, name + ".onnx"))
    for value in list(model.graph.input) + list(model.graph.output):
        for dim in value.type.tensor_type.shape.dim:
            if dim.dim_param == "N":
                dim.dim_value = 1
    onnx.checker.check_model(model)
    onnx.save_model(model, os.path.join(out, name + "-batch1.onnx"))


encoder()
decoder()
joiner("joiner.onnx", V)
joiner("tdt-joiner.onnx", V + NUM_DURATIONS)
for network in ["decoder", "joiner", "tdt-joiner"]:
    batch_of_one(network)

with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
    for i in range(V - 1):
        f.write("\u2581t%d %d\n" % (i, i))
    f.write("<blk> %d\n" % (V - 1))
