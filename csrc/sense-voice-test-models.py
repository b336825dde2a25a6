"""Generated SenseVoice models for the tests of the SenseVoice model, recognizer and
trelvo-offline. Each takes the family's inputs (features [N, T, 560], int32 lengths,
language and text_norm prompts [N]) and metadata, and gives CTC scores [N, 4 + T, V]:

- position 0: the language of the language prompt (the "auto" prompt 0 gives English);
- position 1: the emotion, <|HAPPY|> when a 3000 Hz tone is heard, else <|NEUTRAL|>;
- position 2: the event, <|Laughter|> when a 1000 Hz tone is heard, else <|Speech|>;
- position 3: <|withitn|> or <|woitn|> for the text_norm prompt;
- then per stacked frame the blank (id 19, from "blank_id") or the token of the tone heard
  (1000, 2000, 3000 Hz): "▁one", "▁two", "▁three", or with the with_itn prompt "1", "2",
  "3".

The prompt ids differ from the usual ones (languages 0, 2 to 6; with_itn 9, without_itn
10), so that only ids read from the metadata work. sense-voice-nano.onnx is a Nano model
(its comment says so): features alone in, the frames' tokens out, Base64 token table
(nano-tokens.txt: 一, 二, 三). The Nano and normalized-samples models detect tones only
in features of samples in [-1, 1). Other files named sense-voice-<variant>.onnx change
one thing of the metadata or the network.
"""
import base64
import importlib

import nanvariant
import onnxgen as g


# The shared graph pieces, found beside this script (its folder leads sys.path).
lfr = importlib.import_module("lfr-test-graph")
out = g.out_dir()

TOKENS = ["<unk>", "<|zh|>", "<|en|>", "<|yue|>", "<|ja|>", "<|ko|>", "<|nospeech|>",
          "<|HAPPY|>", "<|NEUTRAL|>", "<|Speech|>", "<|Laughter|>", "<|withitn|>", "<|woitn|>",
          "\u2581one", "\u2581two", "\u2581three", "1", "2", "3", "<blank>"]
ID = {t: i for i, t in enumerate(TOKENS)}
BLANK = ID["<blank>"]
V = len(TOKENS)
LANGS = {"auto": 0, "zh": 2, "en": 3, "ja": 4, "ko": 5, "yue": 6}
# Language prompt id -> language token.
LANG_TABLE = [ID["<|en|>"], ID["<|nospeech|>"], ID["<|zh|>"], ID["<|en|>"], ID["<|ja|>"],
              ID["<|ko|>"], ID["<|yue|>"], ID["<|nospeech|>"]]
WITH_ITN, WITHOUT_ITN = 9, 10
# (text_norm is with_itn) x 4 + tone class -> token.
FRAME_TABLE = [BLANK, ID["\u2581one"], ID["\u2581two"], ID["\u2581three"],
               BLANK, ID["1"], ID["2"], ID["3"]]

NEG_MEAN, INV_STDDEV = lfr.cmvn(-10.0, -1.0)
# Samples in [-1, 1) put the tone bins near 7.3 (16-bit samples near 28); normalised, near
# 20, away from the zeros of batch padding.
BAND_MEAN, BAND_INV_STDDEV = lfr.cmvn(12.7, 1.0)
BAND = (20.0, 3.0)
RAW_BAND = (7.3, 3.0)

METADATA = {"vocab_size": str(V), "blank_id": str(BLANK),
            "lfr_window_size": str(lfr.WINDOW_SIZE), "lfr_window_shift": str(lfr.WINDOW_SHIFT),
            "normalize_samples": "0", "with_itn": str(WITH_ITN),
            "without_itn": str(WITHOUT_ITN), "neg_mean": NEG_MEAN, "inv_stddev": INV_STDDEV,
            "comment": "generated for the SenseVoice tests"}
METADATA.update({"lang_" + code: str(i) for code, i in LANGS.items()})


def heard(gr, k, tone):
    """bool [N]: some frame of class `tone`."""
    hit = gr.op("Cast", [gr.op("Equal", [k, gr.const(tone, "int64")])], to=1)
    return gr.op("Greater", [gr.op("ReduceMax", [hit], axes=[1], keepdims=0),
                             gr.const(0.0, "float32")])


def column(gr, y):
    return gr.op("Unsqueeze", [y, gr.const([1], "int64")])


def sense_voice(name, metadata=METADATA, band=None, inputs=4, scores_2d=False):
    gr = g.Graph()
    k = lfr.tone_classes(gr, "x", 5.0, band)
    itn = gr.op("Cast", [gr.op("Equal", [gr.op("Cast", ["text_norm"], to=7),
                                         gr.const(WITH_ITN, "int64")])], to=7)
    frames = lfr.lookup(gr, FRAME_TABLE,
                        gr.op("Add", [k, column(gr, gr.op("Mul", [itn, gr.const(4, "int64")]))]))
    if inputs == 4:
        lang = lfr.lookup(gr, LANG_TABLE, gr.op("Cast", ["language"], to=7))
    else:
        lang = gr.op("Mul", [itn, gr.const(0, "int64")])
    emotion = gr.op("Where", [heard(gr, k, 3), gr.const(ID["<|HAPPY|>"], "int64"),
                              gr.const(ID["<|NEUTRAL|>"], "int64")])
    event = gr.op("Where", [heard(gr, k, 1), gr.const(ID["<|Laughter|>"], "int64"),
                            gr.const(ID["<|Speech|>"], "int64")])
    norm = lfr.lookup(gr, [ID["<|woitn|>"], ID["<|withitn|>"]], itn)
    seq = gr.op("Concat", [column(gr, lang), column(gr, emotion), column(gr, event),
                           column(gr, norm), frames], axis=1)
    scores = lfr.one_hot(gr, seq, V, None)
    dims = ["N", "T4", V]
    if scores_2d:
        scores = gr.op("Reshape", [scores, gr.const([-1, V], "int64")])
        dims = ["NT", V]
    gr.op("Identity", [scores], out="logits")
    graph_inputs = [g.tensor("x", "float32", ["N", "T", lfr.DIM]),
                    g.tensor("x_length", "int32", ["N"]),
                    g.tensor("language", "int32", ["N"]),
                    g.tensor("text_norm", "int32", ["N"])]
    if inputs == 3:
        graph_inputs = [graph_inputs[0], graph_inputs[1], graph_inputs[3]]
    gr.save("%s/%s.onnx" % (out, name), graph_inputs, [g.tensor("logits", "float32", dims)],
            metadata)


def changed(change):
    md = dict(METADATA, **change)
    return {k: v for k, v in md.items() if v is not None}


sense_voice("sense-voice")
sense_voice("sense-voice-normalized-samples",
            changed({"normalize_samples": "1", "neg_mean": BAND_MEAN,
                     "inv_stddev": BAND_INV_STDDEV}), band=BAND)
sense_voice("sense-voice-three-inputs", inputs=3)
sense_voice("sense-voice-2d-scores", scores_2d=True)
nanvariant.save(out + "/sense-voice.onnx", out + "/sense-voice-nan.onnx")
for suffix, change in [("no-blank-id", {"blank_id": None}),
                       ("bad-blank-id", {"blank_id": "x"}),
                       ("no-with-itn", {"with_itn": None}),
                       ("no-lang-yue", {"lang_yue": None}),
                       ("bad-inv-stddev", {"inv_stddev": "1,x"}),
                       ("short-cmvn", {"neg_mean": ",".join(["0"] * lfr.NUM_BINS),
                                       "inv_stddev": ",".join(["1"] * lfr.NUM_BINS)})]:
    sense_voice("sense-voice-" + suffix, changed(change))

# Nano: features alone, no prompt positions, no normalisation lists.
NANO_TOKENS = ["<blk>", "\u4e00", "\u4e8c", "\u4e09"]
NANO_METADATA = {"comment": "CTC head of a FunASR Nano model", "vocab_size": "4",
                 "blank_id": "0", "lfr_window_size": str(lfr.WINDOW_SIZE),
                 "lfr_window_shift": str(lfr.WINDOW_SHIFT), "normalize_samples": "1"}


def nano(name, metadata):
    gr = g.Graph()
    k = lfr.tone_classes(gr, "speech", None, RAW_BAND)
    lfr.one_hot(gr, k, len(NANO_TOKENS), "logits")
    gr.save("%s/%s.onnx" % (out, name), [g.tensor("speech", "float32", [1, "T", lfr.DIM])],
            [g.tensor("logits", "float32", [1, "T", len(NANO_TOKENS)])], metadata)


nano("sense-voice-nano", NANO_METADATA)
# "nano" in lower case does not mark a Nano model: the prompt metadata is then required.
nano("sense-voice-lowercase-nano", dict(NANO_METADATA, comment="CTC head of a nano model"))

with open(out + "/tones.txt", "w") as f:
    f.write("sense-voice %s\n" % " ".join(str(b) for b in lfr.BINS))

with open(out + "/tokens.txt", "w", encoding="utf-8") as f:
    for i, t in enumerate(TOKENS):
        f.write("%s %d\n" % (t, i))

with open(out + "/nano-tokens.txt", "w", encoding="utf-8") as f:
    for i, t in enumerate(NANO_TOKENS):
        f.write("%s %d\n" % (base64.b64encode(t.encode()).decode(), i))
