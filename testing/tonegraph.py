"""A graph piece for generated test models that recognise tones: from log-mel features it
finds the runs of frames that hold one tone and reports the tone of each run. Run with
Debian's /usr/bin/python3."""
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
