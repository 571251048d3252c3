"""partfam-freecad: builds a family's members in FreeCAD, and reads FreeCAD design tables as
families.

Exit status 0 when all is well, 2 for unusable input or a member that could not be built (each
failure one line on standard error).
"""

import argparse
import os
import sys

import partfam

from ._host import FreeCADMissing
from .build import FORMATS, BuildError, Builder, TemplateFeed, UsageError, member_file_name, resolve_template
from .sheet import import_sheet

PROG = "partfam-freecad"
EXIT_OK, EXIT_UNUSABLE = 0, 2


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, as every partfam command refuses a command line, and exit status 2.
        self.exit(EXIT_UNUSABLE, f"{self.prog}: {message} ({self.format_usage().strip()})\n")


def _parser():
    parser = _Parser(prog=PROG, description="Builds the members of a family in FreeCAD through the family's "
                                            "template, and reads FreeCAD design tables as families.")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    build = commands.add_parser(
        "build",
        help="write one file per member, built from the family's FreeCAD template",
        usage=f"{PROG} build FAMILY.xml [--strings FILE]... (--member ID... | --all) -o DIR "
              "[--format step|stl|brep|fcstd] [--template FILE.FCStd] [--template-name N] [--fail-fast]",
        description="Feeds each member's values into the template document, recomputes it and writes "
                    "DIR/<member id>.<format>, whole or not at all. A member FreeCAD cannot recompute is "
                    "reported with FreeCAD's message and the others go on, unless --fail-fast.",
    )
    build.add_argument("family", metavar="FAMILY.xml")
    build.add_argument("--strings", action="append", default=[], metavar="FILE",
                       help="string document of one language (repeatable)")
    which = build.add_mutually_exclusive_group(required=True)
    which.add_argument("--member", nargs="+", action="extend", metavar="ID", help="the members to build")
    which.add_argument("--all", action="store_true", help="build every member")
    build.add_argument("-o", dest="out", required=True, metavar="DIR", help="folder for the files (made when missing)")
    build.add_argument("--format", choices=FORMATS, default="step")
    build.add_argument("--template", metavar="FILE.FCStd",
                       help="the template document (default: the file the family's template names, beside it)")
    build.add_argument("--template-name", metavar="N", help="which of the family's templates (default: the first)")
    build.add_argument("--fail-fast", action="store_true", help="stop at the first member that fails")

    sheet = commands.add_parser(
        "import-sheet",
        help="make a family of a FreeCAD spreadsheet laid out as a design table",
        usage=f"{PROG} import-sheet DOC.FCStd [--sheet NAME] -o FAMILY.xml",
        description="The sheet's first row names the columns; a name that is a cell's alias is a parameter "
                    "of the model. Each row below is one member. The family's template names the document "
                    "and has a user parameter per alias, fed by its column.",
    )
    sheet.add_argument("document", metavar="DOC.FCStd")
    sheet.add_argument("--sheet", metavar="NAME", help="the spreadsheet's name or label (default: the first "
                                                       "laid out as a design table)")
    sheet.add_argument("-o", dest="out", required=True, metavar="FAMILY.xml")
    return parser


def _error(message):
    sys.stderr.write(f"{PROG}: {message}\n")


class _Progress:
    """A line on standard error, rewritten in place, when it is a terminal."""

    def __init__(self, total):
        self.total = total
        self.shown = sys.stderr.isatty() and total > 1

    def step(self, done, member):
        if self.shown:
            sys.stderr.write(f"\r\033[Kbuilding {done}/{self.total} {member}")
            sys.stderr.flush()

    def clear(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _build(args):
    try:
        family = partfam.Family.open(args.family, strings=args.strings)
    except partfam.Error as error:
        _error(f"{args.family}: {error}")
        return EXIT_UNUSABLE
    try:
        feed = TemplateFeed(family, args.template_name)
        template = args.template or resolve_template(args.family, feed.file_name)
    except UsageError as error:
        _error(f"{args.family}: {error}" if not str(error).startswith(args.family) else str(error))
        return EXIT_UNUSABLE

    members = family.table.members if args.all else args.member
    known = {m.casefold(): m for m in family.table.members}
    unknown = [m for m in members if m.casefold() not in known]
    if unknown:
        _error(f"{args.family}: no member {unknown[0]!r} in the family")
        return EXIT_UNUSABLE
    members = [known[m.casefold()] for m in members]
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        _error(f"{args.out}: cannot make the folder ({error.strerror})")
        return EXIT_UNUSABLE

    status = EXIT_OK
    try:
        builder = Builder(template)
    except (UsageError, FreeCADMissing) as error:
        _error(str(error))
        return EXIT_UNUSABLE
    progress = _Progress(len(members))
    with builder:
        for done, member in enumerate(members, start=1):
            progress.step(done, member)
            try:
                path = os.path.join(args.out, member_file_name(member, args.format))
                builder.build(feed.values(member), member, path, args.format)
            except BuildError as error:
                progress.clear()
                _error(f"{args.family}: member {feed.label(member)}: {error}")
                status = EXIT_UNUSABLE
                if args.fail_fast:
                    break
                continue
            except UsageError as error:  # the template lacks a place for a parameter: no member can be built
                progress.clear()
                _error(f"{template}: {error}")
                return EXIT_UNUSABLE
            except OSError as error:
                progress.clear()
                _error(f"{args.out}: cannot write {member}.{args.format} ({error.strerror or error})")
                return EXIT_UNUSABLE
            progress.clear()
            print(path, flush=True)
    return status


def _import_sheet(args):
    try:
        family = import_sheet(args.document, args.out, args.sheet)
    except (UsageError, FreeCADMissing) as error:
        _error(f"{args.document}: {error}" if not str(error).startswith(args.document) else str(error))
        return EXIT_UNUSABLE
    except partfam.Error as error:
        _error(f"{args.out}: {error}")
        return EXIT_UNUSABLE
    print(f"{args.out}: {len(family.table)} members, {len(family.table.columns)} columns")
    return EXIT_OK


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        return _build(args) if args.command == "build" else _import_sheet(args)
    except FreeCADMissing as error:
        _error(str(error))
        return EXIT_UNUSABLE
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
