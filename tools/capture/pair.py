"""Checks of a capture pair (the capture signal and the gear's recording of it), and the
recording aligned to the signal.

A pair is refused with one line (PairError) when the files are swapped, the signal is
not the capture signal, the recording is at another rate, has the wrong length, is
silent, clipped, or lacks an alignment mark. Otherwise the recording's latency is found
at the start mark (generalised cross-correlation with phase weighting, which finds the
delay of the gear's response rather than its filters' smear; parabolic interpolation
between samples) and again at the end mark, whose distance must match the signal's; the
level of the end mark's response against the start mark's is the interface's drift,
removed from the recording as a ramp in dB between the marks.
"""
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import soundfile

import capture_signal

FS = capture_signal.FS
MAX_LEAD_SECONDS = 5.0       # the most a recording may start before the signal
MAX_EXTRA_SECONDS = 60.0     # the most a recording may run past the signal
END_SEARCH = 2400            # how far the end mark is looked for around where it belongs
MAX_MARK_SLIP = 2.0          # samples the end mark may sit off its place before it is refused
MARK_BAND = (60.0, 20000.0)
ONSET_WINDOW = (-64, 192)    # samples around the correlation's peak where the response is read
ONSET_LEVEL = 0.2           # the response's onset: where it first reaches this much of its peak
ONSET_UPSAMPLE = 16          # the response is read between samples at this resolution
MARK_PROMINENCE = 12.0       # a mark's correlation peak over the correlation's spread
SIGNAL_TOLERANCE = 2e-3      # how far a stored capture signal may be from the made one
MAX_DRIFT_DB = 3.0
# The recording is aligned a sample earlier than its latency: a causal model can learn a
# delay, but cannot answer before its input arrives.
ALIGN_MARGIN = 1.0
MIN_SNR_DB = 20.0
SILENT_CONTRAST_DB = 10.0
FRAME = 4800                 # 100 ms frames for the level statistics
CLIP_SAMPLES = 8             # samples at the file's extremes that make a clipped recording
CLIP_PILE = 25.0             # density at the very peak over the density just below it


class PairError(Exception):
    """A pair that cannot be trained on; the message is the one line the user sees."""


@dataclass
class Pair:
    signal: np.ndarray               # the capture signal (float32)
    recording: np.ndarray            # the recording aligned to it, drift removed (float32)
    latency: float                   # samples, at the start mark (fractional)
    end_latency: float               # samples, at the end mark
    drift_db: float                  # level of the end mark's response over the start's
    noise_floor_db: float
    level_db: float                  # RMS of the recording over the played parts
    peak_db: float
    spans: dict
    tone_hz: dict
    notes: list = field(default_factory=list)

    @property
    def shift(self):
        """Samples cut from the recording's start to align it with the signal."""
        return int(np.floor(self.latency - ALIGN_MARGIN + 0.5))

    def summary(self):
        lines = ["latency %.1f samples (%.2f ms), the same at both marks (%+.2f)"
                 % (self.latency, 1000.0 * self.latency / FS, self.end_latency - self.latency),
                 "level drift %+.2f dB from start to end (removed)" % self.drift_db,
                 "recording peak %.1f dBFS, level %.1f dBFS RMS, noise floor %.1f dBFS "
                 "(%.0f dB below)" % (self.peak_db, self.level_db, self.noise_floor_db,
                                      self.level_db - self.noise_floor_db)]
        return self.notes + lines


def db(v):
    return 20.0 * np.log10(max(float(v), 1e-12))


def read(path, role):
    path = Path(path)
    if not path.exists():
        raise PairError("%s %s does not exist" % (role, path))
    try:
        info = soundfile.info(str(path))
        x, rate = soundfile.read(str(path), dtype="float64", always_2d=True)
    except (RuntimeError, soundfile.LibsndfileError) as e:
        raise PairError("%s %s cannot be read as audio: %s" % (role, path, str(e).strip()))
    if len(x) == 0:
        raise PairError("%s %s holds no audio" % (role, path))
    return x, rate, info.subtype


def is_capture_signal(x, rate):
    ref = capture_signal.cached()[0]
    if rate != FS or len(x) != len(ref):
        return False
    return any(np.max(np.abs(x[:, c] - ref)) < SIGNAL_TOLERANCE for c in range(x.shape[1]))


def one_channel(x, path, notes):
    """The channel that carries the recording: the only one, or the loudest when the
    others are copies of it or near silent."""
    if x.shape[1] == 1:
        return x[:, 0]
    rms = np.sqrt(np.mean(x * x, axis=0))
    loud = int(np.argmax(rms))
    others = [c for c in range(x.shape[1]) if c != loud]
    if all(rms[c] < 0.01 * rms[loud] or np.max(np.abs(x[:, c] - x[:, loud])) < 1e-6
           for c in others):
        notes.append("%s has %d channels: channel %d holds the recording"
                     % (Path(path).name, x.shape[1], loud + 1))
        return x[:, loud]
    raise PairError("%s has %d channels that differ: record the gear's output on one "
                    "(mono) channel" % (path, x.shape[1]))


def at_extremes(x, tol):
    """Samples within tol of the file's largest or its smallest value. A converter that
    clips holds every sample past its limit at the limit (the interface's noise comes
    before it); a recording that did not clip reaches its extremes once or twice."""
    return int(np.count_nonzero(x >= np.max(x) - tol) + np.count_nonzero(x <= np.min(x) + tol))


def pile_up(x):
    """How much more often |x| sits in the top 0.5 % of its range than just below it
    (per unit of level): about 5 for a sine's peaks, far more when a limit cut them off."""
    a = np.abs(x)
    peak = np.max(a)
    top = np.count_nonzero(a >= 0.995 * peak) / 0.005
    below = np.count_nonzero((a >= 0.95 * peak) & (a < 0.99 * peak)) / 0.04
    return top / max(below, 1.0), np.count_nonzero(a >= 0.995 * peak)


LSB = {"PCM_S8": 2.0 ** -7, "PCM_U8": 2.0 ** -7, "PCM_16": 2.0 ** -15, "PCM_24": 2.0 ** -23,
       "PCM_32": 2.0 ** -31}


def check_clipping(x, subtype, path):
    """Refuses a recording that clipped: held at its extremes, or, when noise was added
    after the limit, piled up at them."""
    peak = np.max(np.abs(x))
    held = at_extremes(x, max(0.5 * LSB.get(subtype, 0.0), 1e-7 * peak))
    ratio, count = pile_up(x)
    if held >= CLIP_SAMPLES or (ratio > CLIP_PILE and count > 200):
        raise PairError("%s clipped: %s at %.1f dBFS; turn the interface's input gain down "
                        "and record again"
                        % (path, "%d samples are held at its extremes" % held
                           if held >= CLIP_SAMPLES else "%d samples pile up at its limit"
                           % count, db(peak)))


def frame_levels(x):
    n = len(x) // FRAME
    f = x[:n * FRAME].reshape(n, FRAME)
    return np.sqrt(np.mean(f * f, axis=1))


def gcc_phat(mark, segment):
    """Phase-weighted cross-correlation of segment with mark over the mark's band, for
    lags 0 ... len(segment) - len(mark)."""
    n = 1 << int(np.ceil(np.log2(len(segment) + len(mark))))
    cross = np.fft.rfft(segment, n) * np.conj(np.fft.rfft(mark, n))
    freqs = np.fft.rfftfreq(n, 1.0 / FS)
    band = (freqs >= MARK_BAND[0]) & (freqs <= MARK_BAND[1])
    mag = np.abs(cross)
    weight = np.where(band, 1.0 / np.maximum(mag, 1e-20 * (mag.max() + 1e-300)), 0.0)
    return np.fft.irfft(cross * weight, n)[:len(segment) - len(mark) + 1]


def response(mark, segment):
    """The gear's response to the mark, linearised: segment deconvolved by the mark over
    the mark's band (Tikhonov-regularised)."""
    n = 1 << int(np.ceil(np.log2(len(segment) + len(mark))))
    m = np.fft.rfft(mark, n)
    freqs = np.fft.rfftfreq(n, 1.0 / FS)
    band = (freqs >= MARK_BAND[0]) & (freqs <= MARK_BAND[1])
    power = np.abs(m) ** 2
    h = np.where(band, np.fft.rfft(segment, n) * np.conj(m) / (power + 1e-3 * power.max()), 0.0)
    return np.fft.irfft(h, n)


def onset(h):
    """Fractional index where |h| first rises to ONSET_LEVEL of its peak (going back from
    the peak), read on h interpolated between samples, so that the delay is read where
    the response starts, not where the gear's filters put its centre."""
    n = len(h)
    fine = np.fft.irfft(np.fft.rfft(h), n * ONSET_UPSAMPLE) * ONSET_UPSAMPLE
    a = np.abs(fine)
    k = int(np.argmax(a))
    level = ONSET_LEVEL * a[k]
    i = k
    while i > 0 and a[i - 1] >= level:
        i -= 1
    if i == 0:
        return 0.0
    return (i - (a[i] - level) / (a[i] - a[i - 1])) / ONSET_UPSAMPLE


_identity = {}


def identity_onset(mark):
    """onset() of the mark's own response: what a gear that only delays would show at 0."""
    if "onset" not in _identity:
        lo, hi = ONSET_WINDOW
        seg = np.concatenate([np.zeros(-lo), mark, np.zeros(hi)])
        _identity["onset"] = onset(response(mark, seg)[:hi - lo]) + lo
    return _identity["onset"]


def find_mark(rec, mark, first_lag, last_lag, where):
    """Where the gear's response to the mark starts in rec, searched between first_lag and
    last_lag (sample positions), fractional; PairError when there is no clear echo."""
    first_lag = max(0, first_lag)
    seg = rec[first_lag:last_lag + len(mark)]
    if len(seg) < len(mark) + 2:
        raise PairError("the %s mark is missing: the recording ends before it" % where)
    r = np.abs(gcc_phat(mark, seg))
    k = int(np.argmax(r))
    spread = np.median(r) * 1.4826 + 1e-30
    if r[k] / spread < MARK_PROMINENCE:
        raise PairError("the %s mark is missing from the recording (no clear echo of it: "
                        "was the whole signal played through the gear and recorded?)" % where)
    lo, hi = ONSET_WINDOW
    at = first_lag + k + lo
    pad = max(0, -at)
    near = np.concatenate([np.zeros(pad), rec[max(0, at):at + len(mark) + hi - lo]])
    return at + onset(response(mark, near)[:hi - lo]) - identity_onset(mark)


def drift_gain(rec, spans, latency, end_latency):
    """Least-squares gain of the end mark's response against the start mark's."""
    tail = int(0.05 * FS)
    s0, s1 = spans["start_mark"]
    e0 = spans["end_mark"][0]
    a = rec[s0 + int(round(latency)):s1 + int(round(latency)) + tail]
    b = rec[e0 + int(round(end_latency)):e0 + int(round(end_latency)) + len(a)]
    return float(np.dot(a, b) / max(np.dot(a, a), 1e-30)), float(
        np.dot(a, b) / max(np.sqrt(np.dot(a, a) * np.dot(b, b)), 1e-30))


def check(signal_path, recorded_path):
    """The checked pair of files, or PairError with the reason."""
    sig, sig_rate, _ = read(signal_path, "the capture signal")
    rec, rate, subtype = read(recorded_path, "the recording")
    return check_audio(sig, sig_rate, rec, rate, subtype, signal_path, recorded_path)


def check_audio(sig, sig_rate, rec2, rate, subtype, signal_path, recorded_path):
    """check() of audio already read: [frames, channels] arrays, their rates, the
    recording's sample format (soundfile's subtype) and the names to report."""
    notes = []
    sig_ok = is_capture_signal(sig, sig_rate)
    rec_is_signal = is_capture_signal(rec2, rate)
    if rec_is_signal and sig_ok:
        raise PairError("%s is the capture signal itself, not a recording of your gear"
                        % recorded_path)
    if rec_is_signal:
        raise PairError("the files are swapped: %s is the capture signal; give the capture "
                        "signal first, then the recording" % recorded_path)
    if not sig_ok:
        if sig_rate != FS:
            raise PairError("%s is not the capture signal (it is at %d Hz, the capture signal "
                            "at %d Hz); write it with `scripts/capture.sh signal OUT.wav`"
                            % (signal_path, sig_rate, FS))
        raise PairError("%s is not the capture signal (write it with `scripts/capture.sh "
                        "signal OUT.wav`; were the files given the other way round?)"
                        % signal_path)
    if rate != FS:
        raise PairError("%s is at %d Hz: record at %d Hz, the capture signal's rate (set the "
                        "interface and the recording program to it)" % (recorded_path, rate, FS))
    rec = one_channel(rec2, recorded_path, notes)
    x, spans, tone_hz = capture_signal.cached()
    seconds = len(rec) / FS
    # the recording may stop within the signal's last silence, not before its end mark
    if len(rec) < spans["end_mark"][1]:
        raise PairError("%s is %.1f s long, shorter than the capture signal (%.1f s): record "
                        "the whole signal" % (recorded_path, seconds, len(x) / FS))
    if len(rec) > len(x) + MAX_EXTRA_SECONDS * FS:
        raise PairError("%s is %.1f s long, far longer than the capture signal (%.1f s): is it "
                        "the recording of it? Trim it to start at most %.0f s before the signal"
                        % (recorded_path, seconds, len(x) / FS, MAX_LEAD_SECONDS))
    levels = frame_levels(rec)
    loud, quiet = np.percentile(levels, 95), np.percentile(levels, 2)
    if loud < 1e-4 or db(loud) - db(quiet) < SILENT_CONTRAST_DB:
        raise PairError("%s is silent: nothing but %s (is the gear switched on, its output "
                        "connected to the interface's input, the input armed?)"
                        % (recorded_path, "digital silence" if loud == 0 else
                           "a steady %.0f dBFS" % db(loud)))
    check_clipping(rec, subtype, recorded_path)
    mark = capture_signal.mark()
    start = spans["start_mark"][0]
    latency = find_mark(rec, mark, start, start + int(MAX_LEAD_SECONDS * FS), "start") - start
    end = spans["end_mark"][0]
    need = end + int(np.ceil(latency)) + len(mark)
    if len(rec) < need:
        raise PairError("%s stops %.2f s too early: with its latency of %.0f ms it ends before "
                        "the end mark" % (recorded_path, (need - len(rec)) / FS,
                                          1000.0 * latency / FS))
    guess = end + int(round(latency))
    end_latency = find_mark(rec, mark, guess - END_SEARCH, guess + END_SEARCH, "end") - end
    if abs(end_latency - latency) > MAX_MARK_SLIP:
        raise PairError("the end mark is %+.1f samples off its place: the recording's clock "
                        "ran at another rate or lost samples (record at %d Hz with no "
                        "resampling)" % (end_latency - latency, FS))
    shift = int(np.floor(latency - ALIGN_MARGIN + 0.5))
    # the recording may end within the last silence: padded with silence
    aligned = np.concatenate([np.zeros(max(0, -shift)), rec[max(0, shift):],
                              np.zeros(len(x))])[:len(x)]
    gain, similarity = drift_gain(rec, spans, latency, end_latency)
    if gain <= 0 or similarity < 0.5:
        raise PairError("the gear answered the two marks differently (similarity %.2f): was it "
                        "touched, or is it not the same gear from start to end?" % similarity)
    drift = db(gain)
    if abs(drift) > MAX_DRIFT_DB:
        raise PairError("the level changed by %+.1f dB between the start and the end: keep the "
                        "gear's and the interface's knobs where they are while recording"
                        % drift)
    centre = lambda span: 0.5 * (span[0] + span[1])
    t = (np.arange(len(x)) - centre(spans["start_mark"])) / (
        centre(spans["end_mark"]) - centre(spans["start_mark"]))
    aligned = aligned * 10.0 ** (-drift * t / 20.0)
    floor_parts = [aligned[s + (e - s) // 3:e] for s, e in (spans["floor"], spans["end_floor"])]
    floor = db(min(np.sqrt(np.mean(p * p)) for p in floor_parts))
    played = aligned[spans["playing_train"][0]:spans["playing_train"][1]]
    level = db(np.sqrt(np.mean(played * played)))
    if level - floor < MIN_SNR_DB:
        raise PairError("%s is too noisy: its level (%.0f dBFS) is only %.0f dB above its noise "
                        "floor (%.0f dBFS); raise the level into the interface or find the hum"
                        % (recorded_path, level, level - floor, floor))
    return Pair(signal=x, recording=aligned.astype(np.float32), latency=latency,
                end_latency=end_latency, drift_db=drift, noise_floor_db=floor, level_db=level,
                peak_db=db(np.max(np.abs(rec))), spans=spans, tone_hz=tone_hz, notes=notes)
