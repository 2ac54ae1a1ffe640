"""scripts/make-readme.py: README.md is the pages of docs/ with their links rebased onto the
repository's root, and their code exactly as written."""
import importlib.util
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
spec = importlib.util.spec_from_file_location("make_readme", ROOT / "scripts" / "make-readme.py")
make_readme = importlib.util.module_from_spec(spec)
spec.loader.exec_module(make_readme)


class ConvertPage(unittest.TestCase):
    CASES = [
        ("prose link", "see [Accuracy](accuracy.md#x).", "see [Accuracy](docs/accuracy.md#x)."),
        ("link out of docs/", "the [licence](../LICENSE)", "the [licence](LICENSE)"),
        ("already rooted", "![speed](docs/performance.svg)", "![speed](docs/performance.svg)"),
        ("web and anchor", "[a](https://x.org/b) [c](#d)", "[a](https://x.org/b) [c](#d)"),
        ("code span beside a link", "`f([](int a) {})` or [B](b.md)", "`f([](int a) {})` or [B](docs/b.md)"),
        ("double-backtick span", "``g([](x) `q`)`` [B](b.md)", "``g([](x) `q`)`` [B](docs/b.md)"),
        ("fenced block", "```cpp\nset([](const T &f) {});\n```", "```cpp\nset([](const T &f) {});\n```"),
        ("tilde fence in a list", "- x\n\n  ~~~c\n  p([](y));\n  ~~~", "- x\n\n  ~~~c\n  p([](y));\n  ~~~"),
        ("indented block", "text\n\n    run([](z));\n    [a](b.md)\n\n[a](b.md)",
         "text\n\n    run([](z));\n    [a](b.md)\n\n[a](docs/b.md)"),
        ("headings shifted, not in code", "# Page\n\n```sh\n# comment\n```\n## Part", "## Page\n\n```sh\n# comment\n```\n### Part"),
    ]

    def test_cases(self):
        for name, page, want in self.CASES:
            with self.subTest(name):
                self.assertEqual(make_readme.convert_page(page), want + "\n")


class Readme(unittest.TestCase):
    def test_every_code_block_of_the_pages_is_in_the_readme_unchanged(self):
        readme = make_readme.readme()
        blocks = 0
        for name in make_readme.PAGES:
            page = (ROOT / "docs" / name).read_text()
            for block in re.findall(r"^ *```.*?^ *```$", page, re.S | re.M):
                with self.subTest(page=name, line=block.split("\n")[1] if "\n" in block else block):
                    self.assertTrue(block in readme, "the code block is not in README.md as the page has it")
                blocks += 1
        self.assertGreater(blocks, 0)


if __name__ == "__main__":
    unittest.main()
