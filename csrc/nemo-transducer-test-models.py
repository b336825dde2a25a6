"""Generated NeMo transducer and TDT models for the tests of the NeMo transducer model, its
searches and trelvo-offline. Each has the networks' input and output names, types and
shapes and the encoder metadata of a NeMo export, and computes its scores by a fixed rule,
so that a wave of tones and silences decodes to known tokens:

- the encoder keeps every 4th feature frame: [N, C, T] in, [N, C, T/4] out, with lengths;
- the decoder's output is the one-hot vector of its input token, [N, V, 1]; its states
  pass through unchanged;
- the joiner scores token k (one, two, three, four) by the mel bin nearest TONES[k], the
  token "for" 0.25 below "four" (a near tie that hotwords can turn), the blank by THETA;
  the last emitted token (and its near twin) is pushed 100 below, so every tone emits its
  token once. TDT joiners append five duration scores that favour duration 2.

Files named <model>-<variant>.onnx change one thing: metadata, the joiner's width or
scores, the decoder's states or the encoder's lengths. empty-to-x.fst is a rule FST that
rewrites the empty text to "X".
"""
import numpy as np

import fstgen
import onnxgen as g
import tonebins

out = g.out_dir()

TONES = [1000.0, 2000.0, 3000.0, 4000.0]
TOKENS = ["\u2581one", "\u2581two", "\u2581three", "\u2581four", "\u2581for"]
FOUR, FOR = 3, 4
V = len(TOKENS) + 1  # the blank is the last id
BLANK = V - 1
# Blank score: a tone bin above it emits the tone's token. The tone bins reach about 3
# (GigaAM: 5); the clicks where a tone starts or stops lift the other bins to about -5
# (GigaAM: -1).
THETA = -3.0
GIGA_AM_THETA = 1.0
NEAR_TIE = 0.25  # "for" scores this much below "four"
SUPPRESS = -100.0  # score change of the token that was emitted last
SUBSAMPLING = 4
LAYERS, HIDDEN = 2, 8
NUM_DURATIONS = 5
TDT_DURATION = 2  # the duration every TDT joiner here favours


def tone_bins(num_bins, high):
    """The librosa-style mel bin nearest each tone, from 0 Hz to `high`."""
    return tonebins.tone_bins(TONES, num_bins, 16000, 0, high, True)


def encoder(name, num_bins, metadata, extra_length=0):
    """Every 4th frame of the features; lengths ceil(length / 4) + extra_length."""
    gr = g.Graph()
    y = gr.op("Slice", ["audio_signal", gr.const([0], "int64"),
                        gr.const([np.iinfo(np.int64).max], "int64"), gr.const([2], "int64"),
                        gr.const([SUBSAMPLING], "int64")])
    gr.output("Identity", [y], "outputs")
    n = gr.op("Div", [gr.op("Add", ["length", gr.const(SUBSAMPLING - 1, "int64")]),
                      gr.const(SUBSAMPLING, "int64")])
    gr.output("Add", [n, gr.const(extra_length, "int64")], "encoded_lengths")
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("audio_signal", "float32", ["N", num_bins, "T"]),
             g.tensor("length", "int64", ["N"])],
            [g.tensor("outputs", "float32", ["N", num_bins, "T1"]),
             g.tensor("encoded_lengths", "int64", ["N"])],
            metadata)


def decoder(name, wide_states=False, batch="N"):
    """One-hot of the target token as [N, V, 1]; states and lengths pass through (with
    `wide_states` the states come out twice as wide as they went in). `batch` is the
    declared N of every input and output: a name (dynamic) or a fixed size, which fixes
    the states' layer axis too, as an export for one size fixes every axis."""
    gr = g.Graph()
    t = gr.op("Unsqueeze", ["targets", gr.const([2], "int64")])
    hot = gr.op("Cast", [gr.op("Equal", [t, gr.const(np.arange(V), "int32")])], to=1)
    gr.output("Transpose", [hot], "outputs", perm=[0, 2, 1])
    gr.output("Identity", ["target_length"], "prednet_lengths")
    layers = "L" if isinstance(batch, str) else LAYERS
    state = [layers, batch, HIDDEN]
    out_state = [layers, batch, 2 * HIDDEN if wide_states else HIDDEN]
    for src, dst in [("states.1", "states"), ("onnx::Slice_3", "162")]:
        if wide_states:
            gr.output("Concat", [src, src], dst, axis=2)
        else:
            gr.output("Identity", [src], dst)
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("targets", "int32", [batch, 1]), g.tensor("target_length", "int32", [batch]),
             g.tensor("states.1", "float32", state), g.tensor("onnx::Slice_3", "float32", state)],
            [g.tensor("outputs", "float32", [batch, V, 1]),
             g.tensor("prednet_lengths", "int32", [batch]), g.tensor("states", "float32", out_state),
             g.tensor("162", "float32", out_state)])


def joiner(name, num_bins, bins, num_durations=0, blank=THETA, suppress=SUPPRESS,
           duration=TDT_DURATION, lie=None, batch="N"):
    """Scores [N, 1, 1, V + num_durations] of one encoder frame and one decoder output.
    `lie` "no-rows" gives no rows at all, "nan" NaN for every score. `batch` is the
    declared N of the inputs and the output."""
    width = V + num_durations
    w_enc = np.zeros((num_bins, width), np.float32)
    for k, b in enumerate(bins):
        w_enc[b, k] = 1.0
    w_enc[bins[FOUR], FOR] = 1.0
    bias = np.zeros(width, np.float32)
    bias[FOR] = -NEAR_TIE
    bias[BLANK] = blank
    if duration < num_durations:
        bias[V + duration] = 5.0
    w_dec = np.zeros((V, width), np.float32)
    for k in range(V - 1):
        w_dec[k, k] = suppress
    w_dec[FOUR, FOR] = w_dec[FOR, FOUR] = suppress

    gr = g.Graph()
    e = gr.op("MatMul", [gr.op("Transpose", ["encoder_outputs"], perm=[0, 2, 1]),
                         gr.const(w_enc, "float32")])
    d = gr.op("MatMul", [gr.op("Transpose", ["decoder_outputs"], perm=[0, 2, 1]),
                         gr.const(w_dec, "float32")])
    y = gr.op("Add", [gr.op("Add", [e, d]), gr.const(bias, "float32")])
    if lie == "no-rows":
        y = gr.op("Slice", [y, gr.const([0], "int64"), gr.const([0], "int64"),
                            gr.const([0], "int64")])
    elif lie == "nan":
        y = gr.op("Mul", [y, gr.const(np.float32("nan"), "float32")])
    gr.output("Unsqueeze", [y, gr.const([2], "int64")], "outputs")
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("encoder_outputs", "float32", [batch, num_bins, 1]),
             g.tensor("decoder_outputs", "float32", [batch, V, 1])],
            [g.tensor("outputs", "float32", [batch, 1, 1, width])])


tones = {}

# RNN-T: 80 bins, the feature settings the recognizer imposes (librosa-style mel bins from
# 0 Hz; the upper edge keeps its default, 400 Hz below the Nyquist frequency).
rnnt_bins = tone_bins(80, -400)
tones["rnnt"] = rnnt_bins
rnnt_meta = {"vocab_size": str(V - 1), "subsampling_factor": str(SUBSAMPLING),
             "pred_rnn_layers": str(LAYERS), "pred_hidden": str(HIDDEN), "normalize_type": "NA",
             "feat_dim": "80", "model_type": "EncDecRNNTBPEModel"}
encoder("rnnt-encoder", 80, rnnt_meta)
# Metadata variants; None removes the key.
for suffix, change in [("no-vocab", {"vocab_size": None}),
                       ("bad-layers", {"pred_rnn_layers": "2x"}),
                       ("no-optional", {"normalize_type": None, "feat_dim": None}),
                       ("negative-feat-dim", {"feat_dim": "-3"}),
                       # Sizes that would overflow or allocate gigabytes.
                       ("huge-vocab", {"vocab_size": "2147483647"}),
                       ("huge-layers", {"pred_rnn_layers": "100000000"}),
                       ("huge-hidden", {"pred_hidden": "100000000"}),
                       ("huge-feat-dim", {"feat_dim": "2147483647"}),
                       # Not the width of the decoder's states.
                       ("wrong-hidden", {"pred_hidden": "16"}),
                       # Empty states.
                       ("zero-layers", {"pred_rnn_layers": "0"}),
                       ("zero-hidden", {"pred_hidden": "0"})]:
    md = {k: v for k, v in dict(rnnt_meta, **change).items() if v is not None}
    encoder("rnnt-encoder-" + suffix, 80, md)
# Lengths 50 frames beyond what the encoder gives.
encoder("rnnt-encoder-long-lengths", 80, rnnt_meta, extra_length=50)
decoder("decoder")
decoder("decoder-wide-states", wide_states=True)
# A prediction network that takes one row per run, as both searches once ran it.
decoder("decoder-batch1", batch=1)
joiner("rnnt-joiner", 80, rnnt_bins)
joiner("rnnt-joiner-batch1", 80, rnnt_bins, batch=1)
joiner("rnnt-joiner-no-rows", 80, rnnt_bins, lie="no-rows")
joiner("rnnt-joiner-nan", 80, rnnt_bins, lie="nan")
# The blank never wins and nothing is suppressed: tokens on every frame, up to the cap.
joiner("rnnt-joiner-no-blank", 80, rnnt_bins, blank=-100.0, suppress=0.0)

# TDT: 128 bins (from "feat_dim"), a checkpoint name with "tdt" in its url, five durations.
tdt_bins = tone_bins(128, -400)
tones["tdt"] = tdt_bins
tdt_meta = dict(rnnt_meta, feat_dim="128",
                url="https://example.org/models/parakeet-tdt-0.6b-v2.nemo")
encoder("tdt-encoder", 128, tdt_meta)
joiner("tdt-joiner", 128, tdt_bins, NUM_DURATIONS)
joiner("tdt-joiner-batch1", 128, tdt_bins, NUM_DURATIONS, batch=1)
# Duration 0 and no blank: tokens that never advance the frame.
joiner("tdt-joiner-no-blank", 128, tdt_bins, NUM_DURATIONS, blank=-100.0, suppress=0.0,
       duration=0)
joiner("tdt-joiner-one-duration", 128, tdt_bins, 1)

# GigaAM: 64 bins up to 8000 Hz whatever "feat_dim" says.
giga_bins = tone_bins(64, 8000)
tones["giga-am"] = giga_bins
encoder("giga-am-encoder", 64, dict(rnnt_meta, is_giga_am="1"))
joiner("giga-am-joiner", 64, giga_bins, blank=GIGA_AM_THETA)

# Empty input, "X" output; any other text is not accepted.
fstgen.compile_fst(out + "/empty-to-x.fst", [(0, 1, 0, ord("X")), (1,)])

with open(out + "/tones.txt", "w") as f:
    for name, bins in sorted(tones.items()):
        f.write("%s %s\n" % (name, " ".join(str(b) for b in bins)))

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    for i, t in enumerate(TOKENS + ["<blk>"]):
        f.write("%s %d\n" % (t, i))
