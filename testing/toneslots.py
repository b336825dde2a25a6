"""Graph pieces for generated encoder-decoder test models that transcribe tones: which
tone wins each frame, the tone of each run of frames ("slots"), and the word a decoder step
predicts from the slots and its position. Builds on onnxgen.Graph; run with Debian's
/usr/bin/python3."""
import numpy as np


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


def frame_wins(gr, amp, low, high):
    """amp: float [1, T, K], one value per tone and frame. Returns float [1, K, T]: 1 where
    tone k is the largest of the frame and lies in (low, high), else 0."""
    num_tones = 4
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


def slots(gr, wins, min_run, num_slots):
    """wins [1, K, T] to float [1, num_slots]: the tone (1..K) of the j-th run of frames
    won by one tone, 0 after the last run. Runs shorter than `min_run` (odd) frames, such
    as the clicks where a tone starts or stops, are dropped first."""
    pool = dict(kernel_shape=[min_run], pads=[min_run // 2, min_run // 2], strides=[1])
    eroded = gr.op("Neg", [gr.op("MaxPool", [gr.op("Neg", [wins])], **pool)])
    opened = gr.op("MaxPool", [eroded], **pool)
    num_tones = 4
    tone = gr.op("Squeeze", [gr.op("MatMul", [
        gr.op("Transpose", [opened], perm=[0, 2, 1]),
        f32(gr, np.arange(1, num_tones + 1).reshape(num_tones, 1))]), i64(gr, [2])])  # [1, T]
    prev = gr.op("Slice", [gr.op("Pad", [tone, i64(gr, [0, 1, 0, 0])]), i64(gr, [0]),
                           i64(gr, [-1]), i64(gr, [1])])
    onset = gr.op("And", [gr.op("Greater", [tone, f32(gr, 0.0)]),
                          gr.op("Not", [gr.op("Equal", [tone, prev])])])
    run = gr.op("CumSum", [gr.op("Cast", [onset], to=1), i64(gr, 1)])  # [1, T]
    ids = f32(gr, np.arange(1, num_slots + 1).reshape(1, num_slots, 1))
    in_slot = gr.op("Cast", [gr.op("Equal", [gr.op("Unsqueeze", [run, i64(gr, [1])]), ids])],
                    to=1)  # [1, S, T]
    weighted = gr.op("Mul", [in_slot, gr.op("Unsqueeze", [tone, i64(gr, [1])])])
    # A column of zeros keeps the reduction defined when there are no frames.
    weighted = gr.op("Pad", [weighted, i64(gr, [0, 0, 0, 0, 0, 1])])
    return gr.op("ReduceMax", [weighted], axes=[2], keepdims=0)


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
