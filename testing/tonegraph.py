"""Graph pieces for generated test models that recognise tones: from log-mel features or
per-tone amplitudes they find the runs of frames that hold one tone and report the tone
of each run ("slots"); for decoders, the word a step predicts from the slots and its
position. Builds on onnxgen.Graph; run with Debian's /usr/bin/python3."""
import numpy as np

import tonebins


def tone_slots(gr, x, tones, num_bins, slots, theta=0.5, min_run=5):
    """Features [N, num_bins, T] (16 kHz, librosa-style mel bins from 0 Hz to 400 Hz
    below the Nyquist frequency, normalised per feature) to the float tone (1, 2, ... for
    the frequencies of `tones`, 0 for none) of each of `slots` runs [N, slots].

    A frame holds tone k when the bin nearest tones[k-1] is the largest of the tones' bins
    and above `theta`. Frames where a tone wins for fewer than `min_run` frames in a row
    (the clicks where a tone starts or stops, which stand out in the columns of absent
    tones) hold no tone."""
    n = len(tones)
    bins = tonebins.tone_bins(tones, num_bins, 16000, 0, -400, True)
    w = np.zeros((num_bins, n), np.float32)
    for k, b in enumerate(bins):
        w[b, k] = 1
    bands = gr.op("MatMul", [gr.op("Transpose", [x], perm=[0, 2, 1]), gr.const(w, "float32")])
    loudest = gr.op("ReduceMax", [bands], axes=[-1], keepdims=0)
    which = gr.op("ArgMax", [bands], axis=-1, keepdims=1)  # [N, T, 1]
    wins = gr.op("And", [gr.op("Equal", [which, gr.const(np.arange(n), "int64")]),
                         gr.op("Unsqueeze", [gr.op("Greater", [loudest, gr.const(theta, "float32")]),
                                             gr.const([2], "int64")])])
    wins = gr.op("Transpose", [gr.op("Cast", [wins], to=1)], perm=[0, 2, 1])  # [N, n, T]
    return run_slots(gr, wins, n, slots, min_run)


def run_slots(gr, wins, n, slots, min_run=5):
    """Frames won by each of n tones, float [N, n, T] (1 where tone k+1 wins frame t, else
    0), to the float tone (1..n, 0 for none) of each of `slots` runs [N, slots]. Frames
    where a tone wins for fewer than `min_run` (odd) frames in a row hold no tone."""
    pool = dict(kernel_shape=[min_run], pads=[min_run // 2, min_run // 2], strides=[1])
    eroded = gr.op("Neg", [gr.op("MaxPool", [gr.op("Neg", [wins])], **pool)])
    opened = gr.op("MaxPool", [eroded], **pool)
    ids = np.arange(1, n + 1, dtype=np.float32).reshape(n, 1)
    tone = gr.op("Squeeze", [gr.op("MatMul", [gr.op("Transpose", [opened], perm=[0, 2, 1]),
                                              gr.const(ids, "float32")]),
                             gr.const([2], "int64")])  # [N, T]
    padded = gr.op("Pad", [tone, gr.const([0, 1, 0, 0], "int64")])
    prev = gr.op("Slice", [padded, gr.const([0], "int64"), gr.const([-1], "int64"),
                           gr.const([1], "int64")])  # axis 1: the frame before
    onset = gr.op("And", [gr.op("Greater", [tone, gr.const(0.0, "float32")]),
                          gr.op("Not", [gr.op("Equal", [tone, prev])])])
    run = gr.op("CumSum", [gr.op("Cast", [onset], to=1), gr.const(1, "int64")])  # [N, T]
    slot_ids = gr.const(np.arange(1, slots + 1, dtype=np.float32).reshape(1, slots, 1),
                        "float32")
    in_slot = gr.op("Cast", [gr.op("Equal", [gr.op("Unsqueeze", [run, gr.const([1], "int64")]),
                                             slot_ids])], to=1)  # [N, slots, T]
    weighted = gr.op("Mul", [in_slot, gr.op("Unsqueeze", [tone, gr.const([1], "int64")])])
    return gr.op("ReduceMax", [weighted], axes=[2], keepdims=0)


def i64(gr, values):
    return gr.const(np.asarray(values, np.int64), "int64")


def f32(gr, values):
    return gr.const(np.asarray(values, np.float32), "float32")


def scalar(gr, x, to=1):
    """The single value of tensor `x` as a scalar of ONNX type `to` (1 float, 7 int64)."""
    return gr.op("ReduceMax", [gr.op("Cast", [x], to=to)], keepdims=0)


def dim(gr, x, axis):
    """Dimension `axis` of `x` as an int64 scalar."""
    return gr.op("Gather", [gr.op("Shape", [x]), i64(gr, axis)], axis=0)


def frame_wins(gr, amp, num_tones, low, high):
    """amp: float [1, T, num_tones], one value per tone and frame. Returns float
    [1, num_tones, T]: 1 where tone k is the largest of the frame and lies in (low, high),
    else 0."""
    loudest = gr.op("ReduceMax", [amp], axes=[-1], keepdims=0)
    in_band = gr.op("And", [gr.op("Greater", [loudest, f32(gr, low)]),
                            gr.op("Less", [loudest, f32(gr, high)])])
    which = gr.op("ArgMax", [amp], axis=-1, keepdims=1)  # [1, T, 1]
    wins = gr.op("And", [gr.op("Equal", [which, i64(gr, np.arange(num_tones))]),
                         gr.op("Unsqueeze", [in_band, i64(gr, [2])])])
    return gr.op("Transpose", [gr.op("Cast", [wins], to=1)], perm=[0, 2, 1])


def mask_frames(gr, wins, length):
    """wins [1, K, T] with frames t >= length (an int64 scalar) set to 0."""
    t = gr.op("Range", [i64(gr, 0), dim(gr, wins, 2), i64(gr, 1)])
    valid = gr.op("Cast", [gr.op("Less", [t, length])], to=1)
    return gr.op("Mul", [wins, valid])


class Words:
    """The words of the slots for a decoder: `word_of_tone` maps tone 0..4 to a token id
    (entry 0 is 0, no word). `slot_values` is a float [S] tensor of tones."""

    def __init__(self, gr, slot_values, word_of_tone):
        self.gr = gr
        w = gr.op("Gather", [f32(gr, word_of_tone), gr.op("Cast", [slot_values], to=7)], axis=0)
        zero = f32(gr, [0.0])
        self.words = gr.op("Concat", [w, zero], axis=0)  # [S + 1], 0 after the last
        # sums[i] = words[0] + ... + words[i - 1]
        self.sums = gr.op("Concat", [zero, gr.op("CumSum", [w, i64(gr, 0)])], axis=0)
        self.last = gr.op("Sub", [dim(gr, self.words, 0), i64(gr, 1)])

    def _at(self, table, i):
        """table[min(max(i, 0), S)] for an int64 scalar i."""
        gr = self.gr
        i = gr.op("Min", [gr.op("Max", [i, i64(gr, 0)]), self.last])
        return gr.op("Gather", [table, i], axis=0)

    def word(self, i):
        return self._at(self.words, i)

    def sum_before(self, i):
        return self._at(self.sums, i)


def one_hot_logits(gr, target, vocab_size, name):
    """Logits [1, 1, V]: 1 at the float scalar `target`, 0 elsewhere."""
    hot = gr.op("Cast", [gr.op("Equal", [f32(gr, np.arange(vocab_size)), target])], to=1)
    return gr.output("Reshape", [hot, i64(gr, [1, 1, vocab_size])], name)


def all_of(gr, conditions):
    ok = conditions[0]
    for c in conditions[1:]:
        ok = gr.op("And", [ok, c])
    return ok


def equals(gr, a, b):
    return gr.op("Equal", [a, b])
