"""The notebooks in docs/ run: their code cells, in order, in one namespace,
as a kernel would run them."""

import json
from pathlib import Path

import pytest

NOTEBOOKS = sorted((Path(__file__).resolve().parents[2] / "docs").glob("*.ipynb"))


@pytest.mark.parametrize("notebook", NOTEBOOKS, ids=lambda p: p.name)
def test_notebook_runs(notebook, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    cells = json.loads(notebook.read_text())["cells"]
    namespace = {"__name__": "__main__"}
    code = [cell for cell in cells if cell["cell_type"] == "code"]
    assert code
    for number, cell in enumerate(code):
        source = "".join(cell["source"])
        exec(compile(source, f"{notebook.name}, code cell {number}", "exec"), namespace)


def test_there_is_a_notebook():
    assert NOTEBOOKS
