"""Diarization models of realistic size for the speed benchmark.

The segmentation model has the shape of a pyannote segmentation network: 10 s windows
at 16 kHz, a strided convolutional front end with max pooling, four bidirectional LSTM
layers of 128 units and linear layers, about 1.5 million parameters, 589 output frames
of 7 powerset classes. The embedding model has x-vector proportions: frame-level layers,
mean and standard deviation pooling and segment-level layers, a few million parameters,
256 values. Both add their network's output at a tiny scale to the band-energy
decisions of the test models (csrc/diarization-test-models.py), so that the diarization
of the benchmark audio stays meaningful while the networks cost what real ones cost.
"""
import importlib.util
import math
import os

import numpy as np

import onnxgen as g

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "diarization_test_models", os.path.join(HERE, "..", "csrc", "diarization-test-models.py"))
tm = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tm)

RNG = np.random.default_rng(7)
TINY = np.float32(1e-6)


def weight(*shape):
    fan_in = int(np.prod(shape[1:])) if len(shape) > 1 else shape[0]
    return (RNG.standard_normal(shape) / math.sqrt(fan_in)).astype(np.float32)


def segmentation(path):
    sr, window, rs, r = 16000, 160000, 991, 270
    frames = (window - rs) // r + 1  # 589
    # Band-energy decisions over the pyannote framing (every second DFT bin).
    nodes, inits = tm.band_decisions(sr, rs, r, "decision", every_bin=2)

    # The network: strided convolutions with max pooling, then 4 bidirectional LSTMs.
    for name, shape in [("c1", (80, 1, 251)), ("c2", (60, 80, 5)), ("c3", (60, 60, 5))]:
        inits += [g.const(name + "_w", weight(*shape)), g.const(name + "_b", np.zeros(shape[0], np.float32))]
    nodes += [
        g.node("Conv", ["x", "c1_w", "c1_b"], ["h1"], strides=[10]),
        g.node("Abs", ["h1"], ["a1"]),
        g.node("MaxPool", ["a1"], ["p1"], kernel_shape=[3], strides=[3]),
        g.node("Conv", ["p1", "c2_w", "c2_b"], ["h2"]),
        g.node("LeakyRelu", ["h2"], ["a2"]),
        g.node("MaxPool", ["a2"], ["p2"], kernel_shape=[3], strides=[3]),
        g.node("Conv", ["p2", "c3_w", "c3_b"], ["h3"]),
        g.node("LeakyRelu", ["h3"], ["a3"]),
        g.node("MaxPool", ["a3"], ["p3"], kernel_shape=[3], strides=[3]),  # [1, 60, 589]
        g.node("Transpose", ["p3"], ["seq"], perm=[2, 0, 1]),  # [589, 1, 60]
    ]
    hidden, inp = 128, "seq"
    for layer, size in enumerate([60, 256, 256, 256]):
        w, rw = f"l{layer}_w", f"l{layer}_r"
        inits += [g.const(w, weight(2, 4 * hidden, size)), g.const(rw, weight(2, 4 * hidden, hidden))]
        out = f"l{layer}_y"
        nodes += [
            g.node("LSTM", [inp, w, rw], [out], hidden_size=hidden, direction="bidirectional"),
            g.node("Transpose", [out], [out + "_t"], perm=[0, 2, 1, 3]),  # [T, 1, 2, H]
            g.node("Reshape", [out + "_t", "seq_shape"], [out + "_r"]),
        ]
        inp = out + "_r"
    inits += [g.const("seq_shape", np.array([frames, 1, 2 * hidden], dtype=np.int64)),
              g.const("lin1", weight(256, 128)), g.const("lin2", weight(128, 128)),
              g.const("lin3", weight(128, 7)), g.const("tiny", TINY)]
    nodes += [
        g.node("Transpose", [inp], ["feat"], perm=[1, 0, 2]),  # [1, 589, 256]
        g.node("MatMul", ["feat", "lin1"], ["f1"]),
        g.node("LeakyRelu", ["f1"], ["g1"]),
        g.node("MatMul", ["g1", "lin2"], ["f2"]),
        g.node("LeakyRelu", ["f2"], ["g2"]),
        g.node("MatMul", ["g2", "lin3"], ["f3"]),
        g.node("LogSoftmax", ["f3"], ["net"], axis=2),
        g.node("Mul", ["net", "tiny"], ["small"]),
        g.node("Add", ["decision", "small"], ["y"]),
    ]
    meta = tm.segmentation_metadata(sr, window, rs, r, "pyannote-segmentation-bench")
    g.save(path, [g.tensor("x", "float32", [1, 1, window])],
           [g.tensor("y", "float32", [1, frames, 7])], nodes, inits, meta)


def embedding(path, dim=256):
    nodes, inits = tm.band_embedding(tm.classic_mel_centres(80, 20, 7600), "decision")
    inits += [g.const("f1", weight(80, 512)), g.const("f2", weight(512, 512)),
              g.const("f3", weight(512, 1500)),
              g.const("s1", weight(3000, 512)), g.const("s2", weight(512, 512)),
              g.const("s3", weight(512, dim - tm.SPEAKERS)), g.const("tiny", TINY)]
    nodes += [
        # Frame-level layers, statistics pooling, segment-level layers.
        g.node("MatMul", ["feats", "f1"], ["h1"]),
        g.node("Relu", ["h1"], ["a1"]),
        g.node("MatMul", ["a1", "f2"], ["h2"]),
        g.node("Relu", ["h2"], ["a2"]),
        g.node("MatMul", ["a2", "f3"], ["h3"]),
        g.node("Relu", ["h3"], ["a3"]),
        g.node("ReduceMean", ["a3"], ["mean"], axes=[1], keepdims=0),
        g.node("Mul", ["a3", "a3"], ["sq"]),
        g.node("ReduceMean", ["sq"], ["mean_sq"], axes=[1], keepdims=0),
        g.node("Mul", ["mean", "mean"], ["mean2"]),
        g.node("Sub", ["mean_sq", "mean2"], ["var"]),
        g.node("Relu", ["var"], ["var_pos"]),
        g.node("Sqrt", ["var_pos"], ["std"]),
        g.node("Concat", ["mean", "std"], ["stats"], axis=1),
        g.node("MatMul", ["stats", "s1"], ["e1"]),
        g.node("Relu", ["e1"], ["b1"]),
        g.node("MatMul", ["b1", "s2"], ["e2"]),
        g.node("Relu", ["e2"], ["b2"]),
        g.node("MatMul", ["b2", "s3"], ["e3"]),
        g.node("Mul", ["e3", "tiny"], ["small"]),
        g.node("Concat", ["decision", "small"], ["embs"], axis=1),
    ]
    meta = {"framework": "3d-speaker", "output_dim": dim, "sample_rate": 16000,
            "normalize_samples": 1, "language": "English"}
    g.save(path, [g.tensor("feats", "float32", [1, "T", 80])],
           [g.tensor("embs", "float32", [1, dim])], nodes, inits, meta)


def count_parameters(path):
    import onnx
    model = onnx.load(path)
    return sum(int(np.prod(t.dims)) for t in model.graph.initializer)


def main():
    out = g.out_dir()
    segmentation(os.path.join(out, "segmentation.onnx"))
    embedding(os.path.join(out, "embedding.onnx"))
    for name in ("segmentation.onnx", "embedding.onnx"):
        print(name, count_parameters(os.path.join(out, name)), "parameters")


if __name__ == "__main__":
    main()
