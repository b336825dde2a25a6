"""Graph pieces shared by the generators of the Paraformer and SenseVoice test models.
Their networks read stacked low-frame-rate fbank features [N, T, 7 x 80] and decide per
stacked frame which of three tones (1000, 2000, 3000 Hz) it holds, if any, from the mel bin
nearest each tone in the centre input frame of the stack.

The generator scripts import it with importlib (the file name has dashes).
"""
import math

import onnxgen as g

TONES = [1000.0, 2000.0, 3000.0]
NUM_BINS = 80
WINDOW_SIZE = 7
WINDOW_SHIFT = 6
DIM = NUM_BINS * WINDOW_SIZE
CENTRE = (WINDOW_SIZE - 1) // 2  # the input frame at the centre of a stack


def htk_mel(f):
    return 1127.0 * math.log(1.0 + f / 700.0)


def htk_hz(m):
    return 700.0 * (math.exp(m / 1127.0) - 1.0)


def tone_bins(rate=16000, low=20.0):
    """The mel bin whose centre is nearest each tone: classic mel banks up to the Nyquist
    frequency, as both recognizers configure them."""
    lo, hi = htk_mel(low), htk_mel(rate / 2)
    delta = (hi - lo) / (NUM_BINS + 1)
    centres = [htk_hz(lo + (b + 1) * delta) for b in range(NUM_BINS)]
    return [min(range(NUM_BINS), key=lambda b: abs(centres[b] - f)) for f in TONES]


BINS = tone_bins()
# The stacked dimensions of the tone bins of the centre frame.
TONE_DIMS = [CENTRE * NUM_BINS + b for b in BINS]


def cmvn(neg_mean, inv_stddev):
    """neg_mean and inv_stddev lists of DIM values: the given values at the tone dimensions,
    0 and 1 elsewhere, so that only a normalisation applied at the right places detects the
    tones."""
    mean = [0.0] * DIM
    inv = [1.0] * DIM
    for d in TONE_DIMS:
        mean[d] = neg_mean
        inv[d] = inv_stddev
    text = lambda values: ",".join("%g" % v for v in values)
    return text(mean), text(inv)


def tone_classes(gr, x, theta, band=None):
    """Per stacked frame of x [N, T, DIM]: 0 for none, k for tone k (int64 [N, T]).

    Without `band`, tone k scores -v_k (the normalisation turns the tone bins negative) and
    the best of theta and the three scores wins. With band=(centre, half_width) the loudest
    tone bin wins when its value lies within half_width of centre, so that only features of
    the expected loudness count.
    """
    v = gr.op("Gather", [x, gr.const(TONE_DIMS, "int64")], axis=2)
    if band is not None:
        best = gr.op("Add", [gr.op("ArgMax", [v], axis=2, keepdims=0), gr.const(1, "int64")])
        loudest = gr.op("ReduceMax", [v], axes=[2], keepdims=0)
        dist = gr.op("Abs", [gr.op("Sub", [loudest, gr.const(band[0], "float32")])])
        inside = gr.op("Less", [dist, gr.const(band[1], "float32")])
        return gr.op("Where", [inside, best, gr.const(0, "int64")])
    first = gr.op("Slice", [v, gr.const([0], "int64"), gr.const([1], "int64"),
                            gr.const([2], "int64")])
    floor = gr.op("Add", [gr.op("Mul", [first, gr.const(0.0, "float32")]),
                          gr.const(theta, "float32")])
    scores = gr.op("Concat", [floor, gr.op("Neg", [v])], axis=2)
    return gr.op("ArgMax", [scores], axis=2, keepdims=0)


def one_hot(gr, ids, vocab_size, out):
    """Scores [N, L, vocab_size]: 10 at the given ids, 0 elsewhere."""
    return gr.op("OneHot", [ids, gr.const(vocab_size, "int64"), gr.const([0.0, 10.0], "float32")],
                 out=out, axis=-1)


def lookup(gr, table, ids):
    """table[ids] for an int64 table."""
    return gr.op("Gather", [gr.const(table, "int64"), ids], axis=0)
