"""Members of a family built in FreeCAD through the family's template document.

The family's template says which table column feeds which parameter of the template document:

* a user parameter (``kUserParameterObject``) is the spreadsheet cell whose alias is the
  parameter's object reference key, in the spreadsheet the sub-object id names (by name or
  label), or in the first spreadsheet that has such an alias when the sub-object id is empty;
* any other kind addresses a property of a document object: the object whose name (else label)
  is the reference key, its property named by the sub-object id.

Lengths are converted from the column's unit to millimetres, angles to degrees and masses to
kilograms by the library's evaluator; a number of any other unit goes to FreeCAD with its unit
as written. The document is recomputed and the shape of the objects no other shape uses is
exported.
"""

import collections
import os
import shutil
import tempfile

import partfam

from ._host import load_freecad

FORMATS = ("step", "stl", "brep", "fcstd")
USER_PARAMETER = "kUserParameterObject"
# FreeCAD's own units of the quantities its models take, in the order a column's unit is tried.
_FREECAD_UNITS = ("mm", "deg", "kg")


class UsageError(Exception):
    """The family, the template or the request cannot be used; nothing was built."""


class BuildError(Exception):
    """One member could not be built; `member` names it, the message says why."""

    def __init__(self, member, message):
        super().__init__(message)
        self.member = member


MemberFailure = collections.namedtuple("MemberFailure", "member message")

# One template parameter a column feeds, with how its values go to FreeCAD.
Feed = collections.namedtuple("Feed", "parameter_id object_type key sub_object column data_type unit freecad_unit")


def member_file_name(member, file_format):
    """`<member id>.<format>`; a member ID that is no plain file name (a path separator, a NUL,
    "." or "..") could write outside the output folder and is refused."""
    if not member or member in (".", "..") or any(c in member for c in "/\\\0"):
        raise BuildError(member, f"the member ID {member!r} is not usable as a file name")
    return f"{member}.{file_format}"


def resolve_template(family_path, file_name):
    """The template document the family names: the path relative to the family's folder (or
    absolute), else its last component beside the family (a stored path may use either kind of
    slash). UsageError when neither exists."""
    if not file_name:
        raise UsageError(f"{family_path}: the family names no template file (give --template)")
    folder = os.path.dirname(os.path.abspath(family_path))
    relative = file_name.replace("\\", "/")
    for candidate in (os.path.join(folder, relative), os.path.join(folder, relative.rsplit("/", 1)[-1])):
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    raise UsageError(f"{family_path}: the template file {file_name!r} is not beside the family (give --template)")


class TemplateFeed:
    """Which columns feed which parameters of one of the family's templates, and the members'
    values for them. This is all of partfam's work in a build."""

    def __init__(self, family, template_name=None):
        self.family = family
        templates = family.templates
        if not templates:
            raise UsageError("the family has no template")
        try:
            self.template = family.template(template_name) if template_name else templates[0]
        except partfam.NotFoundError:
            raise UsageError(f"the family has no template {template_name!r}") from None
        self._evaluator = partfam.DefaultEvaluator()
        table = family.table
        columns = {c.id: c for c in table.columns}
        folded = {c.casefold(): c for c in columns}
        self.feeds = []
        pending = list(self.template.parameters)
        while pending:
            parameter = pending.pop(0)
            pending.extend(parameter.children)
            # A parameter may be tied to several columns; the first the table has feeds it.
            fed_by = [folded[c.casefold()] for c in parameter.columns if c.casefold() in folded]
            if not fed_by:
                continue
            column = columns[fed_by[0]]
            self.feeds.append(
                Feed(parameter.id, parameter.object_type, parameter.key, parameter.sub_object, column.id,
                     column.data_type, column.unit, self._freecad_unit(column))
            )
        self.feeds.sort(key=lambda feed: feed.parameter_id)

    @property
    def file_name(self):
        return self.template.file_name

    def _freecad_unit(self, column):
        if column.data_type not in (partfam.DataType.REAL, partfam.DataType.INTEGER) or not column.unit:
            return ""
        for unit in _FREECAD_UNITS:
            try:
                self._evaluator.convert_unit("1", column.unit, unit)
                return unit
            except partfam.Error:
                continue
        return None  # handed on as written

    def values(self, member):
        """[(feed, value)] for the member, numbers in FreeCAD's units. BuildError for a cell that
        does not evaluate."""
        table = self.family.table
        values = []
        for feed in self.feeds:
            try:
                value = table[member, feed.column]
            except partfam.EvalError as error:
                raise BuildError(member, f"column {feed.column}: {error}") from error
            if isinstance(value, (int, float)) and not isinstance(value, bool) and feed.freecad_unit:
                value = self._evaluator.convert_unit(repr(value), feed.unit, feed.freecad_unit)
            values.append((feed, value))
        return values

    def label(self, member):
        """The member's ID with its key values, "c2544... (d=3, l=10)", for messages."""
        table = self.family.table
        keys = [c.id for c in table.columns if "key" in c.flags]
        shown = []
        for key in keys:
            try:
                value = table[member, key]
            except partfam.EvalError:
                continue
            shown.append(f"{key}={_plain(value)}")
        return f"{member} ({', '.join(shown)})" if shown else member


def _plain(value):
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


class Builder:
    """One template document, opened once, that builds member after member: values in, recompute,
    shape out."""

    def __init__(self, template_path):
        self.FreeCAD = load_freecad()
        import Part  # after load_freecad, which puts FreeCAD's folder on sys.path

        self._part = Part
        self.template_path = os.path.abspath(template_path)
        if not os.path.isfile(self.template_path):
            raise UsageError(f"{template_path}: no such template file")
        self.document = None
        self._targets = {}
        self._copy = None
        self._open()

    def _open(self):
        path = self.template_path
        if any(os.path.abspath(d.FileName) == path for d in self.FreeCAD.listDocuments().values() if d.FileName):
            # Opening it again would hand out the document someone has open (in FreeCAD's window,
            # say), and building would change and close it: a copy is built from instead.
            if self._copy is None:
                self._copy = tempfile.mkdtemp(prefix="partfam-template-")
                shutil.copy(path, self._copy)
            path = os.path.join(self._copy, os.path.basename(path))
        try:
            self.document = self.FreeCAD.openDocument(path, True)
        except TypeError:  # a FreeCAD without the hidden flag
            self.document = self.FreeCAD.openDocument(path)
        except Exception as error:  # FreeCAD raises plain exceptions for unreadable files
            raise UsageError(f"{self.template_path}: FreeCAD cannot open it: {error}") from error
        self._targets = {}

    def close(self):
        if self.document is not None:
            self.FreeCAD.closeDocument(self.document.Name)
            self.document = None
        if self._copy is not None:
            shutil.rmtree(self._copy, ignore_errors=True)
            self._copy = None

    def reopen(self):
        """After a failed member: the next one starts from the template as saved."""
        if self.document is not None:
            self.FreeCAD.closeDocument(self.document.Name)
            self.document = None
        self._open()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- values in --------------------------------------------------------------------------
    def _sheets(self):
        return [o for o in self.document.Objects if o.TypeId == "Spreadsheet::Sheet"]

    def _object(self, name):
        found = self.document.getObject(name) if name else None
        if found is None and name:
            labelled = self.document.getObjectsByLabel(name)
            found = labelled[0] if labelled else None
        return found

    def _target(self, feed):
        """Where the feed's values go, with what the template holds there: ("cell", sheet,
        address, content) or ("property", object, name, (value, expression))."""
        target = self._targets.get(feed)
        if target is not None:
            return target
        if feed.object_type.casefold() == USER_PARAMETER.casefold():
            if feed.sub_object:
                sheet = self._object(feed.sub_object)
                sheets = [sheet] if sheet is not None and sheet.TypeId == "Spreadsheet::Sheet" else []
            else:
                sheets = self._sheets()
            for sheet in sheets:
                address = sheet.getCellFromAlias(feed.key)
                if address:
                    target = ("cell", sheet, address, sheet.getContents(address))
                    break
            else:
                where = f"spreadsheet {feed.sub_object!r}" if feed.sub_object else "any spreadsheet"
                raise UsageError(f"the template has no cell with the alias {feed.key!r} in {where} "
                                 f"(parameter {feed.parameter_id}, fed by column {feed.column})")
        else:
            found = self._object(feed.key)
            if found is None or not feed.sub_object or feed.sub_object not in found.PropertiesList:
                raise UsageError(f"the template has no object {feed.key!r} with a property {feed.sub_object!r} "
                                 f"(parameter {feed.parameter_id}, fed by column {feed.column})")
            expression = dict(found.ExpressionEngine).get(feed.sub_object) if hasattr(found, "ExpressionEngine") else None
            target = ("property", found, feed.sub_object, (getattr(found, feed.sub_object), expression))
        self._targets[feed] = target
        return target

    def apply(self, values):
        """Writes the member's values into the document; an empty cell leaves the template's own
        value (the document serves member after member, so that is put back). UsageError when a
        parameter has no place in it."""
        for feed, value in values:
            kind, owner, name, original = self._target(feed)
            empty = value is None or value == ""
            if kind == "cell":
                owner.set(name, original if empty else _cell_content(feed, value))
            elif empty:
                held, expression = original
                if expression:
                    owner.setExpression(name, expression)
                else:
                    owner.setExpression(name, None)
                    setattr(owner, name, held)
            else:
                owner.setExpression(name, None)  # an expression would overwrite the value at once
                setattr(owner, name, self._property_value(feed, value))

    def _property_value(self, feed, value):
        if isinstance(value, (int, float)) and not isinstance(value, bool) and feed.unit:
            unit = feed.freecad_unit or feed.unit
            return self.FreeCAD.Units.Quantity(f"{value!r} {unit}")
        return value

    # --- recompute and shape out -------------------------------------------------------------
    def recompute(self, member):
        """Recomputes the document; BuildError with FreeCAD's messages when an object fails."""
        self.document.recompute()
        failed = [o for o in self.document.Objects if "Invalid" in o.State or "Error" in o.State]
        if failed:
            messages = "; ".join(f"{o.Label}: {_status(o)}" for o in failed)
            raise BuildError(member, f"FreeCAD cannot recompute the template: {messages}")
        return self.shape(member)

    def shape(self, member):
        """The shape of the objects whose shape no other object uses (a compound when several)."""
        roots = []
        for obj in self.document.Objects:
            shape = getattr(obj, "Shape", None)
            if shape is None or shape.isNull():
                continue
            if any(getattr(user, "Shape", None) is not None for user in obj.InList):
                continue
            roots.append(shape)
        if not roots:
            raise BuildError(member, "the template's recompute gave no shape")
        return roots[0] if len(roots) == 1 else self._part.makeCompound(roots)

    def export(self, shape, path, file_format):
        """Writes the shape (or, as fcstd, the document) to a temporary file beside the target and
        renames it over the target, so that the target is whole or untouched."""
        folder = os.path.dirname(os.path.abspath(path))
        # A folder of its own: FreeCAD keeps a backup of a document it saves over, and the
        # exporters write by name.
        scratch = tempfile.mkdtemp(dir=folder, prefix=".partfam-")
        temporary = os.path.join(scratch, os.path.basename(path))
        try:
            if file_format == "step":
                shape.exportStep(temporary)
            elif file_format == "stl":
                shape.exportStl(temporary)
            elif file_format == "brep":
                shape.exportBrep(temporary)
            elif file_format == "fcstd":
                self.document.saveCopy(temporary)
            else:
                raise UsageError(f"unknown format {file_format!r}")
            if not os.path.isfile(temporary) or not os.path.getsize(temporary):
                raise BuildError(None, f"FreeCAD wrote nothing for {os.path.basename(path)}")
            with open(temporary, "rb") as written:
                os.fsync(written.fileno())
            os.chmod(temporary, 0o666 & ~_umask())
            os.replace(temporary, path)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def build(self, values, member, path, file_format):
        """The whole of one member: values in, recompute, export. On failure the document is
        opened afresh for the next member and nothing is written."""
        try:
            try:
                self.apply(values)
                shape = self.recompute(member)
                self.export(shape, path, file_format)
                return shape
            except (BuildError, UsageError, OSError):
                raise
            except Exception as error:  # FreeCAD refusing a value or failing to export
                raise BuildError(member, f"FreeCAD: {_freecad_message(error)}") from error
        except BuildError as error:
            self.reopen()
            if error.member is None:
                error.member = member
            raise


def _cell_content(feed, value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (int, float)):
        unit = feed.freecad_unit if feed.freecad_unit is not None else feed.unit
        return f"={value!r} {unit}" if unit else repr(value)
    if value is None:
        return ""
    return "'" + str(value)  # a text cell, not an expression


def _freecad_message(error):
    # FreeCAD's exceptions carry a dictionary of which the message is one entry.
    details = error.args[0] if error.args else None
    if isinstance(details, dict) and details.get("sErrMsg"):
        return details["sErrMsg"]
    return str(error) or type(error).__name__


def _status(obj):
    status = obj.getStatusString() if hasattr(obj, "getStatusString") else ""
    return status or ", ".join(obj.State)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
