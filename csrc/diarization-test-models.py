"""Small diarization models for the tests.

The segmentation model measures the energy of three frequency bands in every output
frame: local speaker k talks when band k is loud. The test voices are filtered into
these bands, so each voice reads as one local speaker and two tones in two bands as two.
The embedding models average the mel energies of the same bands over a region, so their
embeddings of different voices point in different directions.
"""
import math

import numpy as np

import onnxgen as g

BANDS = [(80, 700), (850, 1900), (2100, 3800)]  # Hz, one per local speaker
SPEAKERS = len(BANDS)
# Powerset classes for 3 speakers, at most 2 at once: {}, {0}, {1}, {2}, {0,1}, {0,2}, {1,2}.
CLASSES = [(), (0,), (1,), (2,), (0, 1), (0, 2), (1, 2)]
THRESHOLD_DB = -20.0  # band energy (dB) above which a band counts as active ...
RELATIVE_DB = 25.0  # ... unless it is this far below the loudest band (leakage, clicks)
GAIN = 0.5  # logit per dB


def band_filters(sample_rate, frame_length):
    """Hann-windowed cosine and sine rows for every DFT bin inside a band, and the 0/1
    matrix that sums their squares into band energies."""
    window = np.hanning(frame_length)
    t = np.arange(frame_length)
    rows, band_of_row = [], []
    for b, (lo, hi) in enumerate(BANDS):
        for k in range(frame_length // 2 + 1):
            if lo <= k * sample_rate / frame_length < hi:
                for fn in (np.cos, np.sin):
                    rows.append(window * fn(2 * math.pi * k * t / frame_length))
                    band_of_row.append(b)
    weights = np.array(rows, dtype=np.float32)[:, None, :]
    summing = np.zeros((len(rows), SPEAKERS), dtype=np.float32)
    summing[np.arange(len(rows)), band_of_row] = 1
    return weights, summing


def class_matrix():
    """Maps [log p(active), log p(inactive)] per speaker to powerset log-probabilities."""
    m = np.zeros((2 * SPEAKERS, len(CLASSES)), dtype=np.float32)
    for c, members in enumerate(CLASSES):
        for k in range(SPEAKERS):
            m[k if k in members else SPEAKERS + k, c] = 1
    return m


def band_decisions(sample_rate, frame_length, frame_shift, output, every_bin=1):
    """Nodes and weights from input "x" [1, 1, samples] to `output` [1, frames, classes]:
    powerset log-probabilities from the band energies of frames of `frame_length` samples
    every `frame_shift` samples (using every `every_bin`-th DFT bin of the bands)."""
    weights, summing = band_filters(sample_rate, frame_length)
    keep = (np.arange(len(weights)) // 2) % every_bin == 0  # cos and sin rows together
    nodes = [
        g.node("Conv", ["x", "filters"], ["proj"], strides=[frame_shift]),
        g.node("Mul", ["proj", "proj"], ["power"]),
        g.node("Transpose", ["power"], ["power_t"], perm=[0, 2, 1]),
        g.node("MatMul", ["power_t", "summing"], ["energy"]),
        g.node("Add", ["energy", "eps"], ["energy_eps"]),
        g.node("Log", ["energy_eps"], ["log_energy"]),
        g.node("Mul", ["log_energy", "db_scale"], ["db"]),
        g.node("ReduceMax", ["db"], ["loudest"], axes=[2], keepdims=1),
        g.node("Sub", ["loudest", "relative"], ["relative_floor"]),
        g.node("Max", ["relative_floor", "threshold"], ["floor"]),
        g.node("Sub", ["db", "floor"], ["above"]),
        g.node("Mul", ["above", "gain"], ["z"]),
        g.node("Neg", ["z"], ["neg_z"]),
        g.node("Softplus", ["neg_z"], ["sp_neg"]),
        g.node("Softplus", ["z"], ["sp_pos"]),
        g.node("Concat", ["sp_neg", "sp_pos"], ["neg_logp"], axis=2),
        g.node("Neg", ["neg_logp"], ["logp"]),
        g.node("MatMul", ["logp", "classes"], [output]),
    ]
    inits = [
        g.const("filters", weights[keep]),
        g.const("summing", summing[keep]),
        g.const("eps", np.float32(1e-10)),
        g.const("db_scale", np.float32(10 / math.log(10))),
        g.const("relative", np.float32(RELATIVE_DB)),
        g.const("threshold", np.float32(THRESHOLD_DB)),
        g.const("gain", np.float32(GAIN)),
        g.const("classes", class_matrix()),
    ]
    return nodes, inits


def segmentation_metadata(sample_rate, window, frame_length, frame_shift, model_type):
    return {
        "model_type": model_type,
        "sample_rate": sample_rate,
        "window_size": window,
        "receptive_field_size": frame_length,
        "receptive_field_shift": frame_shift,
        "num_speakers": SPEAKERS,
        "powerset_max_classes": 2,
        "num_classes": len(CLASSES),
    }


def cast_output(nodes, name, out_type):
    """Renames the float output `name` of `nodes` and casts it to `out_type` under `name`
    (models whose outputs are not what the program reads)."""
    if out_type == "float32":
        return
    for node in nodes:
        outputs = [name + "_float" if o == name else o for o in node.output]
        del node.output[:]
        node.output.extend(outputs)
    nodes.append(g.node("Cast", [name + "_float"], [name], to=g.DTYPES[out_type]))


def segmentation(path, sample_rate=16000, seconds=2, metadata=None, dynamic_frames=False,
                 out_type="float32"):
    window = sample_rate * seconds
    frame_length = sample_rate * 32 // 1000  # 32 ms
    frame_shift = frame_length // 2
    frames = (window - frame_length) // frame_shift + 1
    meta = segmentation_metadata(sample_rate, window, frame_length, frame_shift,
                                 "pyannote-segmentation-test")
    meta.update(metadata or {})
    meta = {k: v for k, v in meta.items() if v is not None}
    nodes, inits = band_decisions(sample_rate, frame_length, frame_shift, "y")
    cast_output(nodes, "y", out_type)
    # With a dynamic input length the frame count is known only when the model runs.
    out_frames = "frames" if dynamic_frames else frames
    g.save(path, [g.tensor("x", "float32", [1, 1, "samples" if dynamic_frames else window])],
           [g.tensor("y", out_type, [1, out_frames, len(CLASSES)])], nodes, inits, meta)


def band_embedding(centres, output):
    """Nodes and weights from "feats" [1, T, bins] (log mel) to `output` [1, 3]: the root
    mean mel energy of each band."""
    nodes = [
        g.node("Exp", ["feats"], ["energy"]),
        g.node("MatMul", ["energy", "bands"], ["band_energy"]),
        g.node("ReduceMean", ["band_energy"], ["band_mean"], axes=[1], keepdims=0),
        g.node("Sqrt", ["band_mean"], [output]),
    ]
    return nodes, [g.const("bands", band_average(centres))]


def classic_mel_centres(num_bins, low, high):
    mel = lambda f: 1127 * np.log(1 + f / 700)
    inv = lambda m: 700 * (np.exp(m / 1127) - 1)
    step = (mel(high) - mel(low)) / (num_bins + 1)
    return inv(mel(low) + step * np.arange(1, num_bins + 1))


def slaney_mel_centres(num_bins, low, high):
    def mel(f):
        return np.where(f < 1000, 3 * f / 200, 15 + np.log(np.maximum(f, 1e-9) / 1000) * 27 / np.log(6.4))

    def inv(m):
        return np.where(m < 15, 200 * m / 3, 1000 * np.exp((m - 15) * np.log(6.4) / 27))

    points = np.linspace(mel(np.float64(low)), mel(np.float64(high)), num_bins + 2)
    return inv(points[1:-1])


def band_average(centres):
    """num_bins x SPEAKERS averaging matrix over the mel bins whose centre is in a band."""
    m = np.zeros((len(centres), SPEAKERS), dtype=np.float32)
    for b, (lo, hi) in enumerate(BANDS):
        inside = (centres >= lo) & (centres < hi)
        m[inside, b] = 1.0 / inside.sum()
    return m


def general_embedding(path, metadata=None, output=None, sample_rate=16000, out_type="float32"):
    """WeSpeaker / 3D-Speaker layout: feats [1, T, 80] -> embedding [1, 3]. `output`
    optionally adds a constant to the embedding (NaN or inf variants)."""
    meta = {"framework": "wespeaker", "output_dim": SPEAKERS, "sample_rate": sample_rate,
            "normalize_samples": 1, "language": "English"}
    meta.update(metadata or {})
    meta = {k: v for k, v in meta.items() if v is not None}
    high = sample_rate / 2 - 400
    nodes, inits = band_embedding(classic_mel_centres(80, 20, high), "root")
    nodes.append(g.node("Add", ["root", "extra"], ["embs"]))
    cast_output(nodes, "embs", out_type)
    inits.append(g.const("extra", np.asarray(output if output is not None else [0] * SPEAKERS,
                                             dtype=np.float32)))
    g.save(path, [g.tensor("feats", "float32", [1, "T", 80])],
           [g.tensor("embs", out_type, [1, SPEAKERS])], nodes, inits, meta)


def mean_embedding(path, metadata=None):
    """General layout whose embedding is the mean feature vector: shows normalisation."""
    meta = {"framework": "3d-speaker", "output_dim": 80, "sample_rate": 16000,
            "normalize_samples": 1, "language": "Chinese"}
    meta.update(metadata or {})
    g.save(path, [g.tensor("x", "float32", [1, "T", 80])], [g.tensor("y", "float32", [1, 80])],
           [g.node("ReduceMean", ["x"], ["y"], axes=[1], keepdims=0)], [], meta)


def nemo_embedding(path, metadata=None, one_output=False):
    """NeMo layout: audio_signal [1, 80, T] and length [1] -> logits [1, 4], embs [1, 3]."""
    # normalize_samples is not a NeMo key; it lets the general model's loader read every
    # key of its own before it refuses the framework.
    meta = {"framework": "nemo", "output_dim": SPEAKERS, "feat_dim": 80, "sample_rate": 16000,
            "normalize_samples": 1,
            "window_size_ms": 25, "window_stride_ms": 10, "language": "English",
            "window_type": "hann"}
    meta.update(metadata or {})
    meta = {k: v for k, v in meta.items() if v is not None}
    nodes = [
        g.node("Exp", ["audio_signal"], ["energy"]),
        g.node("MatMul", ["bands_t", "energy"], ["band_energy"]),
        g.node("ReduceSum", ["band_energy", "time_axis"], ["total"], keepdims=0),
        g.node("Cast", ["length"], ["length_f"], to=g.DTYPES["float32"]),
        g.node("Div", ["total", "length_f"], ["mean"]),
        g.node("Sqrt", ["mean"], ["embs"]),
        g.node("MatMul", ["embs", "head"], ["logits"]),
    ]
    inits = [g.const("bands_t", band_average(slaney_mel_centres(80, 0, 7600)).T.copy()),
             g.const("time_axis", np.array([2], dtype=np.int64)),
             g.const("head", np.ones((SPEAKERS, 4), dtype=np.float32))]
    outputs = [g.tensor("logits", "float32", [1, 4]), g.tensor("embs", "float32", [1, SPEAKERS])]
    if one_output:
        outputs = outputs[1:]
        nodes = nodes[:-1]
        inits = inits[:-1]
    g.save(path, [g.tensor("audio_signal", "float32", [1, 80, "T"]),
                  g.tensor("length", "int64", [1])], outputs, nodes, inits, meta)


def main():
    out = g.out_dir()
    p = lambda name: f"{out}/{name}"
    segmentation(p("segmentation.onnx"))
    segmentation(p("segmentation-8k.onnx"), sample_rate=8000)
    segmentation(p("segmentation-no-num-classes.onnx"), metadata={"num_classes": None})
    segmentation(p("segmentation-negative-window.onnx"), metadata={"window_size": " -5"})
    segmentation(p("segmentation-rate-16k.onnx"), metadata={"sample_rate": "16k"})
    segmentation(p("segmentation-too-few-classes.onnx"), metadata={"num_classes": 5})
    segmentation(p("segmentation-wide-output.onnx"),
                 metadata={"num_speakers": 2, "num_classes": 4})
    segmentation(p("segmentation-too-many-frames.onnx"),
                 metadata={"receptive_field_shift": 512})
    segmentation(p("segmentation-too-many-frames-dynamic.onnx"),
                 metadata={"receptive_field_shift": 512}, dynamic_frames=True)
    segmentation(p("segmentation-zero-frame-shift.onnx"), metadata={"receptive_field_shift": 0})
    segmentation(p("segmentation-three-per-class.onnx"), metadata={"powerset_max_classes": 3})
    segmentation(p("segmentation-float16.onnx"), out_type="float16")
    segmentation(p("segmentation-double.onnx"), out_type="float64")

    general_embedding(p("embedding-wespeaker.onnx"))
    general_embedding(p("embedding-3dspeaker.onnx"),
                      metadata={"framework": "3d-speaker", "normalize_samples": 0})
    general_embedding(p("embedding-nan.onnx"), output=[math.nan, 0, 0])
    general_embedding(p("embedding-inf.onnx"), output=[math.inf, 0, 0])
    general_embedding(p("embedding-double.onnx"), out_type="float64")
    general_embedding(p("embedding-no-language.onnx"), metadata={"language": None})
    general_embedding(p("embedding-rate-16k.onnx"), metadata={"sample_rate": "16k"})
    general_embedding(p("embedding-framework-case.onnx"), metadata={"framework": "WeSpeaker"})
    general_embedding(p("embedding-framework-unknown.onnx"), metadata={"framework": "titanet"})
    general_embedding(p("embedding-framework-hostile.onnx"),
                      metadata={"framework": "\x1b]0;owned\x07\n" + "y" * 1000})
    general_embedding(p("embedding-no-framework.onnx"), metadata={"framework": None})
    general_embedding(p("embedding-per-feature.onnx"),
                      metadata={"feature_normalize_type": "per_feature"})
    mean_embedding(p("embedding-mean.onnx"))
    mean_embedding(p("embedding-mean-global-mean.onnx"),
                   metadata={"feature_normalize_type": "global-mean"})
    nemo_embedding(p("embedding-nemo.onnx"))
    nemo_embedding(p("embedding-nemo-per-feature.onnx"),
                   metadata={"feature_normalize_type": "per_feature", "window_type": None})
    nemo_embedding(p("embedding-nemo-global-mean.onnx"),
                   metadata={"feature_normalize_type": "global-mean"})
    nemo_embedding(p("embedding-nemo-one-output.onnx"), one_output=True)


if __name__ == "__main__":
    main()
