"""The package's layout: its modules import in one direction, no module importing, at run
time, one that imports it back (directly or through others; imports under
`if TYPE_CHECKING:` are left out, since they only serve annotations, and imports inside
functions are counted, since they run); and the App's parts, the modules named "_...",
use what they are handed, never another object's private attributes."""

from __future__ import annotations

import ast
import os
import unittest
from typing import Dict, List, Optional, Set

PACKAGE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "vynwebview")
PACKAGE = "vynwebview"


def _module_name(path: str) -> str:
    name = os.path.splitext(os.path.basename(path))[0]
    return PACKAGE if name == "__init__" else f"{PACKAGE}.{name}"


def _is_type_checking(test: ast.expr) -> bool:
    return (isinstance(test, ast.Name) and test.id == "TYPE_CHECKING") or (
        isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING"
    )


def _runtime_imports(tree: ast.AST) -> List[ast.stmt]:
    """The import statements of a module outside `if TYPE_CHECKING:` blocks."""
    found: List[ast.stmt] = []
    todo: List[ast.AST] = [tree]
    while todo:
        node = todo.pop()
        if isinstance(node, ast.If) and _is_type_checking(node.test):
            todo.extend(node.orelse)
            continue
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            found.append(node)
        todo.extend(ast.iter_child_nodes(node))
    return found


def import_graph(package_dir: str) -> Dict[str, Set[str]]:
    """Module name -> the package's modules it imports at run time."""
    paths = sorted(os.path.join(package_dir, name) for name in os.listdir(package_dir) if name.endswith(".py"))
    modules = {_module_name(path): path for path in paths}
    graph: Dict[str, Set[str]] = {}
    for name, path in modules.items():
        with open(path, encoding="utf-8") as source:
            tree = ast.parse(source.read(), path)
        targets: Set[str] = set()
        for node in _runtime_imports(tree):
            if isinstance(node, ast.Import):
                targets.update(alias.name for alias in node.names if alias.name in modules)
                continue
            assert isinstance(node, ast.ImportFrom)
            base: Optional[str]
            if node.level == 0:
                base = node.module
            else:
                # Every module sits directly in the package, so one dot is the package.
                base = PACKAGE + (f".{node.module}" if node.module else "")
            if base not in modules:
                continue
            for alias in node.names:
                submodule = f"{base}.{alias.name}"
                # `from . import x` imports the submodule x, or a name of __init__.
                targets.add(submodule if submodule in modules else base)
        targets.discard(name)
        graph[name] = targets
    return graph


def private_reads(path: str) -> List[str]:
    """The places where a module reads a private attribute ("_x", not "__x__") of
    anything but `self`, `cls` or a class of its own."""
    with open(path, encoding="utf-8") as source:
        tree = ast.parse(source.read(), path)
    own = {"self", "cls"} | {node.name for node in ast.walk(tree) if isinstance(node, ast.ClassDef)}
    return [
        f"{os.path.basename(path)}:{node.lineno}: {getattr(node.value, 'id', '...')}.{node.attr}"
        for node in ast.walk(tree)
        if isinstance(node, ast.Attribute)
        and node.attr.startswith("_")
        and not node.attr.startswith("__")
        and not (isinstance(node.value, ast.Name) and node.value.id in own)
    ]


def find_cycle(graph: Dict[str, Set[str]]) -> Optional[List[str]]:
    """A cycle of the graph as a path that ends where it starts, or None."""
    visiting: List[str] = []
    done: Set[str] = set()

    def visit(node: str) -> Optional[List[str]]:
        if node in visiting:
            return visiting[visiting.index(node) :] + [node]
        if node in done:
            return None
        visiting.append(node)
        for target in sorted(graph.get(node, ())):
            cycle = visit(target)
            if cycle is not None:
                return cycle
        visiting.pop()
        done.add(node)
        return None

    for start in sorted(graph):
        cycle = visit(start)
        if cycle is not None:
            return cycle
    return None


class LayoutTest(unittest.TestCase):
    def test_finder_sees_circles(self) -> None:
        # The finder itself, on a made-up graph: a circle of three, and a line without one.
        self.assertEqual(find_cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a", "b", "c", "a"])
        self.assertIsNone(find_cycle({"a": {"b", "c"}, "b": {"c"}, "c": set()}))

    def test_graph_reads_the_import_forms(self) -> None:
        import tempfile

        with tempfile.TemporaryDirectory() as folder:
            files = {
                "__init__.py": "from .a import A\n",
                "a.py": "from . import b\nfrom typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from .c import C\n",
                "b.py": "def late():\n    from . import A\n",
                "c.py": "import vynwebview.a\n",
            }
            for name, text in files.items():
                with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                    out.write(text)
            graph = import_graph(folder)
        self.assertEqual(
            graph,
            {
                "vynwebview": {"vynwebview.a"},
                "vynwebview.a": {"vynwebview.b"},  # the TYPE_CHECKING import is not counted
                "vynwebview.b": {"vynwebview"},  # a name of __init__, imported in a function
                "vynwebview.c": {"vynwebview.a"},
            },
        )
        self.assertEqual(find_cycle(graph), ["vynwebview", "vynwebview.a", "vynwebview.b", "vynwebview"])

    def test_package_imports_in_one_direction(self) -> None:
        graph = import_graph(PACKAGE_DIR)
        self.assertIn("vynwebview.app", graph)
        cycle = find_cycle(graph)
        self.assertIsNone(cycle, "import circle: " + " -> ".join(cycle or []))

    def test_parts_read_no_private_attributes_of_others(self) -> None:
        parts = sorted(name for name in os.listdir(PACKAGE_DIR) if name.startswith("_") and name != "__init__.py")
        self.assertIn("_loop.py", parts)
        reads = [place for name in parts for place in private_reads(os.path.join(PACKAGE_DIR, name))]
        self.assertEqual(reads, [])

    def test_init_only_gathers_names(self) -> None:
        # __init__ defines no class or function of its own: each has its home module.
        with open(os.path.join(PACKAGE_DIR, "__init__.py"), encoding="utf-8") as source:
            tree = ast.parse(source.read())
        defined = [node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))]
        self.assertEqual(defined, [])


if __name__ == "__main__":
    unittest.main()
