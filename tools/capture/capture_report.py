"""The capture's picture: the recording against the model on the held-out passage, their
spectra, and the error as training went."""
import numpy as np
from scipy import signal as sps

FS = 48000
ZOOM_SECONDS = 0.05


def loudest_window(y, seconds):
    """Start of the window of `seconds` with the most energy (on a 10 ms grid)."""
    n = int(seconds * FS)
    hop = FS // 100
    starts = np.arange(0, max(1, len(y) - n), hop)
    energy = np.array([np.sum(np.square(y[s:s + n], dtype=np.float64)) for s in starts])
    return int(starts[np.argmax(energy)])


def spectrum_db(y):
    f, p = sps.welch(np.asarray(y, np.float64), FS, nperseg=4096)
    return f, 10.0 * np.log10(np.maximum(p, 1e-20))


def draw(path, title, recorded, modelled, runs, test_esr):
    """runs: [(label, [(step, val_esr), ...])] in training order."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(1, 3, figsize=(15.0, 4.0))
    start = loudest_window(recorded, ZOOM_SECONDS)
    n = int(ZOOM_SECONDS * FS)
    t = 1000.0 * np.arange(n) / FS
    ax[0].plot(t, recorded[start:start + n], color="0.45", lw=2.2, label="recorded")
    ax[0].plot(t, modelled[start:start + n], color="tab:orange", lw=1.0, ls="--", label="model")
    ax[0].set_xlabel("ms (held-out passage, from %.2f s)" % (start / FS))
    ax[0].set_ylabel("output")
    ax[0].set_title("waveforms")
    ax[0].legend(fontsize=8)
    ax[0].grid(alpha=0.3)
    for y, col, lw, label in ((recorded, "0.45", 2.2, "recorded"),
                              (modelled, "tab:orange", 1.0, "model"),
                              (recorded - modelled, "tab:red", 0.8, "difference")):
        f, p = spectrum_db(y)
        ax[1].semilogx(f[1:], p[1:], color=col, lw=lw, label=label)
    ax[1].set_xlim(20, FS / 2)
    ax[1].set_xlabel("Hz")
    ax[1].set_ylabel("dB")
    ax[1].set_title("spectra of the held-out passage")
    ax[1].legend(fontsize=8)
    ax[1].grid(alpha=0.3, which="both")
    offset = 0
    for label, history in runs:
        if history:
            steps = [offset + h[0] for h in history]
            ax[2].semilogy(steps, [h[1] for h in history], marker=".", label=label)
            offset = steps[-1]
    ax[2].axhline(test_esr, color="tab:green", ls=":", label="held out %.4f" % test_esr)
    ax[2].set_xlabel("training step")
    ax[2].set_ylabel("ESR")
    ax[2].set_title("error as training went (validation)")
    ax[2].legend(fontsize=8)
    ax[2].grid(alpha=0.3, which="both")
    fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=72, format="png")
    plt.close(fig)
