"""Generated Paraformer models for the tests of the Paraformer model, decoder, recognizer
and trelvo-offline. Each takes the family's inputs (features [N, T, 560], int32 lengths [N])
and metadata, and emits, in time order, one token per tone heard (1000 Hz "he@@", 2000 Hz
"llo", 3000 Hz "世"), then "</s>" at every later position. Its peak signal [N, 3 T' + 3]
fires at 3 t for a tone starting at stacked frame t (t x 60 ms) and once more at the end.

Files named paraformer-<variant>.onnx change one thing: the outputs (two, three, one, or
peaks or scores of the first utterance only) or the metadata (missing or invalid values,
normalisation lists of the wrong length).
"""
import importlib

import nanvariant
import onnxgen as g


# The shared graph pieces, found beside this script (its folder leads sys.path).
lfr = importlib.import_module("lfr-test-graph")
out = g.out_dir()

TOKENS = ["<blank>", "<s>", "</s>", "he@@", "llo", "\u4e16"]
EOS = 2
V = len(TOKENS)
NEG_MEAN, INV_STDDEV = lfr.cmvn(-10.0, -1.0)
METADATA = {"vocab_size": str(V), "lfr_window_size": str(lfr.WINDOW_SIZE),
            "lfr_window_shift": str(lfr.WINDOW_SHIFT), "neg_mean": NEG_MEAN,
            "inv_stddev": INV_STDDEV}


def first_row(gr, y):
    return gr.op("Slice", [y, gr.const([0], "int64"), gr.const([1], "int64"),
                           gr.const([0], "int64")])


def paraformer(name, metadata=METADATA, num_outputs=4, first_peaks=False, first_scores=False):
    gr = g.Graph()
    k = lfr.tone_classes(gr, "speech", 5.0)
    # A tone starts where the class is not 0 and differs from the previous frame's.
    prev = gr.op("Slice", [gr.op("Pad", [k, gr.const([0, 1, 0, 0], "int64")]),
                           gr.const([0], "int64"), gr.const([-1], "int64"),
                           gr.const([1], "int64")])
    onset = gr.op("And", [gr.op("Greater", [k, gr.const(0, "int64")]),
                          gr.op("Not", [gr.op("Equal", [k, prev])])])
    token = gr.op("Where", [onset, lfr.lookup(gr, [EOS, 3, 4, 5], k), gr.const(EOS, "int64")])
    # Onsets first in time order, then every other frame: sort by t, or T + t.
    t_len = gr.op("Slice", [gr.op("Shape", [k]), gr.const([1], "int64"), gr.const([2], "int64")])
    t_float = gr.op("Cast", [gr.op("Squeeze", [t_len, gr.const([0], "int64")])], to=1)
    times = gr.op("Range", [gr.const(0.0, "float32"), t_float, gr.const(1.0, "float32")])
    key = gr.op("Where", [onset, times, gr.op("Add", [times, t_float])])
    _ = gr.op("TopK", [key, t_len], out="sorted_keys", axis=1, largest=0, sorted=1)
    gr.nodes[-1].output.append("order")
    seq = gr.op("GatherElements", [token, "order"], axis=1)
    scores = lfr.one_hot(gr, seq, V, None)
    if first_scores:
        scores = first_row(gr, scores)
    gr.op("Identity", [scores], out="logits")
    onset_f = gr.op("Cast", [onset], to=1)
    gr.op("ReduceSum", [gr.op("Cast", [onset], to=6), gr.const([1], "int64")], out="token_num",
          keepdims=0)
    outputs = [g.tensor("logits", "float32", ["N", "T", V]), g.tensor("token_num", "int32", ["N"])]
    if num_outputs >= 3:
        gr.op("Identity", [onset_f], out="alphas")
        outputs.append(g.tensor("alphas", "float32", ["N", "T"]))
    if num_outputs >= 4:
        end = gr.op("Add", [gr.op("Mul", [gr.op("Slice", [onset_f, gr.const([0], "int64"),
                                                          gr.const([1], "int64"),
                                                          gr.const([1], "int64")]),
                                         gr.const(0.0, "float32")]),
                            gr.const(1.0, "float32")])
        marks = gr.op("Unsqueeze", [gr.op("Concat", [onset_f, end], axis=1),
                                    gr.const([2], "int64")])
        spread = gr.op("Pad", [marks, gr.const([0, 0, 0, 0, 0, 2], "int64")])
        peaks = gr.op("Reshape", [spread, gr.const([0, -1], "int64")])
        if first_peaks:
            peaks = first_row(gr, peaks)
        gr.op("Identity", [peaks], out="peaks")
        outputs.append(g.tensor("peaks", "float32", ["N", "P"]))
    outputs = outputs[:num_outputs]
    inputs = [g.tensor("speech", "float32", ["N", "T", lfr.DIM]),
              g.tensor("speech_lengths", "int32", ["N"])]
    gr.save("%s/%s.onnx" % (out, name), inputs, outputs, metadata)


paraformer("paraformer")
paraformer("paraformer-no-timestamps", num_outputs=2)
paraformer("paraformer-three-outputs", num_outputs=3)
paraformer("paraformer-one-output", num_outputs=1)
paraformer("paraformer-first-peaks", first_peaks=True)
paraformer("paraformer-first-utterance", first_scores=True)
nanvariant.save(out + "/paraformer.onnx", out + "/paraformer-nan.onnx")
for suffix, change in [("no-vocab-size", {"vocab_size": None}),
                       ("bad-window-size", {"lfr_window_size": "7.5"}),
                       ("negative-shift", {"lfr_window_shift": "-6"}),
                       ("no-neg-mean", {"neg_mean": None}),
                       ("bad-neg-mean", {"neg_mean": "1,x,3"}),
                       ("short-inv-stddev", {"inv_stddev": ",".join(["1"] * (lfr.DIM - 1))})]:
    md = dict(METADATA, **change)
    paraformer("paraformer-" + suffix, metadata={k: v for k, v in md.items() if v is not None})

with open(out + "/tones.txt", "w") as f:
    f.write("paraformer %s\n" % " ".join(str(b) for b in lfr.BINS))

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    for i, t in enumerate(TOKENS):
        f.write("%s %d\n" % (t, i))
