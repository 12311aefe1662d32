import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
for sub in ("profiles", "capture"):
    path = str(ROOT / "tools" / sub)
    if path not in sys.path:
        sys.path.insert(0, path)
