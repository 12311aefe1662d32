import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
TOOLS = ROOT / "tools" / "presets"
if str(TOOLS) not in sys.path:
    sys.path.insert(0, str(TOOLS))
