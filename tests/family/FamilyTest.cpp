/*
 * Opens families from XML texts held in memory and checks how they read and write their header
 * properties, constants and localized strings. A getter may draw on several places, such as the
 * first string document, a constant in the parameter map or an attribute of the root, so the texts
 * differ from place to place and show which one answered. Setters are checked through the getters
 * and also in the serialised XML, because one call may write to several documents. The remaining
 * tests cover input that does not parse, ownership of the provider and table cells whose text
 * lives in a string document.
 */
#include <gtest/gtest.h>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;

const char16_t kDisplayNameParam[] = u"05415f3d-3907-474b-a020-eb9d644f4cf3";
const char16_t kDescriptionParam[] = u"13903e3d-64b1-4950-80da-f627842ea37f";
// The family text below has no constant for this parameter, so the tests can watch both a read
// that finds nothing and a write that has to add the entry.
const char16_t kManufacturerParam[] = u"cd6c7a72-a28a-4e50-99a9-2c7f4e13e5ad";

// The display name and the description stand both on the root and as constants, with different
// texts. Only the display name's constant is marked as localized, and the flags are written in
// mixed case on purpose of the comparisons: "TRUE" and "true" must both count.
const char16_t kFamily[] =
    uR"(<Family InternalName="hex" DisplayName="Root name" Description="Root text" Library="lib" EditStatus="A1"
        HealthStatus="3" SrcActive="FALSE" FromSource="" DataTypeCategory="9ce1a3c8-5164-4421-8b65-e51b0a387cfc">
  <Categories>
    <Category InternalName="top" Hidden="false">
      <Category InternalName="middle"><Category InternalName="inner"/></Category>
      <CategoryParameter InternalName="05415f3d-3907-474b-a020-eb9d644f4cf3" ValueLocalized="TRUE"/>
      <CategoryParameter InternalName="13903e3d-64b1-4950-80da-f627842ea37f" ValueLocalized="false"/>
      <CategoryParameter InternalName="it's" ValueLocalized="true"/>
    </Category>
  </Categories>
  <ParameterMap><FamilyParametersMap><ParamsToTemplate>
    <ParamTemplateValue ConstantValue="Constant name">
      <CategoryParameterRef CategoryParameter="05415f3d-3907-474b-a020-eb9d644f4cf3"/>
    </ParamTemplateValue>
    <ParamTemplateValue ConstantValue="Constant text">
      <CategoryParameterRef CategoryParameter="13903e3d-64b1-4950-80da-f627842ea37f"/>
    </ParamTemplateValue>
  </ParamsToTemplate></FamilyParametersMap></ParameterMap>
  <FamilyTable><Columns/><Rows/></FamilyTable>
</Family>)";

// DisplayName has text while Description is present but empty, and the constant for the display
// name has a localized text of its own.
const char16_t kEnglish[] = uR"(<S xml:lang="en-US"><DisplayName>English name</DisplayName><Description/>
  <ConstantValues><ConstantValue CategoryParameter="05415f3d-3907-474b-a020-eb9d644f4cf3">Localized constant</ConstantValue></ConstantValues></S>)";
// DisplayName is empty and there is no Description element at all, so both properties have to come
// from somewhere else.
const char16_t kGerman[] = uR"(<S xml:lang="de-DE"><DisplayName></DisplayName></S>)";

// Starts from an empty string, so a getter that leaves its output alone looks the same as one that
// returns empty text. Tests that care about the difference call the getter directly with a preset
// value.
std::u16string Get(const CEncapFamily& family, void (CEncapFamily::*getter)(std::u16string&) const) {
    std::u16string value;
    (family.*getter)(value);
    return value;
}

TEST(Family, HeaderPropertiesTakeTheirFallbacks) {
    auto family = Open(kFamily, nullptr, {kEnglish, kGerman});
    EXPECT_EQ(family->GetFamStringsCount(), 2);
    // The first string document decides the language, which is why the same two texts are opened
    // in the opposite order further down.
    EXPECT_EQ(Get(*family, &CEncapFamily::GetActualLanguage), u"en-US");
    EXPECT_EQ(Get(*family, &CEncapFamily::GetDisplayName), u"English name");
    EXPECT_EQ(Get(*family, &CEncapFamily::GetDescription), u"") << "an empty element still wins";
    EXPECT_EQ(Get(*family, &CEncapFamily::GetInternalName), u"hex");
    EXPECT_EQ(Get(*family, &CEncapFamily::GetLibInterName), u"lib");
    // Follows the nested categories down from "top" through "middle" and answers with the
    // innermost one.
    EXPECT_EQ(Get(*family, &CEncapFamily::GetCategoryID), u"inner");

    auto german = Open(kFamily, nullptr, {kGerman, kEnglish});
    // The name comes from the constant, neither from the English document in second place nor from
    // "Root name" on the root.
    EXPECT_EQ(Get(*german, &CEncapFamily::GetDisplayName), u"Constant name") << "empty element falls through";
    EXPECT_EQ(Get(*german, &CEncapFamily::GetDescription), u"Constant text");

    auto bare = Open(kFamily);
    EXPECT_EQ(Get(*bare, &CEncapFamily::GetActualLanguage), u"");
    EXPECT_EQ(Get(*bare, &CEncapFamily::GetDisplayName), u"Constant name");
    // The preset text makes it visible whether the getter writes to its output when it finds no
    // constant.
    std::u16string manufacturer = u"untouched";
    bare->GetManufacturer(manufacturer);
    EXPECT_EQ(manufacturer, u"untouched") << "no constant: the output is left as it was";
}

TEST(Family, LocalizedConstantsComeFromTheActualLanguage) {
    auto family = Open(kFamily, nullptr, {kEnglish});
    std::u16string value;
    EXPECT_TRUE(family->IsCatParamLocalized(kDisplayNameParam));
    EXPECT_FALSE(family->IsCatParamLocalized(kDescriptionParam));
    // The family document says "Constant name" for this parameter. The localized text wins because
    // the parameter is flagged as localized and the first string document has an entry for it.
    EXPECT_TRUE(family->GetCatParamConstValue(kDisplayNameParam, value));
    EXPECT_EQ(value, u"Localized constant");

    // Neither document has a constant for this parameter yet, so the write must create it. The
    // apostrophe in the name has to survive every later search.
    family->SetCatParamConstValue(u"it's", u"quoted");
    EXPECT_TRUE(family->GetCatParamConstValue(u"it's", value));
    EXPECT_EQ(value, u"quoted");
    // The two documents treat an empty value differently: the string document drops its entry,
    // while the family document keeps one with empty text. The read below therefore still returns
    // true.
    family->SetCatParamConstValue(u"it's", u"");
    XMLParser strings;
    ASSERT_TRUE(family->GetStringsFamilyXML(0, strings));
    std::u16string xml;
    strings.GetXml(xml);
    EXPECT_EQ(xml.find(u"it's"), std::u16string::npos) << "an empty value removes the localized constant";
    EXPECT_TRUE(family->GetCatParamConstValue(u"it's", value)) << "the family document keeps an empty constant";
    EXPECT_EQ(value, u"");
}

TEST(Family, SettersWriteEveryPlaceTheyOwn) {
    auto family = Open(kFamily, nullptr, {kEnglish, kGerman});
    family->SetDisplayName(u"New name");
    EXPECT_EQ(Get(*family, &CEncapFamily::GetDisplayName), u"New name");
    // The name goes into the document of each language, not just the first, and it replaces the
    // empty German element too.
    for (int i = 0; i < 2; ++i) {
        XMLParser strings;
        ASSERT_TRUE(family->GetStringsFamilyXML(i, strings));
        std::u16string xml;
        strings.GetXml(xml);
        EXPECT_NE(xml.find(u"<DisplayName>New name</DisplayName>"), std::u16string::npos);
    }
    // Written twice, as an attribute of the root and as a constant. The search for the parameter's
    // ID further down proves the second, since the original text does not contain it.
    family->SetManufacturer(u"ACME");
    std::u16string value;
    family->GetManufacturer(value);
    EXPECT_EQ(value, u"ACME");
    std::u16string xml;
    family->GetFamilyXML().GetXml(xml);
    EXPECT_NE(xml.find(u"Manufacturer=\"ACME\""), std::u16string::npos);
    EXPECT_NE(xml.find(kManufacturerParam), std::u16string::npos);

    auto noMap = Open(u"<Family/>");
    noMap->SetManufacturer(u"ACME");
    // The variable still holds "ACME" from the first family. The getter leaves its output alone
    // when there is no constant, so without this line the old text would look like a result.
    value.clear();
    noMap->GetManufacturer(value);
    EXPECT_EQ(value, u"") << "without ParamsToTemplate only the root attribute is written";

    // The general setter refuses the internal name but accepts the revision ID. The internal name
    // has its own setter, used at the end of the test.
    EXPECT_FALSE(family->SetFamilyProperty(InternalNameProp, u"x"));
    EXPECT_TRUE(family->SetFamilyProperty(RevisionIDProp, u"rev"));
    EXPECT_TRUE(family->GetFamilyProperty(RevisionIDProp, value));
    EXPECT_EQ(value, u"rev");
    EXPECT_FALSE(family->GetFamilyProperty(SourceMonikerProp, value));
    EXPECT_FALSE(family->GetFamilyProperty(static_cast<FamilyPropType>(13), value));
    family->SetInternalName(u"renamed");
    EXPECT_EQ(Get(*family, &CEncapFamily::GetInternalName), u"renamed");
}

TEST(Family, StatusWordsAndFlags) {
    auto family = Open(kFamily);
    // The status is hexadecimal text and the bits are added to it: A1 with 0x4 set becomes A5, and
    // the bits already there stay.
    family->UpdateEditStatus(0x4);
    EXPECT_EQ(Get(*family, &CEncapFamily::GetEditStatus), u"A5");
    EXPECT_TRUE(family->IsSickFamilyTable());
    // The document says "FALSE" in capitals, so the word is compared without regard to case.
    EXPECT_FALSE(family->IsSrcActive());
    EXPECT_TRUE(family->IsFeature());
    EXPECT_TRUE(family->IsLinked()) << "an empty FromSource attribute still links";
    // The status 3 from the document counted as sick, and 1 does not.
    family->SetHealthStatus(u"1");
    EXPECT_FALSE(family->IsSickFamilyTable());
    // Setting the thumbnail also marks bit 0x1 in the edit status. A5 already contains that bit,
    // so the text stays the same.
    family->SetThumbnailPath(u"/pics/thumb.png");
    EXPECT_EQ(Get(*family, &CEncapFamily::GetThumbnailPath), u"/pics/thumb.png");
    EXPECT_EQ(Get(*family, &CEncapFamily::GetEditStatus), u"A5") << "0x1 was set already";

    auto bare = Open(u"<Family SrcActive='no'/>");
    // A missing EditStatus counts as zero, so the result is just the new bit.
    bare->UpdateEditStatus(0x4);
    EXPECT_EQ(Get(*bare, &CEncapFamily::GetEditStatus), u"4");
    // The attribute says "no", which is not the word "false", so the source still counts as
    // active.
    EXPECT_TRUE(bare->IsSrcActive());
    EXPECT_FALSE(bare->IsLinked());
    EXPECT_FALSE(bare->IsFeature());
    // With no category in the document the output must keep the text it had.
    std::u16string category = u"kept";
    bare->GetCategoryID(category);
    EXPECT_EQ(category, u"kept");
}

TEST(Family, LanguagesThatDifferOnlyInCaseShareADocument) {
    auto family = Open(kFamily, nullptr,
                       {u"<S xml:lang='en-US'><DisplayName>one</DisplayName></S>",
                        u"<S xml:lang='EN-US'><DisplayName>two</DisplayName></S>", u"<broken"});
    EXPECT_EQ(family->GetFamStringsCount(), 2) << "a text that does not parse is skipped";
    // Both indexes lead to the same document, and the text loaded last has replaced the first:
    // "two" is found at 0 and at 1.
    for (int i = 0; i < 2; ++i) {
        XMLParser strings;
        ASSERT_TRUE(family->GetStringsFamilyXML(i, strings));
        std::u16string xml;
        strings.GetXml(xml);
        EXPECT_NE(xml.find(u"two"), std::u16string::npos);
    }
    XMLParser none;
    // With two entries the valid indexes are 0 and 1, so one value on each side of that range is
    // tried.
    EXPECT_FALSE(family->GetStringsFamilyXML(-1, none));
    EXPECT_FALSE(family->GetStringsFamilyXML(2, none));
}

// The four texts are empty, unclosed, not markup at all, and XML with two roots. The English
// strings passed along are valid, but without a family document they are not kept either, so the
// count is 0.
TEST(Family, TextThatDoesNotParseLeavesNoTable) {
    for (const char16_t* text : {u"", u"<Family>", u"not xml", u"<a/><b/>"}) {
        CEncapFamily family(text, {kEnglish}, u"", new CountingProvider, false);
        EXPECT_EQ(family.GetEncapFamilyTable(), nullptr);
        EXPECT_EQ(family.GetEncapFamilyMapping(), nullptr);
        EXPECT_EQ(family.GetFamStringsCount(), 0);
        std::u16string name = u"x";
        // Unlike the category and the manufacturer, the display name is always written: the preset
        // "x" has to become empty.
        family.GetDisplayName(name);
        EXPECT_EQ(name, u"");
    }
    // A family made from a provider alone has no document, and its getters must cope with that as
    // well.
    CEncapFamily empty(new CountingProvider, true);
    EXPECT_EQ(empty.GetEncapFamilyTable(), nullptr);
    std::u16string file;
    empty.GetTemplateFileName(file);
    EXPECT_FALSE(empty.GetColumnCategory(u"x", file));
}

// The provider learns its family and is destroyed last, after the table that may still call it.
class WatchingProvider : public CountingProvider {
public:
    explicit WatchingProvider(bool* destroyed) : m_destroyed(destroyed) {}
    ~WatchingProvider() override { *m_destroyed = true; }
    CEncapFamily* Family() const { return GetEncapFamily(); }

private:
    // Belongs to the test and is written in the destructor, so the flag has to outlive the family
    // that destroys this provider.
    bool* m_destroyed;
};

// The test never deletes the provider. The inner block ends the family's life, and the flag then
// shows that the family destroyed the provider with it.
TEST(Family, OwnsAndIntroducesItselfToItsProvider) {
    bool destroyed = false;
    auto* provider = new WatchingProvider(&destroyed);
    {
        CEncapFamily family(kFamily, {}, u"", provider, false);
        EXPECT_EQ(provider->Family(), &family);
        EXPECT_EQ(family.GetEvaluatorProvider(), provider);
    }
    EXPECT_TRUE(destroyed);
}

} // namespace

namespace {

// Name is visible text and can be localized, while Code is hidden and cannot. Row r1 has a raw
// cell, and r2 and r3 have none, so a text read from them must come from the string document.
const char16_t kLocalizedFamily[] = uR"(<Family><FamilyTable><Columns>
  <Column ColumnId="Name" ValueType="string" Hidden="false"/>
  <Column ColumnId="Code" ValueType="string" Hidden="true"/>
</Columns><Rows>
  <Row RowId="r1"><Cell ColumnId="Name">raw one</Cell></Row><Row RowId="r2"/><Row RowId="r3"/>
</Rows></FamilyTable></Family>)";
// Gives the column Name a title and a text for row r1 only; the tests add the entries for the
// other rows.
const char16_t kLocalizedStrings[] = uR"(<S xml:lang="de-DE"><Table><ColumnStrings ColumnId="Name">
  <Title>Bezeichnung</Title><Rows><CellString RowId="r1">eins</CellString></Rows>
</ColumnStrings></Table></S>)";

// For row r1 the string document's "eins" wins over "raw one" in the family document. Writes to a
// localized column go to the string document as well, where the test looks for them.
TEST(FamilyStrings, LocalizedCellsComeFromTheStringDocumentOfTheLanguage) {
    auto family = Open(kLocalizedFamily, nullptr, {kLocalizedStrings});
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->IsColumnLocalized(u"Name"));
    EXPECT_FALSE(table->IsColumnLocalized(u"Code")) << "a hidden column is not localized";
    std::u16string value, title;
    EXPECT_EQ(table->GetValue(u"r1", u"Name", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"eins");
    table->GetFamilyColumnByID(u"Name")->GetTitle(title);
    EXPECT_EQ(title, u"Bezeichnung");

    table->SetValue(u"r2", u"Name", u"zwei", false);
    XMLParser strings;
    ASSERT_TRUE(family->GetStringsFamilyXML(0, strings));
    std::u16string xml;
    strings.GetXml(xml);
    EXPECT_NE(xml.find(u"<CellString RowId=\"r2\">zwei</CellString>"), std::u16string::npos);
    table->SetValue(u"r1", u"Name", u"", false);
    strings.GetXml(xml);
    EXPECT_EQ(xml.find(u"eins"), std::u16string::npos) << "an empty value removes the cell string";

    // A host that edits the string document through its own handle is seen at the next read.
    XMLNode root, rows;
    strings.GetNode(root);
    ASSERT_TRUE(root.GetChildNode(u"Table/ColumnStrings/Rows", rows));
    // Row r3 has not been read before in this test, so the answer below cannot be a remembered
    // value and has to come from the new node.
    rows.AddNode(u"CellString", u"drei", u"RowId", u"r3");
    EXPECT_EQ(table->GetValue(u"r3", u"Name", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"drei");
}

} // namespace

namespace {

// The family's own writes keep the string document's index current: what they remove is gone
// from the next read and what they add is there, without a rebuild in between.
TEST(FamilyStrings, OwnLocalizedWritesAreSeenByTheNextRead) {
    auto family = Open(kLocalizedFamily, nullptr, {kLocalizedStrings});
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    ASSERT_NE(table, nullptr);
    std::u16string value;
    table->SetValue(u"r1", u"Name", u"", true);
    // Drops the value the table remembers, so that the next read has to go back to the documents
    // and their index.
    table->ClearCachedValue(u"r1", u"Name");
    EXPECT_EQ(table->GetValue(u"r1", u"Name", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"") << "neither the removed cell string nor the raw cell it replaced";
    table->SetValue(u"r2", u"Name", u"zwei", true);
    // The second write must replace the entry made by the first, so the read finds "ZWEI" and not
    // the older text.
    table->SetValue(u"r2", u"Name", u"ZWEI", true);
    table->ClearCachedValue(u"r2", u"Name");
    EXPECT_EQ(table->GetValue(u"r2", u"Name", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"ZWEI");
    // This removal goes through the row and not through SetValue, and no cached value is cleared
    // here: the next read must still see that the text is gone.
    table->GetFamilyRowByID(u"r2")->DeleteCellsColumnValues(u"Name", true);
    EXPECT_EQ(table->GetValue(u"r2", u"Name", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"");
}

} // namespace
