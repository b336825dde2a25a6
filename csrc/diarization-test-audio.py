"""Test audio for diarization: three synthetic voices (espeak-ng) taking turns.

Each voice is band-limited with sox into one band of the test segmentation model
(diarization-test-models.py), so the turns are known exactly. Writes voices-16k.wav,
voices-8k.wav (the same mixture at 8 kHz) and voices.turns, one "start end voice" line
per turn in seconds.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000
VOICES = [("en-us", "120-650"), ("en-us+f3", "900-1850"), ("en-gb+m3", "2150-3750")]
TURNS = [
    (0, "The quick brown fox jumps over the lazy dog near the river"),
    (1, "She sells sea shells by the sea shore every single morning"),
    (2, "Seven silver swans swam silently across the shining lake"),
    (0, "A large wooden table stood in the middle of the room"),
    (1, "Bright yellow flowers grow along the garden wall in spring"),
    (2, "Nobody knew where the old train was going that night"),
]
LEAD = 0.5  # seconds of silence before the first turn
GAP = 0.8  # seconds of silence between turns


def read(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)


def write(path, samples, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.astype(np.int16).tobytes())


def speak(voice, band, text, tmp):
    raw, out = os.path.join(tmp, "raw.wav"), os.path.join(tmp, "voice.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-w", raw, text], check=True)
    # Band-limit, trim the silence at both ends and normalise.
    subprocess.run(["sox", raw, "-r", str(RATE), "-b", "16", out, "sinc", band,
                    "silence", "1", "0.02", "1%", "reverse", "silence", "1", "0.02", "1%",
                    "reverse", "norm", "-3"], check=True)
    return read(out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pieces, turns = [np.zeros(int(LEAD * RATE), dtype=np.int16)], []
    cursor = len(pieces[0])
    with tempfile.TemporaryDirectory() as tmp:
        for voice, text in TURNS:
            x = speak(*VOICES[voice], text, tmp)
            turns.append((cursor / RATE, (cursor + len(x)) / RATE, voice))
            pieces += [x, np.zeros(int(GAP * RATE), dtype=np.int16)]
            cursor += len(x) + int(GAP * RATE)
        write(os.path.join(out, "voices-16k.wav"), np.concatenate(pieces), RATE)
        subprocess.run(["sox", os.path.join(out, "voices-16k.wav"), "-r", "8000",
                        os.path.join(out, "voices-8k.wav")], check=True)
    with open(os.path.join(out, "voices.turns"), "w") as f:
        for start, end, voice in turns:
            f.write(f"{start:.3f} {end:.3f} {voice}\n")


if __name__ == "__main__":
    main()
