#!/usr/bin/python3
"""Reference values for the feature library's tests, computed with numpy in double
precision straight from the formulas of frame extraction, windows, spectra, mel banks,
fbank, MFCC, whisper-style and STFT log-mel features, CMVN and deltas.

Usage: make-feature-references.py OUTDIR. Each array is written as OUTDIR/NAME.bin:
int32 rows, int32 cols, then rows * cols float64 values, row by row.
"""
import os
import sys

import numpy as np

OUT = sys.argv[1]
F32 = np.float32


def save(name, a):
    a = np.asarray(a, dtype=np.float64)
    if a.ndim == 1:
        a = a.reshape(1, -1)
    with open(os.path.join(OUT, name + ".bin"), "wb") as f:
        np.array(a.shape, dtype=np.int32).tofile(f)
        a.tofile(f)


def test_signal():
    """1.3 s at 16 kHz: a chirp, two tones and white noise, peak below 0.8."""
    sr = 16000
    t = np.arange(int(1.3 * sr)) / sr
    rng = np.random.RandomState(7)
    x = 0.3 * np.sin(2 * np.pi * (200 * t + 1500 * t * t))
    x += 0.2 * np.sin(2 * np.pi * 440 * t) + 0.1 * np.sin(2 * np.pi * 3100 * t + 0.3)
    x += 0.05 * rng.randn(len(t))
    return x.astype(np.float32)


def samples_of(sr, ms):
    return int(F32(F32(sr) * F32(0.001)) * F32(ms))


def padded_size(length, round_pow2):
    if not round_pow2:
        return length
    p = 1
    while p < length:
        p *= 2
    return p


def window(name, n, blackman=0.42):
    i = np.arange(n, dtype=np.float64)
    a = 2 * np.pi / (n if name == "hann" else n - 1)
    if name in ("hann", "hanning"):
        return 0.5 - 0.5 * np.cos(a * i)
    if name == "sine":
        return np.sin(a * i / 2)
    if name == "hamming":
        return 0.54 - 0.46 * np.cos(a * i)
    if name == "povey":
        return (0.5 - 0.5 * np.cos(a * i)) ** 0.85
    if name == "rectangular":
        return np.ones(n)
    if name == "blackman":
        return blackman - 0.5 * np.cos(a * i) + (0.5 - blackman) * np.cos(2 * a * i)
    raise ValueError(name)


def reflect(j, size):
    while j < 0 or j >= size:
        j = -j - 1 if j < 0 else 2 * size - 1 - j
    return j


def frames(x, o):
    """Processed frames (before padding) and raw log energies, flushed."""
    shift = samples_of(o["sr"], o.get("shift_ms", 10))
    length = samples_of(o["sr"], o.get("len_ms", 25))
    n = len(x)
    snip = o.get("snip", True)
    if snip:
        num = 0 if n < length else 1 + (n - length) // shift
    else:
        num = (n + shift // 2) // shift
    w = window(o.get("window", "povey"), length)
    out, energies = [], []
    for f in range(num):
        start = f * shift if snip else f * shift + shift // 2 - length // 2
        fr = np.array([x[reflect(start + k, n)] for k in range(length)], dtype=np.float64)
        if o.get("dc", True):
            fr = fr - fr.mean()
        energies.append(np.log(max(np.sum(fr * fr), np.finfo(np.float32).eps)))
        c = o.get("preemph", 0.97)
        if c != 0:
            fr = np.concatenate([[fr[0] - c * fr[0]], fr[1:] - c * fr[:-1]])
        out.append(fr * w)
    return np.array(out).reshape(num, length), np.array(energies)


def mel(f):
    return 1127.0 * np.log(1.0 + f / 700.0)


def inv_mel(m):
    return 700.0 * (np.exp(m / 1127.0) - 1.0)


def hz_to_mel_slaney(f):
    f = np.asarray(f, dtype=np.float64)
    return np.where(f <= 1000, 3.0 * f / 200.0, 15 + np.log(np.maximum(f, 1e-9) / 1000) * 27 / np.log(6.4))


def mel_to_hz_slaney(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m <= 15, 200.0 * m / 3.0, 1000 * np.exp((m - 15) * np.log(6.4) / 27))


def band(o):
    nyq = 0.5 * o["sr"]
    low = o.get("low", 20.0)
    high = o.get("high", 0.0)
    if high <= 0:
        high += nyq
    return low, high


def vorn_banks(o, padded):
    low, high = band(o)
    nb = o["bins"]
    m_low, m_high = mel(low), mel(high)
    delta = (m_high - m_low) / (nb + 1)
    fft_mel = mel(np.arange(padded // 2) * (o["sr"] / padded))
    banks = np.zeros((nb, padded // 2 + 1))
    for b in range(nb):
        l, c, r = m_low + b * delta, m_low + (b + 1) * delta, m_low + (b + 2) * delta
        up = (fft_mel - l) / (c - l)
        down = (r - fft_mel) / (r - c)
        wts = np.where((fft_mel > l) & (fft_mel < r), np.where(fft_mel <= c, up, down), 0.0)
        banks[b, : padded // 2] = wts
    return banks


def librosa_banks(o, padded):
    low, high = band(o)
    nb = o["bins"]
    slaney = o.get("slaney_scale", True)
    to_mel = hz_to_mel_slaney if slaney else mel
    to_hz = mel_to_hz_slaney if slaney else inv_mel
    pts = to_hz(np.linspace(to_mel(low), to_mel(high), nb + 2))
    freqs = np.arange(padded // 2 + 1) * (o["sr"] / padded)
    banks = np.zeros((nb, padded // 2 + 1))
    for b in range(nb):
        l, c, r = pts[b], pts[b + 1], pts[b + 2]
        wts = np.maximum(0, np.minimum((freqs - l) / (c - l), (r - freqs) / (r - c)))
        if o.get("norm", "slaney") == "slaney":
            wts *= 2.0 / (r - l)
        banks[b] = wts
    return banks


def power_spectra(fr, padded, magnitude=False):
    z = np.zeros((fr.shape[0], padded))
    z[:, : fr.shape[1]] = fr
    p = np.abs(np.fft.rfft(z, axis=1)) ** 2
    return np.sqrt(p) if magnitude else p


def fbank(x, o):
    fr, energies = frames(x, o)
    padded = padded_size(fr.shape[1], o.get("pow2", True))
    p = power_spectra(fr, padded, o.get("magnitude", False))
    banks = librosa_banks(o, padded) if o.get("librosa", False) else vorn_banks(o, padded)
    e = p @ banks.T
    if o.get("log_guard") is not None:
        logmel = np.log(e + o["log_guard"])
    else:
        logmel = np.log(np.maximum(e, np.finfo(np.float32).eps))
    if o.get("energy", None) is None:
        return logmel
    if o["energy"] == "raw":
        en = energies
    else:
        z = np.zeros((fr.shape[0], padded))
        z[:, : fr.shape[1]] = fr
        en = np.log(np.maximum(np.sum(z * z, axis=1), np.finfo(np.float32).eps))
    if o.get("htk", False):
        return np.concatenate([logmel, en[:, None]], axis=1)
    return np.concatenate([en[:, None], logmel], axis=1)


def mfcc(x, o):
    fr, energies = frames(x, o)
    padded = padded_size(fr.shape[1], True)
    p = power_spectra(fr, padded)
    banks = vorn_banks(o, padded)
    logmel = np.log(np.maximum(p @ banks.T, np.finfo(np.float32).eps))
    nb, nc = o["bins"], o["ceps"]
    j = np.arange(nb)
    dct = np.array([np.sqrt(2.0 / nb) * np.cos(np.pi / nb * (j + 0.5) * k) for k in range(nc)])
    dct[0] = np.sqrt(1.0 / nb)
    c = logmel @ dct.T
    q = o.get("lifter", 22.0)
    if q != 0:
        c *= 1 + 0.5 * q * np.sin(np.pi * np.arange(nc) / q)
    if o.get("use_energy", True):
        c[:, 0] = energies
    if o.get("htk", False):
        c0 = c[:, 0].copy()
        c = np.concatenate([c[:, 1:], (c0 if o.get("use_energy", True) else c0 * np.sqrt(2))[:, None]], axis=1)
    return c


def whisper(x, dim):
    o = dict(sr=16000, window="hann", dc=False, preemph=0.0, snip=False, bins=dim, low=0.0,
             high=0.0)
    fr, _ = frames(x, o)
    p = np.abs(np.fft.fft(fr, axis=1)[:, :201]) ** 2
    return p @ librosa_banks(o, 400).T


def stft_logmel(x, bins, preemph):
    L, N, hop = 400, 512, 160
    n = (len(x) // hop)
    chunk = x[: n * hop].astype(np.float64)
    chunk = np.concatenate([chunk[:1], chunk[1:] - preemph * chunk[:-1]])
    padded = np.concatenate([np.zeros(N // 2), chunk, np.zeros(N // 2)])
    w = np.zeros(N)
    w[(N - L) // 2 : (N - L) // 2 + L] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(L) / (L - 1))
    fr = np.array([padded[j * hop : j * hop + N] * w for j in range(n)])
    p = np.abs(np.fft.rfft(fr, axis=1)) ** 2
    o = dict(sr=16000, bins=bins, low=20.0, high=0.0)
    return np.log(p @ librosa_banks(o, N).T + 2.0**-24)


def deltas(x, order, win):
    out = [x]
    cur = x
    T = x.shape[0]
    norm = sum(j * j for j in range(-win, win + 1))
    # Each order applies the regression filter of its order to the input with the
    # first and last frames repeated (the filters are convolved, not iterated).
    scales = [np.array([1.0])]
    for _ in range(order):
        prev = scales[-1]
        s = np.zeros(len(prev) + 2 * win)
        for j in range(-win, win + 1):
            s[j + win : j + win + len(prev)] += j * prev
        scales.append(s / norm)
    for s in scales[1:]:
        h = (len(s) - 1) // 2
        d = np.zeros_like(x)
        for k in range(-h, h + 1):
            idx = np.clip(np.arange(T) + k, 0, T - 1)
            d += s[k + h] * x[idx]
        out.append(d)
    return np.concatenate(out, axis=1)


def main():
    os.makedirs(OUT, exist_ok=True)
    x = test_signal()
    save("signal", x)

    for name in ("hanning", "hann", "sine", "hamming", "povey", "rectangular", "blackman"):
        save("window-" + name + "-400", window(name, 400))
        save("window-" + name + "-25", window(name, 25))

    rng = np.random.RandomState(3)
    r = rng.randn(400).astype(np.float32)
    save("dft-input", r)
    spec = np.fft.fft(r.astype(np.float64))
    save("dft-400", np.stack([spec.real, spec.imag], axis=1).reshape(-1))
    for n in (1, 7, 12, 50):
        s = np.fft.fft(r[:n].astype(np.float64))
        save("dft-%d" % n, np.stack([s.real, s.imag], axis=1).reshape(-1))
    s = np.fft.rfft(r[:256].astype(np.float64))
    packed = [s[0].real, s[128].real] + [v for k in range(1, 128) for v in (s[k].real, s[k].imag)]
    save("rfft-256", packed)

    save("mel-vorn-23", vorn_banks(dict(sr=16000, bins=23, low=20.0, high=0.0), 512))
    save("mel-vorn-80-high-400", vorn_banks(dict(sr=16000, bins=80, low=20.0, high=-400.0), 512))
    save("mel-librosa-128", librosa_banks(dict(sr=16000, bins=128, low=0.0, high=0.0), 512))
    save("mel-librosa-40-htk-nonorm",
         librosa_banks(dict(sr=16000, bins=40, low=20.0, high=7600.0, slaney_scale=False,
                            norm=""), 512))

    fb = {
        "fbank-default": dict(sr=16000, bins=23),
        "fbank-program": dict(sr=16000, bins=80, high=-400.0, snip=False),
        "fbank-nemo": dict(sr=16000, bins=80, low=0.0, high=0.0, librosa=True, window="hann",
                           dc=False, snip=False, log_guard=2.0**-24),
        "fbank-medasr": dict(sr=16000, bins=128, low=125.0, high=7500.0, window="hanning",
                             dc=False, preemph=0.0),
        "fbank-energy": dict(sr=16000, bins=23, energy="raw"),
        "fbank-energy-htk": dict(sr=16000, bins=23, energy="windowed", htk=True),
        "fbank-8k-magnitude": dict(sr=8000, bins=23, window="hamming", pow2=False,
                                   magnitude=True, high=3800.0),
        "fbank-blackman-31ms": dict(sr=16000, bins=30, window="blackman", len_ms=31.25,
                                    snip=False),
    }
    for name, o in fb.items():
        save(name, fbank(x, o))

    save("mfcc-default", mfcc(x, dict(sr=16000, bins=23, ceps=13)))
    save("mfcc-htk-no-energy", mfcc(x, dict(sr=16000, bins=23, ceps=13, use_energy=False,
                                             htk=True)))
    save("mfcc-40", mfcc(x, dict(sr=16000, bins=40, ceps=40, low=40.0, high=-200.0,
                                 use_energy=False, lifter=0.0)))
    save("whisper-80", whisper(x, 80))
    save("whisper-128", whisper(x, 128))
    save("stft-80", stft_logmel(x, 80, 0.97))

    feats = rng.randn(37, 5).astype(np.float32) * 3 + 1
    save("feats", feats)
    f64 = feats.astype(np.float64)
    save("cmvn-mean", f64 - f64.mean(axis=0))
    save("cmvn-mean-var", (f64 - f64.mean(axis=0)) / f64.std(axis=0))
    save("deltas-2-2", deltas(f64, 2, 2))
    save("deltas-1-3", deltas(f64, 1, 3))


if __name__ == "__main__":
    main()
