"""scripts/install.sh on the built plug-in: where each format goes, that a bundle is
replaced whole, that the installed LV2 is found on its own, and that --uninstall removes
exactly what was installed. Installs only into temporary folders (HOME included).

CTest sets HOLLOWGRIT_BUILD_DIR to a build that holds all three formats, and
HOLLOWGRIT_LV2_URI."""
import filecmp
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "install.sh"


def tree(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


class InstallScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = os.environ.get("HOLLOWGRIT_BUILD_DIR")
        if not build or not os.environ.get("HOLLOWGRIT_LV2_URI"):
            raise RuntimeError("HOLLOWGRIT_BUILD_DIR and HOLLOWGRIT_LV2_URI must be set")
        cls.built = Path(build) / "plugin" / "HOLLOWGRIT_artefacts" / "Release"

    def install(self, *args, home):
        environment = dict(os.environ, HOME=str(home))
        result = subprocess.run([str(SCRIPT), "--no-build", *args], capture_output=True, text=True,
                                env=environment, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_installs_each_format_for_the_user_by_default(self):
        with tempfile.TemporaryDirectory() as home:
            home = Path(home)
            self.install(home=home)
            self.assertEqual(tree(home / ".vst3" / "HOLLOWGRIT.vst3"), tree(self.built / "VST3" / "HOLLOWGRIT.vst3"))
            self.assertEqual(tree(home / ".lv2" / "HOLLOWGRIT.lv2"), tree(self.built / "LV2" / "HOLLOWGRIT.lv2"))
            standalone = home / ".local" / "bin" / "hollowgrit"
            self.assertTrue(filecmp.cmp(standalone, self.built / "Standalone" / "HOLLOWGRIT", shallow=False))
            self.assertTrue(os.access(standalone, os.X_OK))

    def test_a_prefix_takes_the_system_layout_and_the_lv2_is_found_there(self):
        with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory() as prefix:
            prefix = Path(prefix)
            self.install("--prefix", str(prefix), home=Path(home))
            self.assertEqual(sorted(p.name for p in prefix.iterdir()), ["bin", "lib"])
            self.assertTrue((prefix / "lib" / "vst3" / "HOLLOWGRIT.vst3" / "Contents" / "x86_64-linux"
                             / "HOLLOWGRIT.so").is_file())
            self.assertTrue((prefix / "bin" / "hollowgrit").is_file())
            self.assertEqual(list(Path(home).iterdir()), [])
            listed = subprocess.run(["lv2ls"], capture_output=True, text=True,
                                    env=dict(os.environ, LV2_PATH=str(prefix / "lib" / "lv2")), timeout=60)
            self.assertEqual(listed.stdout.split(), [os.environ["HOLLOWGRIT_LV2_URI"]])

    def test_reinstalling_replaces_a_bundle_whole(self):
        with tempfile.TemporaryDirectory() as home:
            home = Path(home)
            self.install(home=home)
            stale = home / ".lv2" / "HOLLOWGRIT.lv2" / "stale.ttl"
            stale.write_text("left by an older build")
            self.install(home=home)
            self.assertFalse(stale.exists())

    def test_uninstall_removes_only_what_was_installed(self):
        with tempfile.TemporaryDirectory() as home:
            home = Path(home)
            self.install(home=home)
            neighbours = [home / ".vst3" / "Other.vst3", home / ".lv2" / "other.lv2", home / ".local" / "bin" / "other"]
            for path in neighbours:
                path.write_text("another plug-in")
            removed = self.install("--uninstall", home=home)
            self.assertEqual(len(removed.stdout.splitlines()), 3)
            self.assertFalse((home / ".vst3" / "HOLLOWGRIT.vst3").exists())
            self.assertFalse((home / ".lv2" / "HOLLOWGRIT.lv2").exists())
            self.assertFalse((home / ".local" / "bin" / "hollowgrit").exists())
            for path in neighbours:
                self.assertTrue(path.exists())


if __name__ == "__main__":
    unittest.main()
