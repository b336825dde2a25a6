"""Generated FunASR-nano networks and tokenizer folder for the tests of the tokenizer, the
model, the recognizer and trelvo-offline. The networks have the inputs, outputs, element
types and metadata of a real export and compute their outputs by fixed rules, so that a
wave of tones decodes to known tokens:

- tokenizer/: a byte-level BPE vocabulary (the 256 byte characters, merges that make each
  Chinese character of the prompts one token, the answer words) with the chat markers as
  added tokens;
- encoder adaptor: stacked features [1, T, 7 x 80] to audio embeddings [1, T, E]: row j
  holds an audio flag and the one-hot tone (none, 1000, 2000, 3000 Hz) of the (j+1)-th
  tone heard, from the mel bin of each tone in the centre frame of the stack;
- embedding: one-hot rows of the token ids (E columns);
- language model (KV-delta form, 2 layers): each run returns its inputs as the key and
  value deltas; it reads the cache (layer 0 keys) and its inputs, counts the answer words
  already there and predicts the word of the next tone, or <|im_end|> after the last. The
  prompt chooses the words: "中" (a language) gives 一 二 三, "[" (hotwords) gives One Two
  Three, "规" (no normalisation) gives one two three, otherwise 1 2 3. Logits are 5 at
  the predicted id and 0 elsewhere, so that sampling at temperature 1 often picks others.
  A "@" in the prompt (the system prompt, say) overrides all that: whatever the audio,
  the answer is " one" and then, one byte per token, "é" and "中" (BYTES_ANSWER).

Variants change one thing each: element types (float16), the declared mask length,
metadata, the number of inputs, the embedding width, external weights; some lie (NaN
logits, logits of batch size 0, a capacity that disagrees with the declared cache or
asks for more memory than any machine has, a stacking window the adaptor's input width
does not fit, tokenizer folders whose chat markers are missing or beyond the vocabulary);
one stacks over a window longer than the test waves.
"""
import importlib
import json
import os

import numpy as np
import onnx

import bytelevel
import onnxgen as g

lfr = importlib.import_module("lfr-test-graph")
out = g.out_dir()

BYTE = bytelevel.BYTES
byte_level = bytelevel.spelled


# ---- Tokenizer ---------------------------------------------------------------------------

CHINESE = "语音转写成中文英不进行本规整热词列表一二三：，"
vocab = {BYTE[b]: b for b in range(256)}
merges = []
for ch in CHINESE:
    pieces = [BYTE[b] for b in ch.encode("utf-8")]
    for k in range(1, len(pieces)):
        left, right = "".join(pieces[:k]), pieces[k]
        if (left, right) not in merges:
            merges.append((left, right))
        vocab.setdefault(left + right, len(vocab))
WORDS = [byte_level(w) for w in [" 1", " 2", " 3", " one", " two", " three", " One", " Two",
                                 " Three"]]
for w in WORDS:
    vocab[w] = len(vocab)
ADDED = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
ID = dict(vocab)
for t in ADDED:
    ID[t] = len(ID)
# Logits cover a few ids that no token names, as exported vocabularies do.
VOCAB_SIZE = len(ID) + 3
AUDIO = VOCAB_SIZE  # the audio flag column; the four tone columns follow
HEADS = 4
HIDDEN = (AUDIO + 5 + HEADS - 1) // HEADS * HEADS
HEAD_DIM = HIDDEN // HEADS
EOS = ID["<|im_end|>"]
WORD_IDS = [ID[w] for w in WORDS] + [ID[byte_level(c)] for c in "一二三"]
# Per block (digits, words, capitalised words, Chinese): the id for no tone, tone 1, 2, 3.
TABLE = [[EOS] + [ID[w] for w in WORDS[0:3]], [EOS] + [ID[w] for w in WORDS[3:6]],
         [EOS] + [ID[w] for w in WORDS[6:9]], [EOS] + [ID[byte_level(c)] for c in "一二三"]]
# The answer to a prompt with "@": a word, then the bytes of a two-byte and a three-byte
# character as tokens of one byte each.
BYTES_ANSWER = [ID[byte_level(" one")]] + [ID[BYTE[b]] for b in "é中".encode("utf-8")]
BYTES_TRIGGER = "@"
SCALE = 5.0


def write_tokenizer(folder, added_ids=None):
    """added_ids: the id of each added token (default: after the vocabulary); an empty
    dict leaves the added-token array out of tokenizer.json."""
    added_ids = {t: ID[t] for t in ADDED} if added_ids is None else added_ids
    os.makedirs(folder, exist_ok=True)
    with open(folder + "/vocab.json", "w", encoding="ascii") as f:
        json.dump(vocab, f, ensure_ascii=True)
    with open(folder + "/merges.txt", "w", encoding="utf-8") as f:
        f.write("#version: 0.2\n")
        for left, right in merges:
            f.write("%s %s\n" % (left, right))
    added = [{"id": i, "content": t, "single_word": False, "lstrip": False,
              "rstrip": False, "normalized": False, "special": True}
             for t, i in added_ids.items()]
    doc = {"version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
           "normalizer": None, "model": {"type": "BPE", "dropout": None, "vocab": {}}}
    if not added_ids:
        del doc["added_tokens"]
    with open(folder + "/tokenizer.json", "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=2)


write_tokenizer(out + "/tokenizer")
write_tokenizer(out + "/tokenizer-no-added", added_ids={})
write_tokenizer(out + "/tokenizer-wide-ids",
                added_ids={t: VOCAB_SIZE + 100 + k for k, t in enumerate(ADDED)})

# ---- Encoder adaptor -----------------------------------------------------------------------

THETA = 10.0  # log-mel value above which a tone bin counts as heard


def adaptor(name, dtype="float32", metadata=None, open_width=False):
    """open_width: the input's width (values per stacked frame) is not declared."""
    gr = g.Graph()
    x = "features"
    if dtype != "float32":
        x = gr.op("Cast", [x], to=1)
    v = gr.op("Gather", [x, gr.const(lfr.TONE_DIMS, "int64")], axis=2)  # [1, T, 3]
    first = gr.op("Slice", [v, gr.const([0], "int64"), gr.const([1], "int64"),
                            gr.const([2], "int64")])
    floor = gr.op("Add", [gr.op("Mul", [first, gr.const(0.0, "float32")]),
                          gr.const(THETA, "float32")])
    k = gr.op("ArgMax", [gr.op("Concat", [floor, v], axis=2)], axis=2, keepdims=0)  # [1, T]
    prev = gr.op("Slice", [gr.op("Pad", [k, gr.const([0, 1, 0, 0], "int64")]),
                           gr.const([0], "int64"), gr.const([-1], "int64"),
                           gr.const([1], "int64")])
    onset = gr.op("And", [gr.op("Greater", [k, gr.const(0, "int64")]),
                          gr.op("Not", [gr.op("Equal", [k, prev])])])
    tone = gr.op("Where", [onset, k, gr.const(0, "int64")])
    # Onsets first in time order: sort by t, or T + t for the other frames.
    t_len = gr.op("Slice", [gr.op("Shape", [k]), gr.const([1], "int64"), gr.const([2], "int64")])
    t_float = gr.op("Cast", [gr.op("Squeeze", [t_len, gr.const([0], "int64")])], to=1)
    times = gr.op("Range", [gr.const(0.0, "float32"), t_float, gr.const(1.0, "float32")])
    key = gr.op("Where", [onset, times, gr.op("Add", [times, t_float])])
    gr.op("TopK", [key, t_len], out="sorted_keys", axis=1, largest=0, sorted=1)
    gr.nodes[-1].output.append("order")
    seq = gr.op("GatherElements", [tone, "order"], axis=1)  # [1, T]
    onehot = gr.op("OneHot", [seq, gr.const(4, "int64"), gr.const([0.0, 1.0], "float32")],
                   axis=-1)
    flag = gr.op("Add", [gr.op("Mul", [gr.op("Unsqueeze", [gr.op("Cast", [seq], to=1),
                                                            gr.const([2], "int64")]),
                                       gr.const(0.0, "float32")]),
                         gr.const(1.0, "float32")])
    audio = gr.op("Concat", [flag, onehot], axis=2)  # [1, T, 5]
    y = gr.op("Pad", [audio, gr.const([0, 0, AUDIO, 0, 0, HIDDEN - AUDIO - 5], "int64")])
    if dtype != "float32":
        y = gr.op("Cast", [y], to=onnx.TensorProto.FLOAT16)
    gr.output("Identity", [y], "encoder_out")
    md = {"lfr_window_size": lfr.WINDOW_SIZE, "lfr_window_shift": lfr.WINDOW_SHIFT,
          "llm_dim": HIDDEN}
    md.update(metadata or {})
    width = "C" if open_width else lfr.DIM
    gr.save("%s/%s.onnx" % (out, name), [g.tensor("features", dtype, [1, "T", width])],
            [g.tensor("encoder_out", dtype, [1, "T", HIDDEN])],
            {k: v for k, v in md.items() if v is not None})


adaptor("adaptor")
adaptor("adaptor-fp16", dtype="float16")
adaptor("adaptor-zero-shift", metadata={"lfr_window_shift": 0})
adaptor("adaptor-no-llm-dim", metadata={"llm_dim": None})
adaptor("adaptor-wide-window", metadata={"lfr_window_size": 1000})
# A window of 10 s that no declared width refuses: too wide for the test waves.
adaptor("adaptor-wide-window-open", metadata={"lfr_window_size": 1000}, open_width=True)

# ---- Embedding ------------------------------------------------------------------------------


def embedding(name, dtype="float32", width=HIDDEN, open_width=False):
    """open_width: the width is cut by a length computed from the input, so that it is
    known only when the network runs."""
    table = np.zeros((VOCAB_SIZE, HIDDEN), dtype=np.float32)
    for i in range(min(VOCAB_SIZE, width)):
        table[i, i] = 1.0
    np_type = np.float16 if dtype == "float16" else np.float32
    gr = g.Graph()
    table_name = gr.const(table[:, :width].astype(np_type), None)
    if open_width:
        n = gr.op("Slice", [gr.op("Shape", ["input_ids"]), gr.const([1], "int64"),
                            gr.const([2], "int64")])
        end = gr.op("Add", [gr.op("Mul", [n, gr.const([0], "int64")]), gr.const([width], "int64")])
        table_name = gr.op("Slice", [gr.const(table.astype(np_type), None), gr.const([0], "int64"),
                                     end, gr.const([1], "int64")])
    gr.output("Gather", [table_name, "input_ids"], "embeds", axis=0)
    gr.save("%s/%s.onnx" % (out, name), [g.tensor("input_ids", "int64", [1, "N"])],
            [g.tensor("embeds", dtype, [1, "N", "E" if open_width else width])],
            {"hidden_size": width})


embedding("embedding")
embedding("embedding-fp16", dtype="float16")
embedding("embedding-narrow", width=HIDDEN - 4)
embedding("embedding-narrow-dynamic", width=HIDDEN - 4, open_width=True)

# ---- Language model ---------------------------------------------------------------------------

MAX_TOTAL_LEN = 512
LLM_METADATA = {"model_type": "funasr_nano_kv_delta", "vocab_size": VOCAB_SIZE,
                "hidden_size": HIDDEN, "num_layers": 2, "max_total_len": MAX_TOTAL_LEN}


def count_of(gr, counts, ids):
    return gr.op("ReduceSum", [gr.op("Gather", [counts, gr.const(ids, "int64")], axis=0),
                               gr.const([0], "int64")], keepdims=0)


def flag_of(gr, counts, token):
    return gr.op("Greater", [count_of(gr, counts, [ID[byte_level(token)]]),
                             gr.const(0.5, "float32")])


def llm_graph(gr, kv_dtype, delta_dtype, num_layers, with_cache_position, lie):
    x = "inputs_embeds"
    cur = gr.op("Reshape", [x, gr.const([-1, HIDDEN], "int64")])  # [S, E]
    past = gr.op("Reshape", ["past_key_0", gr.const([-1, HIDDEN], "int64")])
    if kv_dtype != "float32":
        past = gr.op("Cast", [past], to=1)
    ctx = gr.op("Concat", [past, cur], axis=0)  # [M + S, E]
    counts = gr.op("ReduceSum", [ctx, gr.const([0], "int64")], keepdims=0)  # [E]
    word_mask = np.zeros(HIDDEN, dtype=np.float32)
    word_mask[WORD_IDS] = 1.0
    n_words = gr.op("ReduceSum", [gr.op("Mul", [counts, gr.const(word_mask, "float32")]),
                                  gr.const([0], "int64")], keepdims=0)

    def pick(cond, a, b):
        return gr.op("Where", [cond, a, b])

    block = pick(flag_of(gr, counts, "中"), gr.const(3, "int64"),
                 pick(flag_of(gr, counts, "["), gr.const(2, "int64"),
                      pick(flag_of(gr, counts, "规"), gr.const(1, "int64"),
                           gr.const(0, "int64"))))
    audio_flag = gr.op("Gather", [ctx, gr.const(AUDIO, "int64")], axis=1)  # [M + S]
    cum = gr.op("CumSum", [audio_flag, gr.const(0, "int64")])
    wanted = gr.op("Add", [n_words, gr.const(1.0, "float32")])
    sel = gr.op("Cast", [gr.op("And", [gr.op("Equal", [cum, wanted]),
                                       gr.op("Greater", [audio_flag, gr.const(0.5, "float32")])])],
                to=1)
    tones = gr.op("Gather", [ctx, gr.const([AUDIO + 1, AUDIO + 2, AUDIO + 3, AUDIO + 4],
                                           "int64")], axis=1)  # [M + S, 4]
    tone_vec = gr.op("MatMul", [gr.op("Unsqueeze", [sel, gr.const([0], "int64")]), tones])
    t = gr.op("ArgMax", [tone_vec], axis=1, keepdims=0)  # [1]
    index = gr.op("Add", [gr.op("Mul", [block, gr.const(4, "int64")]), t])
    next_id = gr.op("Gather", [gr.const(np.array(TABLE).reshape(-1), "int64"), index], axis=0)
    # The "@" answer: its next token after the ones already there.
    n_bytes = gr.op("Min", [gr.op("Cast", [count_of(gr, counts, BYTES_ANSWER)], to=7),
                            gr.const(len(BYTES_ANSWER), "int64")])
    seq_id = gr.op("Gather", [gr.const(BYTES_ANSWER + [EOS], "int64"),
                              gr.op("Unsqueeze", [n_bytes, gr.const([0], "int64")])], axis=0)
    next_id = gr.op("Where", [flag_of(gr, counts, BYTES_TRIGGER), seq_id, next_id])
    row = gr.op("OneHot", [next_id, gr.const(VOCAB_SIZE, "int64"),
                           gr.const([0.0, SCALE], "float32")], axis=-1)  # [1, V]
    s = gr.op("Slice", [gr.op("Shape", [x]), gr.const([1], "int64"), gr.const([2], "int64")])
    shape = gr.op("Concat", [gr.const([1], "int64"), s, gr.const([VOCAB_SIZE], "int64")], axis=0)
    logits = gr.op("Expand", [gr.op("Unsqueeze", [row, gr.const([0], "int64")]), shape])
    # The mask and the positions take part, so that every input is read.
    used = [gr.op("Cast", [gr.op("ReduceSum", [gr.op("Cast", ["attention_mask"], to=1),
                                               gr.const([0, 1], "int64")], keepdims=0)], to=1)]
    if with_cache_position:
        used.append(gr.op("Cast", [gr.op("ReduceSum", ["cache_position", gr.const([0], "int64")],
                                         keepdims=0)], to=1))
    for u in used:
        logits = gr.op("Add", [logits, gr.op("Mul", [u, gr.const(0.0, "float32")])])
    if lie == "nan":
        logits = gr.op("Mul", [logits, gr.const(float("nan"), "float32")])
    elif lie == "empty-batch":
        logits = gr.op("Slice", [logits, gr.const([0], "int64"), gr.const([0], "int64"),
                                 gr.const([0], "int64")])
    gr.output("Identity", [logits], "logits")
    delta = gr.op("Reshape", [x, gr.const([1, -1, HEADS, HEAD_DIM], "int64")])
    if delta_dtype != "float32":
        delta = gr.op("Cast", [delta], to=onnx.TensorProto.FLOAT16)
    for i in range(num_layers):
        gr.output("Identity", [delta], "present_key_%d" % i)
        gr.output("Neg", [delta], "present_value_%d" % i)


def llm_model(kv_dtype="float32", delta_dtype=None, num_layers=2, with_cache_position=True,
              mask_len="L", cache_len="max_total_len", embeds_dtype="float32", metadata=None,
              lie=None):
    """lie: "nan" (NaN logits) or "empty-batch" (logits of batch size 0)."""
    delta_dtype = delta_dtype or kv_dtype
    gr = g.Graph()
    llm_graph(gr, kv_dtype, delta_dtype, num_layers, with_cache_position, lie)
    inputs = [g.tensor("inputs_embeds", embeds_dtype, [1, "S", HIDDEN]),
              g.tensor("attention_mask", "int64", [1, mask_len])]
    if with_cache_position:
        inputs.append(g.tensor("cache_position", "int64", ["S"]))
    outputs = [g.tensor("logits", "float32", ["B" if lie else 1, "S", VOCAB_SIZE])]
    for i in range(num_layers):
        for kind in ("key", "value"):
            inputs.append(g.tensor("past_%s_%d" % (kind, i), kv_dtype,
                                   [1, cache_len, HEADS, HEAD_DIM]))
            outputs.append(g.tensor("present_%s_%d" % (kind, i), delta_dtype,
                                    [1, "S", HEADS, HEAD_DIM]))
    md = dict(LLM_METADATA)
    md.update(metadata or {})
    md = {k: v for k, v in md.items() if v is not None}
    if embeds_dtype != "float32":
        # The graph reads float32; a float16 input is cast first.
        for n in gr.nodes:
            n.input[:] = ["embeds_f32" if a == "inputs_embeds" else a for a in n.input]
        gr.nodes.insert(0, g.node("Cast", ["inputs_embeds"], ["embeds_f32"], to=1))
    return g.build(inputs, outputs, gr.nodes, gr.inits, md)


def llm(name, **kwargs):
    onnx.save(llm_model(**kwargs), "%s/%s.onnx" % (out, name))


llm("llm")
llm("llm-fp16", kv_dtype="float16", metadata={"quantization_type": "fp16"})
# Mask declared [1, 512]: the capacity comes from it; num_layers from the outputs.
llm("llm-static-mask", mask_len=MAX_TOTAL_LEN,
    metadata={"max_total_len": None, "num_layers": None})
# Capacities that force the prompt to be cut: 80 keeps part of the audio, 40 none.
llm("llm-short", metadata={"max_total_len": 80})
llm("llm-tiny", metadata={"max_total_len": 40})
llm("llm-layers-mismatch", metadata={"num_layers": 3})
llm("llm-no-cache-position", with_cache_position=False)
llm("llm-not-kv-delta", metadata={"model_type": "funasr_nano"})
llm("llm-no-len", metadata={"max_total_len": None})
llm("llm-fp16-embeds", embeds_dtype="float16")
llm("llm-delta-type", kv_dtype="float16", delta_dtype="float32")
llm("llm-nan", lie="nan")
llm("llm-empty-batch", lie="empty-batch")
# Capacities that the declared cache contradicts, or that no memory holds.
llm("llm-fixed-cache", cache_len=MAX_TOTAL_LEN, metadata={"max_total_len": 2 * MAX_TOTAL_LEN})
llm("llm-huge-len", metadata={"max_total_len": 100000000})
# A cache of 0.5 GB whose decode is budgeted at 3.7 GB: refused under a 2 GiB limit.
llm("llm-long-len", metadata={"max_total_len": 100000})

# The same network with its large weights in a file beside it, as large exports come.
for name, location in [("llm-external.onnx", "llm-external.data"),
                       ("llm-external.bin", "llm-external.bin.data")]:
    onnx.save_model(llm_model(), "%s/%s" % (out, name), save_as_external_data=True,
                    all_tensors_to_one_file=True, location=location, size_threshold=1024)
    assert os.path.getsize("%s/%s" % (out, location)) >= HIDDEN * 4
