"""Generated models of the nine CTC families for the tests of the CTC models and of
trelvo-offline. Each has its family's input and output names, types, shapes and metadata
keys, and computes its log-probabilities from the input by a fixed rule, so that a wave
of chosen tones and silences decodes to known tokens:

- feature families: token k (1..3) wins a frame when the mel bin nearest TONES[k-1] is
  above a threshold, the blank otherwise (tones.txt lists the bins of every model);
- TeleSpeech (per-feature normalised MFCC): token k is the k-th stretch of frames whose
  first cepstral coefficient is above 0, so n tones decode to the first n tokens;
- Omnilingual (samples): token k wins a 20 ms frame holding TONES[k-1].

Files named <family>-<variant>.onnx change one thing of the family's model: its
metadata (missing, wrong, zero or malformed values) or its network (one input too few,
fewer output frames than the metadata promises, outputs of the wrong number, type or
shape, log-probabilities that are NaN).
"""
import numpy as np

import nanvariant
import onnxgen as g
import tonebins

out = g.out_dir()

TONES = [1000.0, 2000.0, 3000.0]
V = 4  # blank, then one token per tone
INT64_MAX = np.iinfo(np.int64).max


def tone_bins(num_bins, rate, low, high, librosa):
    """The mel bin whose centre is nearest each tone."""
    return tonebins.tone_bins(TONES, num_bins, rate, low, high, librosa)


class Graph(g.Graph):
    """The generator's graph builder with the CTC families' frame subsampling."""

    def subsample(self, x, factor):
        if factor == 1:
            return x
        return self.op("Slice", [x, self.const([0], "int64"), self.const([INT64_MAX], "int64"),
                                 self.const([1], "int64"), self.const([factor], "int64")])

    def out_lengths(self, lengths, factor):
        """ceil(lengths / factor)."""
        y = self.op("Add", [lengths, self.const(factor - 1, "int64")])
        return self.op("Div", [y, self.const(factor, "int64")])


def band_logits(gr, x, num_bins, bins, theta, scale):
    """Token k: scale * x[bin of tone k]; blank: theta."""
    w = np.zeros((num_bins, V), np.float32)
    for k, b in enumerate(bins):
        w[b, k + 1] = scale
    bias = np.zeros(V, np.float32)
    bias[0] = theta
    y = gr.op("MatMul", [x, gr.const(w, "float32")])
    return gr.op("Add", [y, gr.const(bias, "float32")])


def count_logits(gr, x):
    """Token k for the frames of the k-th stretch with x[..., 0] > 0; blank elsewhere."""
    c0 = gr.op("Slice", [x, gr.const([0], "int64"), gr.const([1], "int64"),
                         gr.const([2], "int64")])
    active = gr.op("Cast", [gr.op("Greater", [c0, gr.const(0.0, "float32")])], to=1)
    padded = gr.op("Pad", [active, gr.const([0, 1, 0, 0, 0, 0], "int64")])
    prev = gr.op("Slice", [padded, gr.const([0], "int64"), gr.const([-1], "int64"),
                           gr.const([1], "int64")])
    onset = gr.op("Mul", [active, gr.op("Sub", [gr.const(1.0, "float32"), prev])])
    count = gr.op("CumSum", [onset, gr.const(1, "int64")])
    k = gr.op("Mul", [active, count])
    d = gr.op("Sub", [k, gr.const(np.arange(V, dtype=np.float32), "float32")])
    return gr.op("Neg", [gr.op("Mul", [d, d])])


def feature_model(name, num_bins, bins, theta, *, scale=1.0, factor=1, net_factor=None,
                  inputs=("x", "x_lens"), input_names=None, lengths_out=True,
                  transposed=False, time_major=False, counting=False, metadata=None,
                  out_dims=("N", "T", V), reshape=None, lengths_type="int64"):
    """inputs: "x" features, "x_lens" lengths, "mask" attention mask; `reshape` changes the
    logits before the softmax (for malformed outputs)."""
    net_factor = net_factor or factor
    gr = Graph()
    names = dict(zip(inputs, input_names or inputs))
    x = names["x"]
    if transposed:
        x = gr.op("Transpose", [x], perm=[0, 2, 1])
    x = gr.subsample(x, net_factor)
    if counting:
        logits = count_logits(gr, x)
    else:
        logits = band_logits(gr, x, num_bins, bins, theta, scale)
    if time_major:
        logits = gr.op("Transpose", [logits], perm=[1, 0, 2])
    if reshape:
        logits = reshape(gr, logits)
    gr.nodes.append(g.node("LogSoftmax", [logits], ["logprobs"], axis=-1))
    graph_outputs = [g.tensor("logprobs", "float32", list(out_dims))]
    if lengths_out:
        if "x_lens" in names:
            lengths = names["x_lens"]
        else:
            lengths = gr.op("ReduceSum", [names["mask"], gr.const([1], "int64")], keepdims=0)
        out_lengths = gr.out_lengths(lengths, net_factor)
        if lengths_type != "int64":
            out_lengths = gr.op("Cast", [out_lengths], to=g.DTYPES[lengths_type])
        gr.nodes.append(g.node("Identity", [out_lengths], ["logprobs_len"]))
        graph_outputs.append(g.tensor("logprobs_len", lengths_type, ["N"]))

    graph_inputs = []
    for key in inputs:
        if key == "x":
            shape = ["N", num_bins, "T"] if transposed else ["N", "T", num_bins]
            graph_inputs.append(g.tensor(names[key], "float32", shape))
        elif key == "x_lens":
            graph_inputs.append(g.tensor(names[key], "int64", ["N"]))
        else:
            graph_inputs.append(g.tensor(names[key], "int64", ["N", "T"]))
    g.save("%s/%s.onnx" % (out, name), graph_inputs, graph_outputs, gr.nodes, gr.inits,
           metadata)
    return bins


def omnilingual_model(name, theta):
    """Samples [N, S] in 20 ms frames of 320; token k: log power at TONES[k-1]."""
    gr = Graph()
    n = np.arange(320)
    basis = np.concatenate([np.stack([np.cos(2 * np.pi * f * n / 16000),
                                      np.sin(2 * np.pi * f * n / 16000)], 1) for f in TONES], 1)
    pairs = np.zeros((2 * len(TONES), len(TONES)), np.float32)
    for k in range(len(TONES)):
        pairs[2 * k:2 * k + 2, k] = 1
    size = gr.op("Gather", [gr.op("Shape", ["samples"]), gr.const([1], "int64")], axis=0)
    used = gr.op("Mul", [gr.op("Div", [size, gr.const(320, "int64")]), gr.const(320, "int64")])
    x = gr.op("Slice", ["samples", gr.const([0], "int64"), used, gr.const([1], "int64")])
    frames = gr.op("Reshape", [x, gr.const([0, -1, 320], "int64")])
    proj = gr.op("MatMul", [frames, gr.const(basis.astype(np.float32), "float32")])
    power = gr.op("MatMul", [gr.op("Mul", [proj, proj]), gr.const(pairs, "float32")])
    logp = gr.op("Log", [gr.op("Add", [power, gr.const(1e-6, "float32")])])
    logits = gr.op("Pad", [logp, gr.const([0, 0, 1, 0, 0, 0], "int64"),
                           gr.const(theta, "float32")])
    gr.nodes.append(g.node("LogSoftmax", [logits], ["logits"], axis=-1))
    g.save("%s/%s.onnx" % (out, name), [g.tensor("samples", "float32", ["N", "S"])],
           [g.tensor("logits", "float32", ["N", "T", V])], gr.nodes, gr.inits)


def variants(base, make, metadata, changes):
    """The model `base` with its metadata, then one model per (suffix, changes) entry;
    a change of None removes the key."""
    make(base, metadata)
    for suffix, change in changes:
        md = dict(metadata)
        for key, value in change.items():
            if value is None:
                md.pop(key, None)
            else:
                md[key] = value
        make(base + "-" + suffix, md)


tones = {}

# FireRedASR CTC: classic 80-bin fbank of samples scaled to 16 bits; CMVN with
# inv_stddev -1 turns the tone bins negative, so the band weights are -1 as well:
# without the normalisation no token would win.
fr_bins = tone_bins(80, 16000, 20, 0, False)
fr_meta = {"model_type": "fire-red-asr-2-ctc", "cmvn_mean": ",".join(["1"] * 80),
           "cmvn_inv_stddev": ",".join(["-1"] * 80)}
tones["fire-red-asr-ctc"] = fr_bins
variants("fire-red-asr-ctc",
         lambda name, md: feature_model(name, 80, fr_bins, 9.0, scale=-1.0, factor=4,
                                        input_names=("features", "features_lens"),
                                        out_dims=("N", "T", V), metadata=md),
         fr_meta,
         [("wrong-type", {"model_type": "fire-red-asr-2-aed"}),
          ("no-type", {"model_type": None}),
          ("zero-subsampling", {"subsampling_factor": "0"}),
          ("subsampling-2", {"subsampling_factor": "2"}),
          ("bad-cmvn-sizes", {"cmvn_inv_stddev": ",".join(["1"] * 79)}),
          ("bad-cmvn-value", {"cmvn_mean": "1,x"}),
          ("no-cmvn", {"cmvn_mean": None}),
          ("empty-cmvn", {"cmvn_mean": ",", "cmvn_inv_stddev": ","})])

# WeNet CTC: classic fbank of 16-bit samples with dither 1.0, one utterance per run.
wenet_bins = tone_bins(80, 16000, 20, -400, False)
tones["wenet-ctc"] = wenet_bins
variants("wenet-ctc",
         lambda name, md: feature_model(name, 80, wenet_bins, 17.0, factor=4,
                                        input_names=("x", "x_lens"), metadata=md),
         {"vocab_size": str(V), "subsampling_factor": "4"},
         [("no-vocab", {"vocab_size": None}),
          ("no-subsampling", {"subsampling_factor": None}),
          ("zero-subsampling", {"subsampling_factor": "0"}),
          ("bad-subsampling", {"subsampling_factor": "abc"})])

# Dolphin: librosa-style 80-bin fbank without pre-emphasis, normalised with mean 1 and
# invstd -1 (see FireRedASR CTC).
dolphin_bins = tone_bins(80, 16000, 0, 8000, True)
tones["dolphin"] = dolphin_bins
variants("dolphin",
         lambda name, md: feature_model(name, 80, dolphin_bins, -4.0, scale=-1.0, factor=4,
                                        input_names=("x", "x_len"), metadata=md),
         {"vocab_size": str(V), "mean": ",".join(["1"] * 80), "invstd": ",".join(["-1"] * 80)},
         [("no-mean", {"mean": None}),
          ("bad-invstd-size", {"invstd": ",".join(["-1"] * 79)}),
          ("bad-mean-value", {"mean": "abc"})])

# brantel CTC: the configured features (the library defaults), no metadata.
brantel_bins = tone_bins(80, 16000, 20, -400, False)
tones["brantel-ctc"] = brantel_bins
feature_model("brantel-ctc", 80, brantel_bins, -3.0, factor=4,
              input_names=("x", "x_lens"), out_dims=("N", "T", V))
# A network with one input where the family passes two.
feature_model("brantel-ctc-one-input", 80, brantel_bins, -3.0, factor=4, inputs=("x",),
              lengths_out=False)
# Networks whose outputs break the family's contract: no lengths, int32 lengths.
feature_model("brantel-ctc-one-output", 80, brantel_bins, -3.0, factor=4, lengths_out=False)
feature_model("brantel-ctc-int32-lengths", 80, brantel_bins, -3.0, factor=4,
              lengths_type="int32")

# MedASR CTC: 128-bin fbank from 125 to 7500 Hz; an attention mask instead of lengths.
med_bins = tone_bins(128, 16000, 125, 7500, False)
tones["medasr-ctc"] = med_bins
variants("medasr-ctc",
         lambda name, md: feature_model(name, 128, med_bins, -3.0, factor=4,
                                        inputs=("x", "mask"),
                                        input_names=("input_features", "attention_mask"),
                                        metadata=md),
         {"model_type": "medasr_ctc", "vocab_size": str(V)},
         [("wrong-type", {"model_type": "medasr_rnnt"}),
          # A type that would clear the screen and print a line of its own, 1000 bytes long.
          ("hostile-type", {"model_type": "\x1b[2J\nmedasr_ctc" + "x" * 985})])

# NeMo CTC: librosa-style 80-bin fbank, transposed input [N, C, T], no output lengths.
nemo_bins = tone_bins(80, 16000, 0, 0, True)
tones["nemo-ctc"] = nemo_bins


def nemo(name, md, net_factor=4, bins=nemo_bins, num_bins=80, theta=-4.0):
    feature_model(name, num_bins, bins, theta, factor=4, net_factor=net_factor,
                  input_names=("audio_signal", "length"), transposed=True,
                  lengths_out=False, metadata=md)


nemo_meta = {"vocab_size": str(V), "subsampling_factor": "4", "normalize_type": "NA",
             "model_type": "EncDecCTCModelBPE"}
variants("nemo-ctc", nemo, nemo_meta,
         [("no-vocab", {"vocab_size": None}),
          ("no-subsampling", {"subsampling_factor": None}),
          ("zero-subsampling", {"subsampling_factor": "0"}),
          ("no-normalize-type", {"normalize_type": None}),
          ("per-feature", {"normalize_type": "per_feature"})])
nanvariant.save(out + "/nemo-ctc.onnx", out + "/nemo-ctc-nan.onnx")
# The network keeps every 8th frame while its metadata says 4: the lengths computed from
# the factor exceed the real output.
nemo("nemo-ctc-short-output", nemo_meta, net_factor=8)
# Log-probabilities of the first utterance only, whatever the batch.
feature_model("nemo-ctc-first-utterance", 80, nemo_bins, -4.0, factor=4,
              input_names=("audio_signal", "length"), transposed=True, lengths_out=False,
              metadata=nemo_meta,
              reshape=lambda gr, y: gr.op("Slice", [y, gr.const([0], "int64"),
                                                    gr.const([1], "int64"),
                                                    gr.const([0], "int64")]))
# GigaAM: 64 bins up to 8000 Hz.
giga_bins = tone_bins(64, 16000, 0, 8000, True)
tones["nemo-ctc-giga-am"] = giga_bins
nemo("nemo-ctc-giga-am", dict(nemo_meta, is_giga_am="1"), bins=giga_bins, num_bins=64)

# TDNN CTC: 8 kHz, 23-bin classic fbank, no subsampling, features alone.
tdnn_bins = tone_bins(23, 8000, 20, -400, False)
tones["tdnn-ctc"] = tdnn_bins
variants("tdnn-ctc",
         lambda name, md: feature_model(name, 23, tdnn_bins, -3.0, inputs=("x",),
                                        lengths_out=False, metadata=md),
         {"vocab_size": str(V)},
         [("no-vocab", {"vocab_size": None})])
# Log-probabilities [T, V] without the batch axis.
feature_model("tdnn-ctc-2d-output", 23, tdnn_bins, -3.0, inputs=("x",), lengths_out=False,
              metadata={"vocab_size": str(V)}, out_dims=("T", V),
              reshape=lambda gr, y: gr.op("ReduceMean", [y], axes=[0], keepdims=0))

# TeleSpeech CTC: per-feature normalised 40-dim MFCC, time-major output. The family reads
# no metadata; "model_type" is for the recognizer factory's probe.
feature_model("telespeech-ctc", 40, [], 0.0, factor=4, inputs=("x",), lengths_out=False,
              counting=True, time_major=True, out_dims=("T", "N", V),
              metadata={"model_type": "telespeech_ctc"})

# Omnilingual ASR CTC: samples in, one output.
omnilingual_model("omnilingual-ctc", 0.0)

with open(out + "/tones.txt", "w") as f:
    for name, bins in sorted(tones.items()):
        f.write("%s %s\n" % (name, " ".join(str(b) for b in bins)))

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    f.write("<blk> 0\n\u2581one 1\n\u2581two 2\n\u2581three 3\n")
