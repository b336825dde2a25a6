"""Generated Whisper encoders and decoders for the tests of the model, its greedy search,
its recognizer and trelvo-offline. They have the inputs, outputs, dtypes and metadata of
a real export (features [1, 80, T]; cross tensors [layers, 1, frames, state]; a decoder
over self-attention caches [layers, 1, n_text_ctx, state] addressed by an int64 [1]
offset) and compute their outputs by fixed rules, so that a wave of tones decodes to
known tokens:

- encoder: a frame holds tone k (1..3) when the mel bin nearest TONES[k-1] is the
  largest of the three and above THETA in the normalised log-mel features, for at least
  MIN_RUN frames in a row; every second frame (one encoder frame, 0.02 s) carries the
  number of its run of one tone (1, 2, ...; 0 outside runs) and the tone, in channels 0
  and 1 of output 0; output 1 is twice output 0.
- decoder: writes every fed token id + 1 into the key cache (its negation into the value
  cache) at the positions offset, offset + 1, ...; reads the language (position 1) and
  the task (position 2) back from the cache. The row at position 0 gives the language
  logits: BASE plus 4 for the language of the first run's tone (1000 Hz en, 2000 Hz de,
  3000 Hz fr). Every other row predicts, from the number c of text tokens and t of
  timestamp tokens fed so far: with the no-timestamps token in the cache the word of
  run c (in the words of the language, English when translating) or end of text after
  the last run; without it the segments "<|start of run c|> word <|end of run c|>".
  The predicted token scores 20, every other 0.
- decoder with attention: a fourth output [1, 2, n, frames] whose row q weighs the
  frames of run c (the run of the next word) 10 and the others 0; after the last run,
  the frames after it.

Variants change metadata (missing, malformed or out-of-range keys, sizes), the text
context, or the decoder's outputs (narrow or NaN logits, attention weights that are not
float [1, heads, n, frames] or have no rows).
"""
import base64

import numpy as np

import onnxgen as g
import tonebins

out = g.out_dir()

TONES = [1000.0, 2000.0, 3000.0]
THETA = 0.5
MIN_RUN = 5  # frames
N_MELS = 80
N_LAYERS, N_STATE = 2, 8
N_CTX = 448
HEADS = 2
SLOTS = 16

LANGUAGES = ["en", "de", "fr", "zh", "ja"]
WORDS = {"en": [" one", " two", " three"], "de": [" eins", " zwei", " drei"],
         "fr": [" un", " deux", " trois"], "zh": ["一", "二", "三"], "ja": ["いち", "に", "さん"]}
TEXT = [w for lang in LANGUAGES for w in WORDS[lang]] + ["!", ",", ".", "?", " "]
NUM_WORDS = 15
BLANK = len(TEXT) - 1
EOT = 20
SOT = 21
LANG_IDS = {lang: 22 + i for i, lang in enumerate(LANGUAGES)}
TRANSLATE, TRANSCRIBE, NO_SPEECH, NO_TIMESTAMPS = 27, 28, 29, 30
TB = NO_TIMESTAMPS + 1
VOCAB = TB + 1501  # timestamps 0.00 .. 30.00 s
# Language logits of the row after the start token when the audio's language is another.
BASE = {"en": 0.3, "de": 0.2, "fr": 0.1, "zh": 0.0, "ja": 0.0}
TONE_LANGUAGE = ["en", "de", "fr"]


def metadata(**changes):
    m = {"model_type": "whisper-test", "n_mels": N_MELS, "n_audio_ctx": 1500,
         "n_text_layer": N_LAYERS, "n_text_ctx": N_CTX, "n_text_state": N_STATE,
         "n_vocab": VOCAB, "sot": SOT, "eot": EOT, "blank_id": BLANK, "translate": TRANSLATE,
         "transcribe": TRANSCRIBE, "is_multilingual": 1, "no_timestamps": NO_TIMESTAMPS,
         "no_speech": NO_SPEECH, "sot_sequence": "%d,%d,%d" % (SOT, LANG_IDS["en"], TRANSCRIBE),
         "all_language_tokens": ",".join(str(LANG_IDS[x]) for x in LANGUAGES),
         "all_language_codes": ",".join(LANGUAGES), "n_alignment_heads": 2}
    for key, value in changes.items():
        if value is None:
            m.pop(key, None)
        else:
            m[key] = value
    return m


ENGLISH = dict(is_multilingual=0, sot_sequence=str(SOT), all_language_tokens=None,
               all_language_codes=None)


def write_tokens(name, skip=()):
    with open("%s/%s" % (out, name), "w", encoding="utf-8") as f:
        for i, s in enumerate(TEXT):
            if s not in skip:
                f.write("%s %d\n" % (base64.b64encode(s.encode()).decode(), i))


def i64(gr, values):
    return gr.const(values, "int64")


def f32(gr, values):
    return gr.const(values, "float32")


def first(gr, x):
    """Element 0 of a 1-D tensor as a scalar."""
    return gr.op("Gather", [x, i64(gr, 0)], axis=0)


def tone_runs(gr, x):
    """Features [1, 80, T] to (run number, tone) per frame, both float [T]."""
    bins = tonebins.tone_bins(TONES, N_MELS, 16000, 0, 0, True)
    w = np.zeros((N_MELS, len(TONES)), np.float32)
    for k, b in enumerate(bins):
        w[b, k] = 1
    bands = gr.op("MatMul", [gr.op("Transpose", [x], perm=[0, 2, 1]), f32(gr, w)])  # [1, T, 3]
    loudest = gr.op("ReduceMax", [bands], axes=[-1], keepdims=0)
    which = gr.op("ArgMax", [bands], axis=-1, keepdims=1)
    wins = gr.op("And", [gr.op("Equal", [which, i64(gr, np.arange(3))]),
                         gr.op("Unsqueeze", [gr.op("Greater", [loudest, f32(gr, THETA)]),
                                             i64(gr, [2])])])
    wins = gr.op("Transpose", [gr.op("Cast", [wins], to=1)], perm=[0, 2, 1])  # [1, 3, T]
    pool = dict(kernel_shape=[MIN_RUN], pads=[MIN_RUN // 2, MIN_RUN // 2], strides=[1])
    eroded = gr.op("Neg", [gr.op("MaxPool", [gr.op("Neg", [wins])], **pool)])
    opened = gr.op("MaxPool", [eroded], **pool)
    tone = gr.op("MatMul", [gr.op("Transpose", [opened], perm=[0, 2, 1]),
                            f32(gr, [[1.0], [2.0], [3.0]])])
    tone = gr.op("Reshape", [tone, i64(gr, [-1])])  # [T]
    prev = gr.op("Slice", [gr.op("Pad", [tone, i64(gr, [1, 0])]), i64(gr, [0]), i64(gr, [-1])])
    onset = gr.op("And", [gr.op("Greater", [tone, f32(gr, 0.0)]),
                          gr.op("Not", [gr.op("Equal", [tone, prev])])])
    run = gr.op("CumSum", [gr.op("Cast", [onset], to=1), i64(gr, 0)])
    run = gr.op("Mul", [run, gr.op("Cast", [gr.op("Greater", [tone, f32(gr, 0.0)])], to=1)])
    return run, tone


def encoder(name, fail_on_odd=False, **changes):
    gr = g.Graph()
    x = "mel"
    if fail_on_odd:
        # A reshape that only an even number of frames allows.
        x = gr.op("Reshape", [gr.op("Reshape", [x, i64(gr, [0, N_MELS, -1, 2])]),
                              i64(gr, [0, N_MELS, -1])])
    run, tone = tone_runs(gr, x)

    def down(x):
        """Every second frame: the encoder's stride."""
        return gr.op("Slice", [x, i64(gr, [0]), i64(gr, [1 << 30]), i64(gr, [0]), i64(gr, [2])])

    info = gr.op("Concat", [gr.op("Unsqueeze", [down(run), i64(gr, [1])]),
                            gr.op("Unsqueeze", [down(tone), i64(gr, [1])])], axis=1)  # [F, 2]
    info = gr.op("Pad", [info, i64(gr, [0, 0, 0, N_STATE - 2])])
    layers = gr.op("Expand", [gr.op("Unsqueeze", [info, i64(gr, [0, 1])]),
                              i64(gr, [N_LAYERS, 1, 1, 1])])
    gr.output("Identity", [layers], "n_layer_cross_k")
    gr.output("Mul", [layers, f32(gr, 2.0)], "n_layer_cross_v")
    cross = [N_LAYERS, 1, "n_audio_ctx", N_STATE]
    gr.save("%s/%s.onnx" % (out, name), [g.tensor("mel", "float32", [1, N_MELS, "T"])],
            [g.tensor("n_layer_cross_k", "float32", cross),
             g.tensor("n_layer_cross_v", "float32", cross)], metadata(**changes))


def write_cache(gr, cache, positions, values):
    """`cache` [layers, 1, ctx, state] with values[i] at positions[i]; returns (positions
    first, the cache)."""
    by_pos = gr.op("Transpose", [cache], perm=[2, 0, 1, 3])
    updates = gr.op("Expand", [gr.op("Reshape", [values, i64(gr, [-1, 1, 1, 1])]),
                               i64(gr, [1, N_LAYERS, 1, N_STATE])])
    written = gr.op("ScatterND", [by_pos, gr.op("Unsqueeze", [positions, i64(gr, [1])]),
                                  updates])
    return written, gr.op("Transpose", [written], perm=[1, 2, 0, 3])


def at(gr, x, index):
    return gr.op("Gather", [x, index], axis=0)


def slot_table(gr, run, tone):
    """Per run 1..SLOTS (and a last entry for 'no such run'): tone, first encoder frame,
    frame after its end; plus the frame index of every frame."""
    num_frames = gr.op("Shape", [run])
    frame = gr.op("Cast", [gr.op("Range", [i64(gr, 0), first(gr, num_frames), i64(gr, 1)])], to=1)
    ids = f32(gr, np.arange(1, SLOTS + 1, dtype=np.float32).reshape(SLOTS, 1))
    mask = gr.op("Equal", [gr.op("Unsqueeze", [run, i64(gr, [0])]), ids])  # [SLOTS, F]
    slot_tone = gr.op("ReduceMax", [gr.op("Mul", [gr.op("Cast", [mask], to=1), tone])], axes=[1],
                      keepdims=0)
    start = gr.op("ReduceMin", [gr.op("Where", [mask, frame, f32(gr, 1e6)])], axes=[1], keepdims=0)
    end = gr.op("ReduceMax", [gr.op("Where", [mask, gr.op("Add", [frame, f32(gr, 1.0)]),
                                              f32(gr, 0.0)])], axes=[1], keepdims=0)
    pad = lambda x: gr.op("Concat", [x, f32(gr, [0.0])], axis=0)
    return pad(slot_tone), pad(start), pad(end), frame, gr.op("ReduceMax", [end], keepdims=0)


def decoder(name, *, attention=False, ctx=N_CTX, vocab=VOCAB, declared_vocab=VOCAB,
            attention_kind="rank4", nan=False):
    gr = g.Graph()
    n = gr.op("Slice", [gr.op("Shape", ["tokens"]), i64(gr, [1]), i64(gr, [2])])
    offset = first(gr, "offset")
    positions = gr.op("Range", [offset, gr.op("Add", [offset, first(gr, n)]), i64(gr, 1)])
    fed = gr.op("Add", [gr.op("Cast", [gr.op("Reshape", ["tokens", i64(gr, [-1])])], to=1),
                        f32(gr, 1.0)])
    k_by_pos, new_k = write_cache(gr, "in_n_layer_self_k_cache", positions, fed)
    _, new_v = write_cache(gr, "in_n_layer_self_v_cache", positions, gr.op("Neg", [fed]))
    history = gr.op("Sub", [gr.op("Reshape", [gr.op("Slice", [
        k_by_pos, i64(gr, [0, 0, 0]), i64(gr, [1, 1, 1]), i64(gr, [1, 2, 3])]), i64(gr, [-1])]),
        f32(gr, 1.0)])  # [ctx]: the token at each position, -1 where none
    is_text = gr.op("And", [gr.op("Not", [gr.op("Less", [history, f32(gr, 0.0)])]),
                            gr.op("Less", [history, f32(gr, float(NUM_WORDS))])])
    is_ts = gr.op("Not", [gr.op("Less", [history, f32(gr, float(TB))])])
    c = at(gr, gr.op("CumSum", [gr.op("Cast", [is_text], to=1), i64(gr, 0)]), positions)
    t = at(gr, gr.op("CumSum", [gr.op("Cast", [is_ts], to=1), i64(gr, 0)]), positions)
    language = at(gr, history, i64(gr, 1))
    task = at(gr, history, i64(gr, 2))
    no_ts = gr.op("ReduceMax", [gr.op("Cast", [gr.op("Equal", [history, f32(gr, float(NO_TIMESTAMPS))])],
                                      to=1)], keepdims=0)
    block = f32(gr, 0.0)
    for i, lang in enumerate(LANGUAGES):
        hit = gr.op("Cast", [gr.op("Equal", [language, f32(gr, float(LANG_IDS[lang]))])], to=1)
        block = gr.op("Add", [block, gr.op("Mul", [hit, f32(gr, float(i))])])
    block = gr.op("Where", [gr.op("Equal", [task, f32(gr, float(TRANSLATE))]), f32(gr, 0.0), block])

    info = gr.op("Sub", ["n_layer_cross_v", "n_layer_cross_k"])
    channel = lambda ch: gr.op("Reshape", [gr.op("Slice", [
        info, i64(gr, [0, 0, 0, ch]), i64(gr, [1, 1, 1 << 30, ch + 1])]), i64(gr, [-1])])
    run, tone = channel(0), channel(1)
    slot_tone, slot_start, slot_end, frame, last_end = slot_table(gr, run, tone)

    slot = gr.op("Cast", [gr.op("Min", [c, f32(gr, float(SLOTS))])], to=7)  # [n]
    word_tone = at(gr, slot_tone, slot)
    exists = gr.op("Greater", [word_tone, f32(gr, 0.0)])
    word = gr.op("Add", [gr.op("Mul", [block, f32(gr, 3.0)]), gr.op("Sub", [word_tone, f32(gr, 1.0)])])
    word_or_end = gr.op("Where", [exists, word, f32(gr, float(EOT))])
    start = gr.op("Add", [at(gr, slot_start, slot), f32(gr, float(TB))])
    prev_slot = gr.op("Max", [gr.op("Sub", [slot, i64(gr, 1)]), i64(gr, 0)])
    end = gr.op("Add", [at(gr, slot_end, prev_slot), f32(gr, float(TB))])
    phase = gr.op("Sub", [t, gr.op("Mul", [c, f32(gr, 2.0)])])
    segmented = gr.op("Where", [
        gr.op("Equal", [phase, f32(gr, 1.0)]), word_or_end,
        gr.op("Where", [gr.op("Equal", [phase, f32(gr, 0.0)]),
                        gr.op("Where", [exists, start, f32(gr, float(EOT))]), end])])
    target = gr.op("Where", [gr.op("Greater", [no_ts, f32(gr, 0.0)]), word_or_end, segmented])
    vocab_ids = f32(gr, np.arange(vocab, dtype=np.float32).reshape(1, vocab))
    scores = gr.op("Mul", [gr.op("Cast", [gr.op("Equal", [
        gr.op("Unsqueeze", [target, i64(gr, [1])]), vocab_ids])], to=1), f32(gr, 20.0)])

    # Row 0 predicts the language token.
    base = np.zeros(vocab, np.float32)
    hits = np.zeros((4, vocab), np.float32)
    for lang in LANGUAGES:
        if LANG_IDS[lang] < vocab:
            base[LANG_IDS[lang]] = BASE[lang]
    for k, lang in enumerate(TONE_LANGUAGE):
        if LANG_IDS[lang] < vocab:
            hits[k + 1, LANG_IDS[lang]] = 4.0
    first_tone = gr.op("Cast", [first(gr, slot_tone)], to=7)
    language_row = gr.op("Add", [f32(gr, base), at(gr, f32(gr, hits), first_tone)])
    row0 = gr.op("Unsqueeze", [gr.op("Equal", [positions, i64(gr, 0)]), i64(gr, [1])])
    scores = gr.op("Where", [row0, gr.op("Unsqueeze", [language_row, i64(gr, [0])]), scores])
    if isinstance(declared_vocab, str):
        # A width ONNX Runtime cannot infer when it loads the model.
        width = gr.op("Add", [i64(gr, [vocab]), gr.op("Mul", ["offset", i64(gr, 0)])])
        scores = gr.op("Slice", [scores, i64(gr, [0]), width, i64(gr, [1])])
    if nan:
        scores = gr.op("Mul", [scores, f32(gr, float("nan"))])
    gr.output("Unsqueeze", [scores, i64(gr, [0])], "logits")
    gr.output("Identity", [new_k], "out_n_layer_self_k_cache")
    gr.output("Identity", [new_v], "out_n_layer_self_v_cache")

    cache = [N_LAYERS, 1, ctx, N_STATE]
    cross = [N_LAYERS, 1, "n_audio_ctx", N_STATE]
    logits_shape = [1, "n", declared_vocab]
    outputs = [g.tensor("logits", "float32", logits_shape),
               g.tensor("out_n_layer_self_k_cache", "float32", cache),
               g.tensor("out_n_layer_self_v_cache", "float32", cache)]
    if attention:
        on_run = gr.op("Cast", [gr.op("Equal", [
            gr.op("Unsqueeze", [run, i64(gr, [0])]),
            gr.op("Unsqueeze", [gr.op("Add", [c, f32(gr, 1.0)]), i64(gr, [1])])])], to=1)
        after = gr.op("Cast", [gr.op("Not", [gr.op("Less", [frame, last_end])])], to=1)  # [F]
        weights = gr.op("Where", [gr.op("Unsqueeze", [exists, i64(gr, [1])]), on_run,
                                  gr.op("Unsqueeze", [after, i64(gr, [0])])])  # [n, F]
        weights = gr.op("Mul", [weights, f32(gr, 10.0)])
        heads = gr.op("Unsqueeze", [weights, i64(gr, [0, 1])])
        heads = gr.op("Concat", [heads, heads], axis=1)  # [1, 2, n, frames]
        shape, dtype = [1, HEADS, "n", "n_audio_ctx"], "float32"
        if attention_kind == "rank3":
            heads = gr.op("Squeeze", [heads, i64(gr, [0])])
            shape = [HEADS, "n", "n_audio_ctx"]
        elif attention_kind == "batch0":
            heads = gr.op("Slice", [heads, i64(gr, [0]), i64(gr, [0]), i64(gr, [0])])
            shape = ["batch", HEADS, "n", "n_audio_ctx"]
        elif attention_kind == "no-rows":
            heads = gr.op("Slice", [heads, i64(gr, [0]), i64(gr, [0]), i64(gr, [2])])
            shape = [1, HEADS, 0, "n_audio_ctx"]
        elif attention_kind == "float16":
            heads = gr.op("Cast", [heads], to=10)
            dtype = "float16"
        gr.output("Identity", [heads], "cross_attention_weights")
        outputs.append(g.tensor("cross_attention_weights", dtype, shape))
    gr.save("%s/%s.onnx" % (out, name),
            [g.tensor("tokens", "int64", [1, "n"]),
             g.tensor("in_n_layer_self_k_cache", "float32", cache),
             g.tensor("in_n_layer_self_v_cache", "float32", cache),
             g.tensor("n_layer_cross_k", "float32", cross),
             g.tensor("n_layer_cross_v", "float32", cross),
             g.tensor("offset", "int64", [1])], outputs)


write_tokens("tokens.txt")
write_tokens("tokens-no-two.txt", skip=[" two"])

encoder("encoder")
encoder("encoder-en", **ENGLISH)
encoder("encoder-ctx8", n_text_ctx=8)
encoder("encoder-fails-on-odd-frames", fail_on_odd=True)
encoder("encoder-no-eot", eot=None)
encoder("encoder-bad-n-mels", n_mels="abc")
encoder("encoder-bad-sot-sequence", sot_sequence="21,x,28")
encoder("encoder-short-sot-sequence", sot_sequence=",")
encoder("encoder-en-empty-sot-sequence", **dict(ENGLISH, sot_sequence=","))
encoder("encoder-lang-mismatch", all_language_tokens="22,23,24", all_language_codes="en,de")
encoder("encoder-eot-outside", eot=VOCAB)
encoder("encoder-lang-outside", all_language_tokens="22,23,24,25,%d" % VOCAB)
encoder("encoder-eot-after-no-timestamps", eot=NO_TIMESTAMPS, no_timestamps=EOT)
encoder("encoder-no-alignment-heads", n_alignment_heads=None)
encoder("encoder-bad-alignment-heads", n_alignment_heads=-3)
# Sizes far beyond any model's, or other than the networks declare.
encoder("encoder-huge-n-mels", n_mels=2147483647)
encoder("encoder-n-mels-100", n_mels=100)
encoder("encoder-huge-ctx", n_text_ctx=100000000)
encoder("encoder-huge-state", n_text_state=100000000)

decoder("decoder")
decoder("decoder-attention", attention=True)
decoder("decoder-ctx8", ctx=8)
decoder("decoder-ctx0", ctx=0)
decoder("decoder-narrow-logits", declared_vocab=VOCAB - 10, vocab=VOCAB - 10)
decoder("decoder-narrow-dynamic-logits", declared_vocab="V", vocab=VOCAB - 10)
decoder("decoder-attention-3d", attention=True, attention_kind="rank3")
decoder("decoder-attention-batch0", attention=True, attention_kind="batch0")
decoder("decoder-attention-f16", attention=True, attention_kind="float16")
decoder("decoder-attention-no-rows", attention=True, attention_kind="no-rows")
# Logits that hold the end of text but not the languages nor the timestamps.
decoder("decoder-logits-26", vocab=26, declared_vocab=26)
decoder("decoder-nan", nan=True)
