"""Where tones land in a mel filter bank, for generated test models that recognise tones:
the mel scales of the feature library (HTK-style and librosa-style) and the bin whose
centre is nearest each tone. Run with Debian's /usr/bin/python3."""
import math


def htk_mel(f):
    return 1127.0 * math.log(1.0 + f / 700.0)


def htk_hz(m):
    return 700.0 * (math.exp(m / 1127.0) - 1.0)


def slaney_mel(f):
    return f * 3.0 / 200.0 if f <= 1000.0 else 15.0 + math.log(f / 1000.0) * 14.545078


def slaney_hz(m):
    return m * 66.666664 if m <= 15.0 else 1000.0 * math.exp((m - 15.0) * 0.068751775)


def tone_bins(tones, num_bins, rate, low, high, librosa):
    """For each frequency of `tones`, the mel bin whose centre is nearest it; `high` <= 0
    counts from the Nyquist frequency, as the feature settings do."""
    if high <= 0:
        high += rate / 2
    to_mel, to_hz = (slaney_mel, slaney_hz) if librosa else (htk_mel, htk_hz)
    lo, hi = to_mel(low), to_mel(high)
    delta = (hi - lo) / (num_bins + 1)
    centres = [to_hz(lo + (b + 1) * delta) for b in range(num_bins)]
    return [min(range(num_bins), key=lambda b: abs(centres[b] - f)) for f in tones]
