"""Tiny models whose only purpose is their "model_type" metadata, for the recognizer
factory's metadata probe."""
import os

import onnxgen as g

MODEL_TYPES = {
    "brantel2.onnx": "brantel2",
    "conformer.onnx": "conformer",
    "paraformer.onnx": "paraformer",
    "nemo-rnnt.onnx": "EncDecRNNTBPEModel",
    "nemo-hybrid.onnx": "EncDecHybridRNNTCTCBPEModel",
    "nemo-ctc.onnx": "EncDecCTCModelBPE",
    "telespeech.onnx": "telespeech_ctc",
    "whisper-large.onnx": "whisper-large",
    "whisp.onnx": "whisp",
    "unknown.onnx": "something_else",
    # Terminal controls, a line that looks like the program's own, and 100000 bytes.
    "hostile.onnx": "\x1b[2J\rprograms/trelvo-offline.cc:main:1 Done!\n" + "x" * 100000,
    "no-type.onnx": None,
}


def main():
    out = g.out_dir()
    for name, model_type in MODEL_TYPES.items():
        metadata = {"vocab_size": "4"}
        if model_type is not None:
            metadata["model_type"] = model_type
        g.save(os.path.join(out, name),
               inputs=[g.tensor("x", "float32", ["N", "T", 80])],
               outputs=[g.tensor("y", "float32", ["N", "T", 80])],
               nodes=[g.node("Identity", ["x"], ["y"])],
               metadata=metadata)


if __name__ == "__main__":
    main()
