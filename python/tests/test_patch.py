# Patches run from Python with tqhost's engine, against `tqhost run` writing files.
import json
import os

import numpy as np
import pytest

import tqmodules
from conftest import read_wav, run_tqhost, signal, write_wav

PATCHES = os.path.join(os.path.dirname(__file__), "..", "..", "patches")


def demo_patch(out_file):
    with open(os.path.join(PATCHES, "demo.json"), encoding="utf-8") as f:
        patch = json.load(f)
    patch["duration"] = "0.5s"
    patch["outputs"] = [{"file": str(out_file), "channels": ["mix.Output", "filter.Output"], "format": "float"}]
    return patch


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def run_with_tqhost(tmp_path, patch):
    path = tmp_path / "patch.json"
    path.write_text(json.dumps(patch))
    run_tqhost("run", path)
    return path


@pytest.mark.parametrize("given_as", ["dict", "file"])
def test_a_patch_gives_the_samples_tqhost_writes(tmp_path, given_as):
    out = tmp_path / "demo.wav"
    patch = demo_patch(out)
    path = run_with_tqhost(tmp_path, patch)
    written = read_wav(out)
    out.unlink()
    got = tqmodules.run_patch(patch if given_as == "dict" else path, captures=["drive.Signal Out"])
    assert not out.exists()  # nothing written
    assert got[str(out)].shape == (2, written.shape[0])
    np.testing.assert_array_equal(bits(got[str(out)].T), bits(written))
    assert got["drive.Signal Out"].shape == (written.shape[0],)


def test_array_sources_run_as_the_same_samples_in_a_file(tmp_path):
    voice = signal(120, 9000)
    out = tmp_path / "out.wav"
    patch = {
        "rate": 48000,
        "sources": {"voice": "sine:220"},
        "instances": {"filter": {"module": "tonebiquad", "set": {"Type": "FormPass"}},
                      "drive": "velvetdrive"},
        "connections": [["voice", "filter.Signal"], ["filter.Output", "drive.Signal In"]],
        "outputs": [{"file": str(out), "channels": ["drive.Signal Out"]}],
    }
    got = tqmodules.run_patch(patch, sources={"voice": voice})[str(out)]
    patch["sources"]["voice"] = str(write_wav(tmp_path / "voice.wav", voice))
    run_with_tqhost(tmp_path, patch)
    want = read_wav(out)
    assert got.shape == (1, 9000)
    np.testing.assert_array_equal(bits(got[0]), bits(want))


@pytest.mark.parametrize("fault, message", [
    ({"instances": {}}, "no instances"),
    ({"instances": {"a": "tonebiquad"}, "connections": [["a.Outptu", "a.Signal"]]}, "did you mean Output"),
    ({"instances": {"a": {"module": "tonebiquad", "set": {"Type": "Highpass"}}}}, "not an entry"),
])
def test_a_faulty_patch_raises_tqhost_text(tmp_path, fault, message):
    with pytest.raises(ValueError, match=message) as caught:
        tqmodules.run_patch(fault)
    path = tmp_path / "patch.json"
    path.write_text(json.dumps(fault))
    done = run_tqhost("run", path, check=False)
    assert done.returncode != 0
    # The same text, but for the label naming the file.
    assert str(caught.value).replace("patch", "", 1) in done.stderr.replace(str(path), "", 1)


def test_outputs_need_no_folder_since_nothing_is_written(tmp_path):
    out = tmp_path / "missing" / "demo.wav"
    got = tqmodules.run_patch(demo_patch(out))
    assert got[str(out)].shape == (2, 22050)  # 0.5 s at the demo's 44.1 kHz
    assert not (tmp_path / "missing").exists()


def test_a_file_that_is_not_json_raises_error_naming_it(tmp_path):
    path = tmp_path / "broken.json"
    path.write_text('{"instances": {"a": "tonebiquad"},')
    with pytest.raises(tqmodules.Error) as caught:
        tqmodules.run_patch(path)
    done = run_tqhost("run", path, check=False)
    assert done.returncode != 0
    for text in (str(caught.value), done.stderr):
        assert f"{path}: not valid JSON" in text
