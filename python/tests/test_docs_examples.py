"""The examples of the docs run as written.

Every ```python and ```sh block of README.md, python/README.md and
docs/*.md is one case, named FILE:LINE (the line of its opening fence):

* The python blocks of one file run in order in one namespace, as the
  blocks of one script would (``__name__`` is ``"__main__"``), in a Python
  process of their own (this interpreter, the build's package importable
  as it is here, PYTHONPATH), with the repository's root as the working
  directory. The case of a block first runs the blocks before it that
  have not run. A block passes when it raises nothing.
* In a sh block every line that begins ``$ `` is a command, run with bash
  from the repository's root with the built ovlen program's directory
  (OVLEN_CLI names the program) first on PATH; a command that bash finds
  incomplete (an open quote, a backslash at the end) goes on over the
  next lines. The lines after a command, up to the next ``$ ``, are what
  it prints, stdout and stderr together: they are compared with its
  output after trailing spaces are stripped, and blank lines at the end;
  a line ``...`` matches any lines, or none. The commands of a block run
  in order in one shell, so an ``export`` holds for the next ones. A
  command exits with status 0, unless the block shows what it prints.
* A sh block whose commands all run a script of scripts/ (``bash
  scripts/...``: setup, which installs packages and builds) is skipped;
  so is a sh block that names build/ when the build is not the
  repository's build/. Text before the first ``$ `` of a sh block fails
  its case: what cannot run here belongs in a ```text block, which is not
  run, as ```cpp blocks and blocks without a language are not.
* A ```cpp block whose first line is ``// PATH`` shows the file PATH of
  the repository (which a sh block compiles): the two must be the same.

The examples of the package's docstrings (``>>>``) run with doctest, from
the repository's root too, one case for each docstring that has them
(python/ovlen/FILE:LINE); ``...`` in an output line matches anything.

Files that the examples of a doc write into the repository's root (a
preview named in the doc) are removed after the doc's last block.
"""

import dataclasses
import doctest
import importlib
import json
import os
import pathlib
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ["README.md", "python/README.md"] + sorted(
    str(p.relative_to(ROOT)) for p in (ROOT / "docs").glob("*.md"))

# The longest a block may take; a block that hangs fails instead of the run.
TIMEOUT = 600

FENCE = re.compile(r"^(\s*)```\s*([\w+-]*)\s*$")
SETUP = re.compile(r"^bash scripts/")
# The first line of a cpp block that shows a file of the repository.
SHOWN_FILE = re.compile(r"^// ([\w./-]+\.\w+)$")


@dataclasses.dataclass
class Block:
    doc: str
    line: int  # of the opening fence, from 1
    language: str
    text: str

    @property
    def id(self):
        return f"{self.doc}:{self.line}"


def blocks_of(doc):
    """The fenced blocks of a doc, in order."""
    blocks, opened, language, indent, lines = [], None, "", "", []
    for number, line in enumerate((ROOT / doc).read_text().splitlines(), start=1):
        fence = FENCE.match(line)
        if opened is None:
            if fence:
                opened, indent, language, lines = number, fence.group(1), fence.group(2), []
        elif fence and not fence.group(2):
            blocks.append(Block(doc, opened, language, "\n".join(lines) + "\n"))
            opened = None
        else:
            lines.append(line[len(indent):] if line.startswith(indent) else line)
    return blocks


ALL_BLOCKS = [block for doc in DOCS for block in blocks_of(doc)]
CASES = [block for block in ALL_BLOCKS
         if block.language in ("python", "sh")
         or (block.language == "cpp" and SHOWN_FILE.match(block.text.split("\n", 1)[0]))]


def is_complete(command):
    """Whether bash takes the command as a whole one (no quote left open, no
    line ending in a backslash, no compound command unfinished)."""
    if command.endswith("\\"):
        return False
    checked = subprocess.run(["bash", "-n"], input=command, text=True, capture_output=True,
                             check=False)
    return not re.search("unexpected (EOF|end of file)", checked.stderr)


def commands_of(block):
    """The (command, expected lines) of a sh block; ValueError for text before
    the first command."""
    commands = []
    lines = block.text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            if line.strip():
                raise ValueError(f"line {block.line + 1 + i} is no `$ ` command and follows "
                                 "none: fence what does not run as ```text")
            i += 1
            continue
        command = line[2:]
        i += 1
        while not is_complete(command) and i < len(lines):
            command += "\n" + lines[i]
            i += 1
        expected = []
        while i < len(lines) and not lines[i].startswith("$ "):
            expected.append(lines[i])
            i += 1
        commands.append((command, expected))
    return commands


def trimmed(lines):
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def matches(expected, actual):
    """Whether the actual lines are the expected ones, each `...` any lines."""
    reachable = {0}  # how many actual lines the expected ones so far can take
    for line in expected:
        if line == "...":
            reachable = set(range(min(reachable), len(actual) + 1)) if reachable else set()
        else:
            reachable = {j + 1 for j in reachable if j < len(actual) and actual[j] == line}
    return len(actual) in reachable


def cli_directory():
    cli = os.environ.get("OVLEN_CLI")
    if not cli or not os.access(cli, os.X_OK):
        pytest.skip("no ovlen program (set OVLEN_CLI)")
    return pathlib.Path(cli).resolve().parent


def run_sh(block):
    try:
        commands, problem = commands_of(block), None
    except ValueError as error:
        problem = str(error)
    if not problem and not commands:
        problem = "a sh block without a `$ ` command"
    if problem:
        pytest.fail(problem, pytrace=False)
    if commands and all(SETUP.match(command) for command, _ in commands):
        pytest.skip("setup commands (bash scripts/...) are not run by the tests")
    build = cli_directory()
    if "build/" in block.text and build != (ROOT / "build").resolve():
        pytest.skip(f"the block names build/, and this build is {build}")
    with tempfile.TemporaryDirectory(prefix="ovlen-docs-") as scratch:
        scratch = pathlib.Path(scratch)
        script = ["exec </dev/null"]
        for n, (command, _) in enumerate(commands):
            (scratch / f"{n}.sh").write_text(command + "\n")
            script.append(f'eval "$(cat {shlex.quote(str(scratch / f"{n}.sh"))})" '
                          f'>{shlex.quote(str(scratch / f"{n}.out"))} 2>&1; '
                          f'echo $? >{shlex.quote(str(scratch / f"{n}.status"))}')
        env = dict(os.environ, PATH=f"{build}{os.pathsep}{os.environ.get('PATH', '')}")
        with subprocess.Popen(["bash", "-c", "\n".join(script)], cwd=ROOT, env=env,
                              start_new_session=True) as shell:
            try:
                shell.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(shell.pid, signal.SIGKILL)
                pytest.fail(f"the commands ran for more than {TIMEOUT} s", pytrace=False)
        for n, (command, expected) in enumerate(commands):
            output = (scratch / f"{n}.out").read_text(errors="replace").splitlines()
            status = int((scratch / f"{n}.status").read_text())
            expected, actual = trimmed(expected), trimmed(output)
            shown = [line for line in expected if line != "..."]
            if not (matches(expected, actual) and (status == 0 or shown)):
                pytest.fail(f"$ {command}\nexit status {status}\nexpected:\n"
                            + "\n".join(expected) + "\nprinted:\n" + "\n".join(actual),
                            pytrace=False)


# The process that runs the python blocks of a doc: it reads blocks as
# lines of JSON and answers each with null or the traceback of its error.
RUNNER = r"""
import json, os, sys, traceback
requests, replies = os.fdopen(int(sys.argv[1])), os.fdopen(int(sys.argv[2]), "w")
namespace = {"__name__": "__main__", "__builtins__": __builtins__}
for request in requests:
    block = json.loads(request)
    try:
        exec(compile("\n" * block["line"] + block["text"], block["doc"], "exec"), namespace)
        reply = None
    except BaseException:  # pylint: disable=broad-except
        reply = traceback.format_exc()
    sys.stdout.flush()
    sys.stderr.flush()
    replies.write(json.dumps(reply) + "\n")
    replies.flush()
"""


class Doc:
    """The python blocks of one doc, run in one process in order, and the
    files the doc's examples leave in the repository's root."""

    def __init__(self, doc):
        self.doc = doc
        self.before = {p.name for p in ROOT.iterdir()}
        self.process = None
        self.done = 0  # python blocks run

    def run(self, block):
        """Runs the python blocks of the doc up to this one; the traceback of
        this one's error, or None."""
        pythons = [b for b in ALL_BLOCKS if b.doc == self.doc and b.language == "python"]
        if self.process is None:
            self._start()
        while self.done < pythons.index(block):  # when the cases of those were not run
            earlier = pythons[self.done]
            self.done += 1
            reply = self._send(earlier)
            if reply is not None:
                return f"the block at {earlier.id} before it failed:\n{reply}"
        self.done += 1
        return self._send(block)

    def _start(self):
        to_runner, self._requests = os.pipe()
        self._replies, from_runner = os.pipe()
        env = dict(os.environ, MPLBACKEND="Agg")
        self.process = subprocess.Popen(
            [sys.executable, "-c", RUNNER, str(to_runner), str(from_runner)], cwd=ROOT, env=env,
            pass_fds=(to_runner, from_runner), start_new_session=True)
        os.close(to_runner)
        os.close(from_runner)
        self._requests = os.fdopen(self._requests, "w")
        self._replies = os.fdopen(self._replies)

    def _send(self, block):
        self._requests.write(json.dumps(dataclasses.asdict(block)) + "\n")
        self._requests.flush()
        ready, _, _ = select.select([self._replies], [], [], TIMEOUT)
        if not ready:
            self.close()
            return f"the block ran for more than {TIMEOUT} s"
        line = self._replies.readline()
        if not line:
            status = self.process.wait()
            self.process = None
            return f"the process running the blocks ended, status {status}"
        return json.loads(line)

    def close(self):
        if self.process is not None:
            self._requests.close()
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                # With what it started: a block's cluster, say.
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            self._replies.close()
            self.process = None
        # Only those the doc names: other processes may be writing here too.
        text = (ROOT / self.doc).read_text()
        for path in ROOT.iterdir():
            if (path.name not in self.before and path.name in text and path.is_file()
                    and not path.is_symlink()):
                path.unlink()


@pytest.fixture(scope="module")
def docs():
    """{doc: Doc}, each made by the first case of its doc and finished after
    its last."""
    running = {}
    yield running
    for doc in running.values():
        doc.close()


@pytest.mark.parametrize("block", CASES, ids=[block.id for block in CASES])
def test_example(block, docs):
    if block.doc not in docs:
        docs[block.doc] = Doc(block.doc)
    try:
        if block.language == "python":
            error = docs[block.doc].run(block)
            if error is not None:
                pytest.fail(error, pytrace=False)
        elif block.language == "sh":
            run_sh(block)
        else:
            path = SHOWN_FILE.match(block.text.split("\n", 1)[0]).group(1)
            if not (ROOT / path).is_file():
                pytest.fail(f"{path} is no file of the repository", pytrace=False)
            if (ROOT / path).read_text() != block.text:
                pytest.fail(f"the block is not {path} as it is", pytrace=False)
    finally:
        if block == [b for b in CASES if b.doc == block.doc][-1]:
            docs.pop(block.doc).close()


def docstring_examples():
    """The doctests of the package's modules (the build's copy of them)."""
    tests = []
    finder = doctest.DocTestFinder(exclude_empty=True)
    for source in sorted((ROOT / "python" / "ovlen").glob("*.py")):
        if ">>>" not in source.read_text():
            continue
        name = "ovlen" if source.stem == "__init__" else f"ovlen.{source.stem}"
        try:
            module = importlib.import_module(name)
        except ImportError:  # ovlen.dask without Dask
            continue
        for test in finder.find(module):
            if test.examples:
                test.filename = str(source.relative_to(ROOT))
                tests.append(test)
    return tests


DOCTESTS = docstring_examples()


@pytest.mark.parametrize("test", DOCTESTS,
                         ids=[f"{t.filename}:{t.lineno + 1}" for t in DOCTESTS])
def test_docstring_examples(test, monkeypatch):
    monkeypatch.chdir(ROOT)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=report.append, clear_globs=False)
    if runner.failures:
        pytest.fail("".join(report), pytrace=False)


def test_the_matching_of_outputs():
    assert matches(["a", "...", "d"], ["a", "b", "c", "d"])
    assert matches(["a", "...", "b"], ["a", "b"])
    assert matches(["..."], [])
    assert not matches(["a", "...", "d"], ["a", "b"])
    assert not matches(["a"], ["a", "b"])
    assert is_complete('ls "a b"') and not is_complete('python3 -c "\nimport x')
