"""Generated Qwen3-ASR networks and tokenizer folders for the tests of the tokenizer, the
model, the recognizer and trelvo-offline. The networks have the inputs and outputs of a
real export and compute their outputs by fixed rules, so that a wave of tones decodes to
known words:

- conv_frontend: features [1, T, 128] (normalised whisper-style log-mel) to [1, T', 3]
  with T' = ceil(T / 8): channel k is 1 where tone k (1000, 2000, 3000 Hz) is the
  loudest of the three in most of 8 frames, within 0.5 of the utterance's loudest bin
  and 0.5 above the frame's mean;
- encoder: that output times the bool mask [1, T'], as the audio features [1, T', 3];
- decoder: takes input_ids [1, S], audio_features [B, A, 3], attention_mask [1, S],
  cache_position [S] and per layer past_key / past_value [1, M, 2, 4]; returns logits
  [1, S, V] and per layer the key and value rows [1, S, 2, 4] of the fed tokens. Layer l
  stores id + 1 + 1000 l in its key rows and the negation in its value rows. The decoder
  reads the sequence so far back from the cache (keys of the last layer, values of layer
  0) and scores 5 for one token: after the line break that ends the prompt "language",
  then " English", then "<asr_text>", then one word per run of one tone in the audio (" one",
  " two", " three"; " eins", " zwei", " drei" when " German" stands in the sequence;
  " trelvo" for tone 1 when the hotword "trelvo" does), then "<|im_end|>". Any other fed
  token is followed by "<|im_end|>".

Variants change the cache length (static M = 256 or dynamic), the layer count, the
element types (float16), what follows the last word (an endless " eins zwei" loop), or
break one structural rule; others lie at run time: logits of batch 0, NaN logits, or a
cache length of 2^31 - 1 or 2^31 positions.

Tokenizer folders: "tokenizer" holds the 256 byte-level symbols (id = byte), the words
above with the merges that build them, and the chat and audio specials and "<asr_text>" in
tokenizer_config.json; "tokenizer-no-asr-text" lacks "<asr_text>".
"""
import json
import os

import numpy as np

import bytelevel
import onnxgen as g
import tonebins

out = g.out_dir()

TONES = [1000.0, 2000.0, 3000.0]
NUM_BINS = 128
POOL = 8
HEADS, HEAD_DIM = 2, 4
STATIC_LEN = 256
SLOTS = 16
SCORE = 5.0
LAYER_STEP = 1000.0


BYTES = bytelevel.BYTES
spelled = bytelevel.spelled


WORDS = ["system", "user", "assistant", "language", " English", " German",
         " one", " two", " three", " eins", " zwei", " drei", "trelvo"]
SPECIALS = ["<|im_start|>", "<|im_end|>", "<|audio_start|>", "<|audio_end|>",
            "<|audio_pad|>", "<asr_text>"]

VOCAB = {BYTES[b]: b for b in range(256)}
for w in WORDS:
    VOCAB[spelled(w)] = len(VOCAB)
ADDED = {s: len(VOCAB) + i for i, s in enumerate(SPECIALS)}
V = len(VOCAB) + len(ADDED)


def tid(text):
    return ADDED[text] if text in ADDED else VOCAB[spelled(text)]


NL, LANG, EN, DE = tid("\n"), tid("language"), tid(" English"), tid(" German")
ONE, EINS, ZWEI, TRELVO = tid(" one"), tid(" eins"), tid(" zwei"), tid("trelvo")
ASR, EOS = tid("<asr_text>"), tid("<|im_end|>")


def merges():
    """Merges that join each word left to right."""
    lines = []
    for w in WORDS:
        s = spelled(w)
        for i in range(1, len(s) - 1 + 1):
            if i < len(s):
                line = "%s %s" % (s[:i], s[i])
                if line not in lines:
                    lines.append(line)
    return lines


def bpe(word, ranks):
    pieces = list(word)
    while len(pieces) > 1:
        pairs = [(ranks.get((a, b)), i) for i, (a, b) in enumerate(zip(pieces, pieces[1:]))]
        pairs = [p for p in pairs if p[0] is not None]
        if not pairs:
            break
        _, i = min(pairs)
        a, b = pieces[i], pieces[i + 1]
        merged, k = [], 0
        while k < len(pieces):
            if k + 1 < len(pieces) and pieces[k] == a and pieces[k + 1] == b:
                merged.append(a + b)
                k += 2
            else:
                merged.append(pieces[k])
                k += 1
        pieces = merged
    return pieces


def write_tokenizer(name, specials):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    lines = merges()
    ranks = {tuple(line.split(" ")): k for k, line in enumerate(lines)}
    for w in WORDS:
        assert bpe(spelled(w), ranks) == [spelled(w)], w
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(VOCAB, f, ensure_ascii=False)
    with open(os.path.join(folder, "merges.txt"), "w", encoding="utf-8") as f:
        f.write("#version: 0.2\n" + "\n".join(lines) + "\n")
    added = {str(i): {"content": s, "special": True} for s, i in ADDED.items() if s in specials}
    with open(os.path.join(folder, "tokenizer_config.json"), "w", encoding="utf-8") as f:
        json.dump({"added_tokens_decoder": added, "model_max_length": 65536}, f)


def conv_frontend(name, extra_input=False):
    gr = g.Graph()
    x = "input_features"
    bins = tonebins.tone_bins(TONES, NUM_BINS, 16000, 0, 0, True)
    w = np.zeros((NUM_BINS, 3), np.float32)
    for k, b in enumerate(bins):
        w[b, k] = 1
    bands = gr.op("MatMul", [x, gr.const(w, "float32")])  # [1, T, 3]
    loudest = gr.op("ReduceMax", [bands], axes=[-1], keepdims=1)
    top = gr.op("ReduceMax", [x], keepdims=0)
    mean = gr.op("ReduceMean", [x], axes=[-1], keepdims=1)  # [1, T, 1]
    loud = gr.op("And", [gr.op("Greater", [loudest, gr.op("Sub", [top, gr.const(0.5, "float32")])]),
                         gr.op("Greater", [loudest, gr.op("Add", [mean, gr.const(0.5, "float32")])])])
    on = gr.op("And", [gr.op("Equal", [bands, loudest]), loud])
    on = gr.op("Transpose", [gr.op("Cast", [on], to=1)], perm=[0, 2, 1])  # [1, 3, T]
    pooled = gr.op("AveragePool", [on], kernel_shape=[POOL], strides=[POOL], ceil_mode=1)
    held = gr.op("Cast", [gr.op("Greater", [pooled, gr.const(0.5, "float32")])], to=1)
    gr.output("Transpose", [held], "conv_out", perm=[0, 2, 1])
    inputs = [g.tensor(x, "float32", [1, "T", NUM_BINS])]
    if extra_input:
        inputs.append(g.tensor("unused", "float32", [1]))
    gr.save("%s/%s.onnx" % (out, name), inputs, [g.tensor("conv_out", "float32", [1, "T8", 3])])


def encoder(name, one_input=False):
    gr = g.Graph()
    inputs = [g.tensor("conv_out", "float32", [1, "T8", 3])]
    if one_input:
        gr.output("Identity", ["conv_out"], "audio_features")
    else:
        mask = gr.op("Unsqueeze", [gr.op("Cast", ["feature_attention_mask"], to=1),
                                   gr.const([2], "int64")])
        gr.output("Mul", ["conv_out", mask], "audio_features")
        inputs.append(g.tensor("feature_attention_mask", "bool", [1, "T8"]))
    gr.save("%s/%s.onnx" % (out, name), inputs,
            [g.tensor("audio_features", "float32", [1, "T8", 3])])


def cache_sequence(gr, cache, positions, values, sign, offset):
    """The per-position id + 1 stored in `cache` [1, M, H, D] (first element of each
    row, sign and layer offset undone), with `values` written at `positions`."""
    flat = gr.op("Reshape", [gr.op("Cast", [cache], to=1), gr.const([0, 0, -1], "int64")])
    first = gr.op("Gather", [gr.op("Gather", [flat, gr.const(0, "int64")], axis=0),
                             gr.const(0, "int64")], axis=1)  # [M]
    stored = gr.op("Sub", [gr.op("Mul", [first, gr.const(sign, "float32")]),
                           gr.const(offset, "float32")])
    return gr.op("ScatterElements", [stored, positions, values], axis=0)


def audio_runs(gr):
    """The tone (1..3) of each of SLOTS runs of one tone in the audio, then a 0: [SLOTS+1]."""
    af = gr.op("Gather", ["audio_features", gr.const(0, "int64")], axis=0)  # [A, 3]
    loud = gr.op("Greater", [gr.op("ReduceMax", [af], axes=[1], keepdims=0),
                             gr.const(0.5, "float32")])
    which = gr.op("Cast", [gr.op("ArgMax", [af], axis=1, keepdims=0)], to=1)
    tone = gr.op("Mul", [gr.op("Add", [which, gr.const(1.0, "float32")]),
                         gr.op("Cast", [loud], to=1)])  # [A]
    prev = gr.op("Slice", [gr.op("Concat", [gr.const([0.0], "float32"), tone], axis=0),
                           gr.const([0], "int64"), gr.const([-1], "int64")])
    onset = gr.op("And", [gr.op("Greater", [tone, gr.const(0.0, "float32")]),
                          gr.op("Not", [gr.op("Equal", [tone, prev])])])
    run = gr.op("CumSum", [gr.op("Cast", [onset], to=1), gr.const(0, "int64")])
    slots = gr.const(np.arange(1, SLOTS + 1, dtype=np.float32).reshape(SLOTS, 1), "float32")
    in_slot = gr.op("Cast", [gr.op("Equal", [gr.op("Unsqueeze", [run, gr.const([0], "int64")]),
                                             slots])], to=1)  # [SLOTS, A]
    per_run = gr.op("ReduceMax", [gr.op("Mul", [in_slot, gr.op("Unsqueeze", [
        tone, gr.const([0], "int64")])])], axes=[1], keepdims=0)
    return gr.op("Concat", [per_run, gr.const([0.0], "float32")], axis=0)


def is_id(gr, x, token):
    return gr.op("Equal", [x, gr.const(float(token) + 1, "float32")])


def decoder(name, *, layers=2, static=True, key_type="float32", value_type="float32",
            logits_type="float32", loop=False, drop_input=False, even_outputs=False,
            cache_len=STATIC_LEN, logits_lie=None):
    gr = g.Graph()
    ids = gr.op("Cast", [gr.op("Squeeze", [gr.op("Mul", ["input_ids", "attention_mask"]),
                                          gr.const([0], "int64")])], to=1)  # [S]
    e = gr.op("Add", [ids, gr.const(1.0, "float32")])
    pos = "cache_position"

    # Key and value rows of every layer.
    row_shape = gr.const([1, -1, 1, 1], "int64")
    expand = gr.const([1, 1, HEADS, HEAD_DIM], "int64")
    deltas = []
    for l in range(layers):
        stored = gr.op("Add", [e, gr.const(LAYER_STEP * l, "float32")])
        k = gr.op("Expand", [gr.op("Reshape", [stored, row_shape]), expand])
        v = gr.op("Neg", [k])
        deltas.append((gr.op("Cast", [k], to=g.DTYPES[key_type]),
                       gr.op("Cast", [v], to=g.DTYPES[value_type])))

    last = layers - 1
    seq = cache_sequence(gr, "past_key_%d" % last, pos, e, 1.0, LAYER_STEP * last)
    seqv = cache_sequence(gr, "past_value_0", pos, e, -1.0, 0.0)
    m = gr.op("Shape", [seq])
    arange = gr.op("Range", [gr.const(0, "int64"), gr.op("Squeeze", [m, gr.const([0], "int64")]),
                             gr.const(1, "int64")])  # [M]
    prefix = gr.op("LessOrEqual", [gr.op("Unsqueeze", [arange, gr.const([0], "int64")]),
                                   gr.op("Unsqueeze", [pos, gr.const([1], "int64")])])  # [S, M]

    def seen(sequence, token):
        hit = gr.op("And", [gr.op("Unsqueeze", [is_id(gr, sequence, token),
                                                gr.const([0], "int64")]), prefix])
        return gr.op("Greater", [gr.op("ReduceMax", [gr.op("Cast", [hit], to=1)], axes=[1],
                                       keepdims=0), gr.const(0.5, "float32")])  # [S]

    german, hotword = seen(seqv, DE), seen(seqv, TRELVO)
    marker_at = gr.op("Where", [gr.op("And", [gr.op("Unsqueeze", [is_id(gr, seq, ASR),
                                                                  gr.const([0], "int64")]),
                                              prefix]),
                                gr.op("Unsqueeze", [gr.op("Cast", [arange], to=1),
                                                    gr.const([0], "int64")]),
                                gr.const(-1.0, "float32")])
    k = gr.op("Sub", [gr.op("Cast", [pos], to=1),
                      gr.op("ReduceMax", [marker_at], axes=[1], keepdims=0)])  # words so far
    slot = gr.op("Cast", [gr.op("Clip", [k, gr.const(0.0, "float32"),
                                         gr.const(float(SLOTS), "float32")])], to=7)
    tone = gr.op("Gather", [audio_runs(gr), slot], axis=0)  # [S]

    base = gr.op("Where", [german, gr.const(float(EINS), "float32"),
                           gr.const(float(ONE), "float32")])
    word = gr.op("Sub", [gr.op("Add", [base, tone]), gr.const(1.0, "float32")])
    first_tone = gr.op("And", [hotword, gr.op("Equal", [tone, gr.const(1.0, "float32")])])
    word = gr.op("Where", [first_tone, gr.const(float(TRELVO), "float32"), word])
    if loop:
        after = gr.op("Where", [gr.op("Equal", [ids, gr.const(float(EINS), "float32")]),
                                gr.const(float(ZWEI), "float32"), gr.const(float(EINS), "float32")])
    else:
        after = gr.const(float(EOS), "float32")
    answer = gr.op("Where", [gr.op("Greater", [tone, gr.const(0.0, "float32")]), word, after])

    def fed(token):
        return gr.op("Equal", [ids, gr.const(float(token), "float32")])

    in_answer = gr.op("Or", [fed(ASR), gr.op("And", [
        gr.op("Not", [gr.op("Less", [ids, gr.const(float(ONE), "float32")])]),
        gr.op("Not", [gr.op("Greater", [ids, gr.const(float(TRELVO), "float32")])])])])
    target = gr.op("Where", [in_answer, answer, gr.const(float(EOS), "float32")])
    target = gr.op("Where", [gr.op("Or", [fed(EN), fed(DE)]), gr.const(float(ASR), "float32"),
                             target])
    target = gr.op("Where", [fed(LANG), gr.const(float(EN), "float32"), target])
    target = gr.op("Where", [fed(NL), gr.const(float(LANG), "float32"), target])
    scores = gr.op("Mul", [gr.op("Cast", [gr.op("Equal", [
        gr.op("Unsqueeze", [target, gr.const([1], "int64")]),
        gr.const(np.arange(V, dtype=np.float32).reshape(1, V), "float32")])], to=1),
        gr.const(SCORE, "float32")])
    scores = gr.op("Unsqueeze", [scores, gr.const([0], "int64")])  # [1, S, V]
    if logits_lie == "batch0":
        scores = gr.op("Slice", [scores, gr.const([0], "int64"), gr.const([0], "int64"),
                                 gr.const([0], "int64")])
    elif logits_lie == "nan":
        scores = gr.op("Mul", [scores, gr.const(float("nan"), "float32")])
    gr.output("Cast", [scores], "logits", to=g.DTYPES[logits_type])

    if not static:
        cache_len = "max_total_len"
    inputs = [g.tensor("input_ids", "int64", [1, "S"]),
              g.tensor("audio_features", "float32", ["B", "A", 3]),
              g.tensor("attention_mask", "int64", [1, "S"]),
              g.tensor("cache_position", "int64", ["S"])]
    outputs = [g.tensor("logits", logits_type, [1, "S", V])]
    for l, (k_delta, v_delta) in enumerate(deltas):
        inputs += [g.tensor("past_key_%d" % l, key_type, [1, cache_len, HEADS, HEAD_DIM]),
                   g.tensor("past_value_%d" % l, value_type, [1, cache_len, HEADS, HEAD_DIM])]
        gr.output("Identity", [k_delta], "present_key_%d" % l)
        gr.output("Identity", [v_delta], "present_value_%d" % l)
        outputs += [g.tensor("present_key_%d" % l, key_type, [1, "S", HEADS, HEAD_DIM]),
                    g.tensor("present_value_%d" % l, value_type, [1, "S", HEADS, HEAD_DIM])]
    if drop_input:
        # The last layer's value cache is still read through layer 0 only: the graph then
        # has one input fewer than its outputs need.
        assert layers > 1
        inputs = inputs[:-1]
        gr.nodes = [n for n in gr.nodes if "past_value_%d" % last not in n.input]
    if even_outputs:
        outputs = outputs[:-1]
    gr.save("%s/%s.onnx" % (out, name), inputs, outputs)


def sliced_mask_decoder(name, cache_len):
    """ "decoder" with `cache_len` positions and a mask over its cache built from the
    declared cache length, as some exports build it: Shape(past_key_0) -> Gather of
    dimension 1 -> Cast to int32 and back -> Expand of the attention mask's largest value
    to [1, length] -> Slice to that length. The mask's smallest value (1) scales the
    attention mask, so the answers stay those of "decoder". With 2^31 positions the cast
    makes the length negative and ONNX Runtime's shape inference aborts the process."""
    import onnx  # pylint: disable=import-outside-toplevel
    from onnx import helper  # pylint: disable=import-outside-toplevel

    decoder(name, cache_len=cache_len)
    path = "%s/%s.onnx" % (out, name)
    model = onnx.load(path)
    graph = model.graph
    graph.initializer.extend([g.const("cut_dim", 1, "int64"), g.const("cut_axes", [0], "int64"),
                              g.const("cut_one", [1], "int64"), g.const("cut_zero", [0], "int64")])
    node = helper.make_node
    rest = list(graph.node)
    del graph.node[:]
    graph.node.extend([
        node("Shape", ["past_key_0"], ["cut_shape"]),
        node("Gather", ["cut_shape", "cut_dim"], ["cut_len"], axis=0),
        node("Cast", ["cut_len"], ["cut_len32"], to=onnx.TensorProto.INT32),
        node("Cast", ["cut_len32"], ["cut_len64"], to=onnx.TensorProto.INT64),
        node("Unsqueeze", ["cut_len64", "cut_axes"], ["cut_end"]),
        node("Concat", ["cut_one", "cut_end"], ["cut_shape_2d"], axis=0),
        node("ReduceMax", ["attention_mask"], ["cut_max"], axes=[1], keepdims=1),
        node("Expand", ["cut_max", "cut_shape_2d"], ["cut_mask"]),
        node("Slice", ["cut_mask", "cut_zero", "cut_end", "cut_one"], ["cut_sliced"]),
        node("ReduceMin", ["cut_sliced"], ["cut_min"], axes=[1], keepdims=1),
        node("Mul", ["attention_mask", "cut_min"], ["cut_attention_mask"]),
    ] + rest)
    for n in graph.node:
        if n.op_type == "Mul" and "input_ids" in n.input:
            n.input[list(n.input).index("attention_mask")] = "cut_attention_mask"
    onnx.checker.check_model(model)
    onnx.save(model, path)


write_tokenizer("tokenizer", SPECIALS)
write_tokenizer("tokenizer-no-asr-text", [s for s in SPECIALS if s != "<asr_text>"])

conv_frontend("conv_frontend")
conv_frontend("conv_frontend-2-inputs", extra_input=True)
encoder("encoder")
encoder("encoder-1-input", one_input=True)

decoder("decoder")
decoder("decoder-1-layer-dynamic", layers=1, static=False)
decoder("decoder-fp16", key_type="float16", value_type="float16", logits_type="float16")
decoder("decoder-mixed", key_type="float16", value_type="float32")
decoder("decoder-loop", loop=True)
decoder("decoder-missing-input", drop_input=True)
decoder("decoder-even-outputs", even_outputs=True)
decoder("decoder-int32-key", key_type="int32")
decoder("decoder-int64-logits", logits_type="int64")
decoder("decoder-batch0-logits", logits_lie="batch0")
decoder("decoder-nan-logits", logits_lie="nan")
decoder("decoder-cache-2g", cache_len=2**31 - 1)
decoder("decoder-cache-2g-plus-1", cache_len=2**31)
sliced_mask_decoder("decoder-sliced-mask", STATIC_LEN)
sliced_mask_decoder("decoder-sliced-mask-2g-plus-1", 2**31)
