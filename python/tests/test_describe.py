# Discovery and pin descriptions against tqhost's own list and info output.
import json
import os

import pytest

import tqmodules
from conftest import MODULE_NAMES, run_tqhost


def test_modules_lists_the_files_of_the_modules_folder():
    folder = os.environ["TQ_MODULES_DIR"]
    files = sorted(f.split(".")[0] for f in os.listdir(folder) if f.endswith(".so"))
    assert tqmodules.modules() == files
    assert "tonebiquad" in files


def test_module_path_is_searched_in_order(tmp_path, monkeypatch):
    os.symlink(os.path.join(os.environ["TQ_MODULES_DIR"], "quicksum.so"), tmp_path / "quicksum.so")
    monkeypatch.setenv("TQ_MODULE_PATH", f"{tmp_path}:{os.environ['TQ_MODULES_DIR']}")
    assert "quicksum" in tqmodules.modules() and "tonebiquad" in tqmodules.modules()
    monkeypatch.setenv("TQ_MODULE_PATH", str(tmp_path))
    assert tqmodules.modules() == ["quicksum"]
    with pytest.raises(ValueError, match="no module"):
        tqmodules.Module("tonebiquad")
    assert tqmodules.modules(os.environ["TQ_MODULES_DIR"]) != ["quicksum"]


@pytest.mark.parametrize("name", MODULE_NAMES)
def test_describe_agrees_with_tqhost_info(name):
    info = json.loads(run_tqhost("info", name, "--json").stdout)
    mine = tqmodules.describe(name)
    assert mine["name"] == info["name"]
    assert len(mine["pins"]) == len(info["pins"])
    for got, want in zip(mine["pins"], info["pins"]):
        assert (got["index"], got["name"], got["label"]) == (want["index"], want["name"], want["label"])
        assert (got["direction"], got["type"]) == (want["direction"], want["type"])
        volts_per_unit = 10.0 if got["streams"] else 1.0
        if want["default"]:
            assert got["default"]["volts"] == float(want["default"])
            assert got["default"]["sample"] == pytest.approx(float(want["default"]) / volts_per_unit, rel=1e-15)
        else:
            assert got["default"] is None
        if "entries" in want:
            assert got["entries"] == [(e["label"], e["value"]) for e in want["entries"]]
        if "range_volts" in want:
            lo, hi = want["range_volts"]
            assert (got["range"]["min"]["volts"], got["range"]["max"]["volts"]) == (lo, hi)
            assert got["range"]["max"]["sample"] == pytest.approx(hi / volts_per_unit, rel=1e-15)
        else:
            assert got["range"] is None


def test_tonebiquad_pins_read_as_written():
    pins = {p["label"]: p for p in tqmodules.describe("tonebiquad")["pins"]}
    assert pins["Pitch"]["default"] == {"sample": 0.5, "volts": 5.0}
    assert pins["Type"]["entries"] == [("LowPass", 1), ("PhatPass", 2), ("FormPass", 3)]
    assert pins["Type"]["default_entry"] == "LowPass"
    assert pins["Output"]["direction"] == "out"
