#!/usr/bin/env python3
"""Builds the application page from the sources under frontend/src.

The page template (page.html) holds three kinds of markers, each on a line of its own:

    <!-- lm:include shell/landing.html -->   the text of that file, in place
    <!-- lm:styles -->                       one <style> with every listed .css file, in order
    <!-- lm:scripts -->                      one <script> per listed .js file, in order

The order lives in modules.list (one path per line, relative to src; blank lines and lines
starting with # are ignored). Every .js and .css file under src must be listed exactly once, so
a module that was added but not listed fails the build instead of silently missing from the page.

All scripts share one global scope, where a second top-level `function finalizar` silently
replaces the first and a repeated top-level `let` stops the later script from running. So a
top-level name (function, class, const, let or var, written at the start of a line) may be
declared once across all listed scripts; the build names both files of a clash.

usage: assemble.py SRC_DIR OUTPUT
"""
import pathlib
import re
import sys

MARKER = re.compile(r"^[ \t]*<!--[ \t]*lm:(\w+)(?:[ \t]+(\S+))?[ \t]*-->[ \t]*$", re.M)


class BuildError(Exception):
    pass


def read_text(path: pathlib.Path) -> str:
    try:
        return path.read_text(encoding="utf-8")
    except FileNotFoundError:
        raise BuildError(f"{path}: file not found")
    except UnicodeDecodeError as e:
        raise BuildError(f"{path}: not UTF-8 ({e.reason})")


def source_path(src: pathlib.Path, name: str, where: str) -> pathlib.Path:
    # Names are plain relative paths inside src: no absolute paths, no way out of the folder.
    if not name or name.startswith("/") or "\\" in name or ".." in name.split("/"):
        raise BuildError(f"{where}: bad path {name!r}")
    path = src / name
    if not path.is_file():
        raise BuildError(f"{where}: {name} does not exist")
    return path


def read_list(src: pathlib.Path):
    listed = []
    list_file = src / "modules.list"
    for number, line in enumerate(read_text(list_file).splitlines(), 1):
        name = line.strip()
        if not name or name.startswith("#"):
            continue
        where = f"modules.list:{number}"
        if not (name.endswith(".js") or name.endswith(".css")):
            raise BuildError(f"{where}: only .js and .css files are listed, not {name}")
        if name in listed:
            raise BuildError(f"{where}: {name} is listed twice")
        source_path(src, name, where)
        listed.append(name)
    on_disk = sorted(p.relative_to(src).as_posix() for p in src.rglob("*")
                     if p.is_file() and p.suffix in (".js", ".css"))
    missing = [n for n in on_disk if n not in listed]
    if missing:
        raise BuildError("modules.list does not name " + ", ".join(missing))
    return listed


# Top-level declarations start at the beginning of a line; nested ones are indented.
DECLARATION = re.compile(r"^(?:async[ \t]+)?(?:function\*?|class|const|let|var)[ \t]+([A-Za-z_$][\w$]*)", re.M)


def check_names(scripts):
    """scripts: (name, text) pairs in page order. Refuses a top-level name declared twice."""
    where = {}
    for name, text in scripts:
        for match in DECLARATION.finditer(text):
            declared = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            if declared in where:
                first, first_line = where[declared]
                raise BuildError(f"top-level name {declared!r} declared in {first}:{first_line} and again in {name}:{line}")
            where[declared] = (name, line)


def script_block(name: str, text: str) -> str:
    # Inside an inline script the parser ends the element at the first "</script", whatever the
    # JavaScript around it means; "<!--" switches it into a mode where that can be missed.
    lowered = text.lower()
    for bad in ("</script", "<!--"):
        if bad in lowered:
            raise BuildError(f"{name}: contains {bad!r}, which would break the inline script")
    return f'<script data-lm-src="{name}">\n{text.rstrip()}\n</script>'


def style_block(names, texts) -> str:
    parts = []
    for name, text in zip(names, texts):
        if "</style" in text.lower():
            raise BuildError(f"{name}: contains '</style'")
        parts.append(f"/* {name} */\n{text.rstrip()}")
    return "<style>\n" + "\n\n".join(parts) + "\n</style>"


def assemble(src: pathlib.Path) -> str:
    listed = read_list(src)
    scripts = [n for n in listed if n.endswith(".js")]
    styles = [n for n in listed if n.endswith(".css")]
    template = read_text(src / "page.html")
    seen = {"styles": 0, "scripts": 0}

    def replace(match):
        kind, arg = match.group(1), match.group(2)
        if kind == "include":
            if arg is None or not arg.endswith(".html"):
                raise BuildError(f"page.html: lm:include needs an .html file, got {arg!r}")
            text = read_text(source_path(src, arg, "page.html"))
            if MARKER.search(text):
                raise BuildError(f"{arg}: included files hold no markers")
            return text.rstrip()
        if kind not in seen or arg is not None:
            raise BuildError(f"page.html: unknown marker lm:{kind}")
        seen[kind] += 1
        if kind == "styles":
            return style_block(styles, [read_text(src / n) for n in styles])
        texts = [(n, read_text(src / n)) for n in scripts]
        check_names(texts)
        return "\n".join(script_block(n, text) for n, text in texts)

    page = MARKER.sub(replace, template)
    for kind, count in seen.items():
        if count != 1:
            raise BuildError(f"page.html: lm:{kind} must appear once, found {count}")
    return page


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    try:
        page = assemble(src)
    except BuildError as e:
        print(f"assemble.py: {e}", file=sys.stderr)
        return 1
    output.parent.mkdir(parents=True, exist_ok=True)
    # Write beside the target and rename, so a failed run never leaves half a page behind.
    tmp = output.with_name(output.name + ".tmp")
    tmp.write_text(page, encoding="utf-8", newline="\n")
    tmp.replace(output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
