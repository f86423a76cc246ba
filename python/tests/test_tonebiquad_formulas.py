# Tonebiquad with static controls against scipy's lfilter run on the coefficients its formulas give.
import numpy as np
import pytest
import scipy.signal

import tqmodules
from conftest import signal

RATE = 48000
F32 = np.float32
EPS = 2.0 ** -24  # a float's relative rounding error


def coefficients(pitch, resonance, kind, rate=RATE):
    """b, a of the biquad the formulas give, each stored member rounded to a float."""
    rate32 = F32(rate)
    max_cutoff = F32(float(rate32) * float(F32(0.33333334)))
    cutoff = F32(float(max_cutoff) * pitch * 0.5)
    if not cutoff > 2.0:
        cutoff = F32(2.0)
    if cutoff >= max_cutoff:
        cutoff = max_cutoff
    damping = F32(1.0 - resonance)
    if not damping > F32(0.1):
        damping = F32(0.1)
    if damping >= F32(0.9):
        damping = F32(0.9)
    scale = {1: 1.0, 2: float(F32(0.9)), 3: float(F32(2.9))}[kind]
    w = np.pi * (float(cutoff) * scale) / float(rate32)
    c = float(F32(1.0 / np.tan(w)))
    d = float(damping)
    a0 = 1.0 / (c * (c + d) + 1.0)
    if kind == 1:
        a1, a2, b1, b2 = 2 * a0, a0, 2 * a0 * (1 - c * c), a0 * (1 - d * c + c * c)
    elif kind == 2:
        a1, a2, b1, b2 = 2 * a0, a0, 2 * a0 * (1 - c * c), a0 * (c * c - d * c - float(F32(1.1)))
    else:
        a1, a2, b1, b2 = -2 * a0, a0, 2 * a0 * (c * c - 1), a0 * (1 - d * c + c * c)
    b = [float(F32(v)) for v in (a0, a1, a2)]
    a = [1.0, float(F32(b1)), float(F32(b2))]
    return b, a


def rounding_bound(b, a, x, y):
    """How far the module may be from the exact filter: each output is rounded
    to a float (relative EPS) and each coefficient may differ by one rounding
    from ours; every such error passes through the recursion 1/A(z), whose
    gain on any bounded sequence is at most the sum of |h| of its impulse
    response h (over the length of the signal: an unstable filter's
    errors grow as fast as its output)."""
    impulse = np.zeros(len(x))
    impulse[0] = 1.0
    gain = np.abs(scipy.signal.lfilter([1.0], a, impulse)).sum()
    peak_y, peak_x = np.abs(y).max(), np.abs(x).max()
    injected = EPS * (peak_y * (1 + abs(a[1]) + abs(a[2])) + peak_x * sum(abs(v) for v in b))
    return 2.0 * gain * injected


CASES = [
    # pitch, resonance, type, samples
    (0.5, 0.5, 1, 4800),
    (0.2, 0.95, 1, 4800),   # damping at its floor of 0.1
    (1.0, 0.05, 2, 4800),   # damping at its ceiling of 0.9
    (0.7, 0.6, 2, 4800),
    (0.3, 0.4, 3, 4800),
    (3.0, 0.5, 1, 4800),    # cutoff clamped to a third of the rate
    # Cutoff x 2.9 above half the rate: the cotangent turns negative and the
    # filter is unstable (a pole at radius 1.29), so only its start is compared.
    (1.5, 0.5, 3, 24),
]


@pytest.mark.parametrize("pitch,resonance,kind,samples", CASES)
def test_static_controls_filter_as_lfilter_does(pitch, resonance, kind, samples):
    x = signal(7, samples, level=0.3)
    m = tqmodules.Module("tonebiquad", sample_rate=RATE)
    got = m.process(Signal=x, Pitch=pitch, Resonance=resonance, Type=kind)["Output"].astype(np.float64)
    b, a = coefficients(pitch, resonance, kind)
    want = scipy.signal.lfilter(b, a, x.astype(np.float64))
    bound = rounding_bound(b, a, x, want)
    assert np.isfinite(got).all()
    assert np.abs(got - want).max() <= bound, f"off by {np.abs(got - want).max():.3g}, bound {bound:.3g}"
    # The bound is far below the signal: a wrong coefficient would not pass.
    assert bound < 1e-3 * np.abs(want).max()
