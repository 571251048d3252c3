import unittest

import partfam
from support import CATALOG, HEXSCREW

SCREW = "017f5490-70eb-490b-bc60-2f1418b5b4c7"
HEX_HEAD = "a3d8c1f5-6e27-4b90-8c4a-2f7e1b9d0c36"
DRAFTS = "d9f3b6e1-4a28-4c7d-9e0b-5a8c2f1d6b37"


class Catalog(unittest.TestCase):
    def setUp(self):
        self.toc = partfam.Toc.open(CATALOG)

    def test_families_and_categories(self):
        names = {f.display_name for f in self.toc.families}
        self.assertIn("Hexagon head screw ISO 4017", names)
        self.assertEqual(len(names), 4)
        screw = self.toc.family(SCREW)
        self.assertEqual((screw.standard_org, screw.source_library), ("ISO", None))
        self.assertEqual([c.display_name for c in self.toc.top_categories], ["Fasteners", "Drafts"])
        self.assertEqual(len(self.toc.categories), self.toc.category_count)
        drafts = self.toc.category(DRAFTS)
        self.assertTrue(drafts.hidden)
        self.assertEqual(drafts.families[-1], SCREW)
        self.assertIsNone(drafts.parent)

    def test_paths_and_family_categories(self):
        path = [c.display_name for c in self.toc.category_path(HEX_HEAD)]
        self.assertEqual(path, ["Hexagon head", "Bolts and screws", "Fasteners"])
        self.assertEqual(self.toc.category(HEX_HEAD).parent.display_name, "Bolts and screws")
        self.assertEqual(self.toc.family_categories()[SCREW], DRAFTS)  # the name that sorts last
        self.assertEqual(self.toc.family_categories(exclude_hidden=True)[SCREW], HEX_HEAD)

    def test_unknown_names_and_documents(self):
        for lookup in [self.toc.family, self.toc.category, self.toc.category_path]:
            with self.subTest(lookup=lookup.__name__), self.assertRaises(partfam.NotFoundError):
                lookup("nope")
        with self.assertRaises(partfam.FormatError):
            partfam.Toc.open(HEXSCREW)
        with self.assertRaises(partfam.FormatError):
            partfam.Toc.from_xml("<TableOfContents>")
        with self.assertRaises(partfam.FileError):
            partfam.Toc.open(CATALOG + ".missing")


if __name__ == "__main__":
    unittest.main()
