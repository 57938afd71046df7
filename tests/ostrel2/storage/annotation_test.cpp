/*
 * Checks how stoProperty writes the annotations of registered classes into a stoConfigFile tree,
 * applies them back from a tree or a saved file, and merges two trees, and how the filename
 * property kinds store their text. Small annoTest classes are registered by macro, and the cases
 * look up their properties by name in the class registry, which has to be initialized first.
 * Annotations travel from a property to a section named Class_, the class name, an underscore and
 * the property name, with index sections listing classes and properties. As the properties are
 * shared by the whole process, cases that edit them construct an AnnotationsRestored before the
 * first change.
 */
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/storage/stoConfigFile.h"
#include "ostrel2/storage/stoProperty.h"
#include "ostrel2/storage/stoPropertyFilename.h"
#include "storage_test_util.h"

#include <algorithm>
#include <memory>

// Two annotated properties beside three that declare none, so the write tests can tell which
// properties get listed.
class annoTestBase : public proObject {
    PRO_DECLARE_CLASS()
    int count = 0;
    bool locked = false;
    std::string texture;
    std::string folder;
    std::string file;
};

// Adds one annotated property of its own, which shows both that writing the base class brings in
// its subclass and that inherited properties are listed ahead of new ones.
class annoTestDerived : public annoTestBase {
    PRO_DECLARE_CLASS()
    int extra = 0;
};

// Edited by the tests that apply annotations.
class annoTestEdited : public proObject {
    PRO_DECLARE_CLASS()
    int level = 0;
    bool flag = false;
};

// Carries the annotation values the file round trip is tried with.
class annoTestValues : public proObject {
    PRO_DECLARE_CLASS()
    std::string text;
};

// Its one property refers to an object and declares no annotations, so writing this class has
// nothing to store.
class annoTestPlain : public proObject {
    PRO_DECLARE_CLASS()
    proObject* object = nullptr;
};

// An annotation text is a flat run of keys and values split at "|":
// "Min|0|Max|10|Display|Count=%d" gives Min=0, Max=10 and Display=Count=%d. A property declared
// with "NULL" gets none of these pairs.
PRO_IMPLEMENT_CLASS(annoTestBase, "proObject", proCreate<annoTestBase>)
PRO_PROPERTY(annoTestBase, Count, proPropertyIntNative, count, "Min|0|Max|10|Display|Count=%d")
PRO_PROPERTY(annoTestBase, Locked, proPropertyBoolNative, locked, "Readonly|true")
PRO_PROPERTY(annoTestBase, Texture, stoPropertyFilenameNative, texture, "NULL")
PRO_PROPERTY(annoTestBase, Folder, stoPropertyDirectoryNative, folder, "NULL")
PRO_PROPERTY(annoTestBase, File, stoPropertyFullpathNative, file, "NULL")
PRO_IMPLEMENT_CLASS(annoTestDerived, "annoTestBase", proCreate<annoTestDerived>)
PRO_PROPERTY(annoTestDerived, Extra, proPropertyIntNative, extra, "Max|3")
PRO_IMPLEMENT_CLASS(annoTestEdited, "proObject", proCreate<annoTestEdited>)
PRO_PROPERTY(annoTestEdited, Level, proPropertyIntNative, level, "Min|1|Max|4|Display|L=%d")
PRO_PROPERTY(annoTestEdited, Flag, proPropertyBoolNative, flag, "Readonly|true")
PRO_IMPLEMENT_CLASS(annoTestValues, "proObject", proCreate<annoTestValues>)
PRO_PROPERTY(annoTestValues, Text, proPropertyStringNative, text, "Note|plain|After|kept")
PRO_IMPLEMENT_CLASS(annoTestPlain, "proObject", proCreate<annoTestPlain>)
PRO_PROPERTY_OBJECT(annoTestPlain, Object, object, proObject, "NULL")

namespace
{

using Section = stoConfigFile::Section;
using AnnotationFileTest = ScratchTest;

void Initialize()
{
    // Every case may call this in any order, or be run alone, since only the first call does the
    // work.
    if (!proClassRegistry::IsInitialized())
        proClassRegistry::Initialize();
}

// Gives the property object registered for the class, so an annotation changed through the result
// is seen by later lookups. An unknown class or property gives null.
proProperty* ClassProperty(const char* cls, const char* name)
{
    Initialize();
    proClass* c = proClassRegistry::FindClass(cls);
    return c ? c->FindProperty(name) : nullptr;
}

std::string Annotation(proProperty* property, const char* key)
{
    proProperty* annotation = property ? property->FindProperty(key) : nullptr;
    return annotation ? annotation->ToString(property) : "<none>";
}

// key=value of every item, in order.
std::vector<std::string> Items(stoConfigFile& tree, const char* section)
{
    std::vector<std::string> out;
    Section* s = tree.FindSection(section);
    // An absent section gives a marker entry, so it cannot pass for a section that exists and has
    // no items, which gives an empty list.
    if (!s)
        return {"<no section>"};
    for (const stoConfigFile::Item& item : s->items)
        out.push_back(item.key + "=" + item.value);
    return out;
}

using Lines = std::vector<std::string>;

// Classes and their annotations are the process's: a case that changes a
// class's annotations puts back what it found, so later cases see what the
// class declares.
class AnnotationsRestored {
public:
    // Walks the properties of the class and notes the annotations of each as text. It has to run
    // before the case makes its first change, because whatever it finds is what the destructor
    // puts back.
    explicit AnnotationsRestored(const char* className)
    {
        Initialize();
        proClass* cls = proClassRegistry::FindClass(className);
        // An unknown class name leaves nothing saved, and the destructor then does nothing.
        for (int i = 0; cls && i < cls->GetPropertyCount(); ++i) {
            proProperty* property = cls->GetPropertyAt(i);
            if (!property)
                continue;
            Saved saved{property, {}};
            for (int j = 0; j < property->GetPropertyCount(); ++j) {
                proProperty* annotation = property->GetPropertyAt(j);
                // Native annotations are passed over; the others are kept as key and text because
                // AddAnnotation takes them in that form.
                if (annotation && !annotation->IsNative())
                    saved.annotations.emplace_back(annotation->GetName(), annotation->ToString(property));
            }
            m_saved.push_back(std::move(saved));
        }
    }
    // Clears each property before adding the saved pairs again. Adding alone would bring back
    // changed values but leave behind keys the case introduced, such as Help or Unit.
    ~AnnotationsRestored()
    {
        for (Saved& saved : m_saved) {
            saved.property->RemoveAllProperties();
            for (const auto& [key, value] : saved.annotations)
                saved.property->AddAnnotation(key.c_str(), value.c_str());
        }
    }
    // A copy would run the restore a second time when it is destroyed, possibly in the middle of a
    // case.
    AnnotationsRestored(const AnnotationsRestored&) = delete;
    AnnotationsRestored& operator=(const AnnotationsRestored&) = delete;

private:
    struct Saved {
        // Borrowed from the registered class and not owned here, so it has to stay valid until the
        // destructor has used it.
        proProperty* property;
        // Key and text in the order they were found, which is also the order in which they are
        // added back.
        std::vector<std::pair<std::string, std::string>> annotations;
    };
    std::vector<Saved> m_saved;
};

TEST(AnnotationWriteTest, ClassAndSubclassesWrittenOnceEvenTwice)
{
    Initialize();
    stoConfigFile tree;
    ASSERT_EQ(stoProperty::WriteAnnotations(tree, "annoTestBase"), 0);
    // The same call again on a filled tree: it has to succeed and add neither sections' items nor
    // class entries a second time.
    ASSERT_EQ(stoProperty::WriteAnnotations(tree, "annoTestBase"), 0);
    // The subclass is listed ahead of the class that was asked for.
    EXPECT_EQ(Items(tree, "PropertyAnnotations"), (Lines{"Class=annoTestDerived", "Class=annoTestBase"}));
    // Texture, Folder and File have no annotations and are therefore left out of the list.
    EXPECT_EQ(Items(tree, "Class_annoTestBase"), (Lines{"Property=Count", "Property=Locked"}));
    EXPECT_EQ(Items(tree, "Class_annoTestBase_Count"), (Lines{"Min=0", "Max=10", "Display=Count=%d"}));
    EXPECT_EQ(Items(tree, "Class_annoTestBase_Locked"), (Lines{"Readonly=true"}));
    // Inherited properties first.
    EXPECT_EQ(Items(tree, "Class_annoTestDerived"), (Lines{"Property=Count", "Property=Locked", "Property=Extra"}));
    EXPECT_EQ(Items(tree, "Class_annoTestDerived_Extra"), (Lines{"Max=3"}));
    // A class name that is not registered and a null class both give -1.
    EXPECT_EQ(stoProperty::WriteAnnotations(tree, "noSuchClass"), -1);
    EXPECT_EQ(stoProperty::WriteClassAnnotations(tree, nullptr), -1);
}

TEST(AnnotationWriteTest, ObjectTypeAloneLeavesOnlyTheClassList)
{
    Initialize();
    stoConfigFile tree;
    ASSERT_EQ(stoProperty::WriteClassAnnotations(tree, proClassRegistry::FindClass("annoTestPlain")), 0);
    // One is the unnamed section a new tree starts with, the other is PropertyAnnotations. No
    // Class_annoTestPlain section is made.
    ASSERT_EQ(tree.GetSections().size(), 2u);
    EXPECT_EQ(Items(tree, "PropertyAnnotations"), Lines{});
}

TEST(AnnotationWriteTest, ValuesHoldingTheSeparatorAreNotStored)
{
    const AnnotationsRestored restored("annoTestBase");
    proProperty* count = ClassProperty("annoTestBase", "Count");
    // The value can be attached in memory; it is the write that refuses it, because "|" separates
    // keys and values in an annotation text.
    count->AddAnnotation("Note", "a|b");
    StorageReports reports;
    stoConfigFile tree;
    ASSERT_EQ(stoProperty::WriteClassAnnotations(tree, proClassRegistry::FindClass("annoTestBase")), 0);
    // Only Note is dropped. The annotations beside it are still written and the call still returns
    // 0, so the warning is the one sign of the loss.
    EXPECT_EQ(Items(tree, "Class_annoTestBase_Count"), (Lines{"Min=0", "Max=10", "Display=Count=%d"}));
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].level, corLevelWarning);
    EXPECT_EQ(reports.reports[0].message, "Annotation Note of annoTestBase.Count holds \"|\" and is not stored");
}

// A file written by the tools and loaded back replaces what the classes were
// built with, the typed limits and flags included.
TEST_F(AnnotationFileTest, ReadAnnotationsReplacesBuiltInValues)
{
    const AnnotationsRestored restored("annoTestEdited");
    Initialize();
    proProperty* level = ClassProperty("annoTestEdited", "Level");
    // Max is not edited in the tree below, so its present value is taken here and has to come back
    // unchanged.
    const std::string max = Annotation(level, "Max");
    stoConfigFile tree;
    tree.SetPath(Path("annotations.ini").c_str());
    ASSERT_EQ(stoProperty::WriteAnnotations(tree, "annoTestEdited"), 0);
    Section* levelSection = tree.FindSection("Class_annoTestEdited_Level");
    // The edits cover each way a file can differ: Min and Display get new values, Help is a key
    // the class does not declare, and Readonly of Flag is turned off.
    stoConfigFile::SetValue(levelSection, "Min", "5");
    stoConfigFile::SetValue(levelSection, "Display", "N=%d");
    stoConfigFile::SetValue(levelSection, "Help", "how many");
    stoConfigFile::SetValue(tree.FindSection("Class_annoTestEdited_Flag"), "Readonly", "false");
    // ReadAnnotations takes a path and not a tree, so the edits count only once they are on disk.
    ASSERT_EQ(tree.Save(), 0);

    StorageReports reports;
    ASSERT_EQ(stoProperty::ReadAnnotations(Path("annotations.ini").c_str()), 0);
    EXPECT_EQ(Annotation(level, "Min"), "5");
    EXPECT_EQ(Annotation(level, "Max"), max);
    EXPECT_EQ(Annotation(level, "Display"), "N=%d");
    EXPECT_EQ(Annotation(level, "Help"), "how many");
    EXPECT_FALSE(ClassProperty("annoTestEdited", "Flag")->IsReadonly());
    // Only the string annotation replaced by the file is reported (as a
    // duplicate, WARNING); the typed limits and flags change silently.
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].level, corLevelWarning);
    // Help makes no report, as the property had no such annotation to replace.
    EXPECT_EQ(reports.reports[0].message, "Duplicate annotation Display for Property_annoTestEdited_LevelRef");

    // A file that cannot be opened gives -1.
    EXPECT_EQ(stoProperty::ReadAnnotations(Path("absent.ini").c_str()), -1);
}

// Values that hold comment markers, white space at their ends or quotes
// read back as written; an empty value is reported and skipped, and never
// moves the annotations after it.
TEST_F(AnnotationFileTest, ValuesSurviveTheFileRoundTrip)
{
    const AnnotationsRestored restored("annoTestValues");
    Initialize();
    proProperty* text = ClassProperty("annoTestValues", "Text");
    ASSERT_NE(text, nullptr);
    struct Case {
        const char* value;
        const char* line;   // as the file holds it
    };
    // Values that would be misread bare are expected in quotes: a;b would lose ";b" as a comment,
    // and " x " its spaces. "q" gets a second pair because loading strips one pair, while a=b
    // needs none since only the first "=" splits a line. The value holding both kinds of quotes is
    // wrapped in single ones.
    const Case cases[] = {
        {"a;b", "Note=\"a;b\""},   {"#x", "Note=\"#x\""},  {" x ", "Note=\" x \""},
        {"\"q\"", "Note=\"\"q\"\""}, {"a=b", "Note=a=b"},     {"'it\"s;'", "Note=''it\"s;''"},
        {"", "Note="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Both are set afresh in each round, since the round before left its own value in Note.
        text->AddAnnotation("Note", c.value);
        text->AddAnnotation("After", "kept");
        stoConfigFile tree;
        tree.SetPath(Path("values.ini").c_str());
        StorageReports writing;
        ASSERT_EQ(stoProperty::WriteClassAnnotations(tree, proClassRegistry::FindClass("annoTestValues")), 0);
        ASSERT_EQ(tree.Save(), 0);
        const std::string file = ReadText("values.ini");
        // The line ends on both sides make this match a whole line; otherwise "Note=" of the empty
        // value would also be found at the start of a longer line.
        EXPECT_NE(file.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << file;

        // Both values are overwritten in memory, so a correct result can only have come from the
        // file. For the empty value, Note still being "before" proves that its item was skipped.
        text->AddAnnotation("Note", "before");
        text->AddAnnotation("After", "before");
        StorageReports reading;
        ASSERT_EQ(stoProperty::ReadAnnotations(Path("values.ini").c_str()), 0);
        EXPECT_EQ(Annotation(text, "After"), "kept");
        if (*c.value) {
            EXPECT_EQ(Annotation(text, "Note"), c.value);
        } else {
            EXPECT_EQ(Annotation(text, "Note"), "before");
            // Looked for anywhere among the reports, because replacing After is reported as a
            // duplicate too.
            EXPECT_NE(std::find(reading.Messages().begin(), reading.Messages().end(),
                                "Annotation \"Note\" of annoTestValues.Text has no value and is skipped"),
                      reading.Messages().end());
        }
    }
}

TEST(AnnotationApplyTest, UnknownNamesAreReportedAndTheRestApplied)
{
    const AnnotationsRestored restored("annoTestEdited");
    Initialize();
    proProperty* flag = ClassProperty("annoTestEdited", "Flag");
    // Taken from the property and not assumed to be true, as an earlier case may have changed the
    // flag.
    const bool readonly = flag->IsReadonly();
    stoConfigFile tree;
    Section* index = tree.AddSection("PropertyAnnotations");
    // The unknown class comes first, so the known one is applied only if the loop goes on after a
    // failed lookup.
    for (const char* cls : {"missingClass", "annoTestEdited", "annoTestEdited"})
        stoConfigFile::AddItem(index, "Class", cls, true);
    Section* cls = tree.AddSection("Class_annoTestEdited");
    for (const char* p : {"Nope", "Level", "Flag"})
        stoConfigFile::AddItem(cls, "Property", p, true);
    Section* level = tree.AddSection("Class_annoTestEdited_Level");
    stoConfigFile::AddItem(level, "Unit", "steps", true);
    // Placed between two good items, so Max is set only if the rest of the section is still read
    // after the rejected value.
    stoConfigFile::AddItem(level, "Bad", "x|y", true);
    stoConfigFile::AddItem(level, "Max", "7", true);
    // Flag has no section of its own: it gets the empty text.

    StorageReports reports;
    // Unknown names and a rejected value are warnings and do not change the result from 0.
    ASSERT_EQ(stoProperty::ApplyAnnotations(tree), 0);
    EXPECT_EQ(reports.Messages(), (Lines{"Annotated class missingClass not found",
                                         "Annotation property Nope of class annoTestEdited not found.",
                                         "Annotation Bad of annoTestEdited.Level holds \"|\" and is skipped"}));
    // The line carried by each report is part of what is compared, so a change to the one
    // stoProperty passes has to be matched here.
    EXPECT_EQ(reports.reports[0].line, 152);
    EXPECT_EQ(reports.reports[1].line, 146);
    for (const StorageReport& r : reports.reports) {
        EXPECT_EQ(r.level, corLevelWarning);
        EXPECT_EQ(r.file, "storage/stoProperty");
    }
    proProperty* levelProperty = ClassProperty("annoTestEdited", "Level");
    // Applied once although the class is listed twice: no duplicate report.
    EXPECT_EQ(Annotation(levelProperty, "Unit"), "steps");
    EXPECT_EQ(Annotation(levelProperty, "Max"), "7");
    EXPECT_EQ(Annotation(levelProperty, "Bad"), "<none>");
    // An annotation section without items leaves the property as it was.
    EXPECT_EQ(flag->IsReadonly(), readonly);
    // Applying adds the section that Flag lacked, so the tree passed in is changed by the call.
    EXPECT_TRUE(tree.HasSection("Class_annoTestEdited_Flag"));
}

TEST(AnnotationMergeTest, MergesClassesPropertiesAndValues)
{
    stoConfigFile source;
    Section* index = source.AddSection("PropertyAnnotations");
    stoConfigFile::AddItem(index, "Class", "A", true);
    // The class is listed twice in the source, and the merge must still leave one entry in the
    // destination.
    stoConfigFile::AddItem(index, "Class", "A", true);
    Section* a = source.AddSection("Class_A");
    stoConfigFile::AddItem(a, "Property", "P", true);
    stoConfigFile::AddItem(a, "Property", "Q", true);   // without a section of its own
    Section* p = source.AddSection("Class_A_P");
    stoConfigFile::AddItem(p, "Min", "1", true);
    stoConfigFile::AddItem(p, "Help", "new", true);

    stoConfigFile destination;
    Section* dIndex = destination.AddSection("PropertyAnnotations");
    // Differs from the source only in case. The two names count as the same class, and the
    // destination keeps its own spelling.
    stoConfigFile::AddItem(dIndex, "Class", "a", true);
    stoConfigFile::AddItem(destination.AddSection("Class_A"), "Property", "P", true);
    Section* dp = destination.AddSection("Class_A_P");
    stoConfigFile::AddItem(dp, "Help", "old", true);
    stoConfigFile::AddItem(dp, "Max", "9", true);

    ASSERT_EQ(stoProperty::MergeAnnotations(source, destination), 0);
    EXPECT_EQ(Items(destination, "PropertyAnnotations"), Lines{"Class=a"});
    EXPECT_EQ(Items(destination, "Class_A"), (Lines{"Property=P", "Property=Q"}));
    // Help is in both, so it takes the source's value "new" and keeps its place; Max exists only
    // here and stays; Min is new and goes to the end.
    EXPECT_EQ(Items(destination, "Class_A_P"), (Lines{"Help=new", "Max=9", "Min=1"}));
    // Q is listed without a section in the source, so an empty one is made in the destination and,
    // as the next check shows, in the source as well.
    EXPECT_EQ(Items(destination, "Class_A_Q"), Lines{});
    EXPECT_TRUE(source.HasSection("Class_A_Q"));
}

TEST(FilenamePropertyTest, FromStringKeepsWhatEachKindStores)
{
    struct Case {
        const char* text;
        const char* filename;
    };
    // The part after the last "/" is kept, so "ends/" leaves an empty filename.
    const Case cases[] = {
        {"textures/globe.dds", "globe.dds"},
        {"a\\b\\c.tga", "c.tga"},
        {"dir/sub\\c.tga", "sub\\c.tga"},   // "\" counts only without "/"
        {"plain.tga", "plain.tga"},
        {"ends/", ""},
    };
    Initialize();
    annoTestBase object;
    for (const Case& c : cases) {
        // The native kinds write into the member named in the class declaration. Texture keeps
        // only the filename, while Folder keeps the whole text.
        ClassProperty("annoTestBase", "Texture")->FromString(&object, c.text);
        EXPECT_EQ(object.texture, c.filename) << c.text;
        ClassProperty("annoTestBase", "Folder")->FromString(&object, c.text);
        EXPECT_EQ(object.folder, c.text);
        ClassProperty("annoTestBase", "File")->FromString(&object, c.text);
        // Compared through ToString and not through the member, so the case does not fix what the
        // member itself holds.
        EXPECT_EQ(ClassProperty("annoTestBase", "File")->ToString(&object), c.text);

        // The owner kind is made by class name and given a property name by hand. The holder is a
        // bare proObject with no member for the value, yet ToString has to give the filename back.
        std::unique_ptr<proObject> made(proClassRegistry::CreateInstance("stoPropertyFilenameOwner"));
        auto* owner = dynamic_cast<proProperty*>(made.get());
        ASSERT_NE(owner, nullptr);
        owner->SetName("Globe");
        proObject holder;
        owner->FromString(&holder, c.text);
        EXPECT_EQ(owner->ToString(&holder), c.filename) << c.text;
    }
}

TEST(FilenamePropertyTest, ClassesAreRegisteredAsStrings)
{
    Initialize();
    struct Case {
        const char* name;
        const char* parent;
        // Whether CreateInstance can make one by name. Only the owner kinds can be made this way;
        // for the rest it has to give null.
        bool factory;
    };
    const Case cases[] = {
        {"stoPropertyFilename", "proPropertyString", false},
        {"stoPropertyDirectory", "proPropertyString", false},
        {"stoPropertyFullpath", "proPropertyString", false},
        {"stoPropertyFilenameNative", "stoPropertyFilename", false},
        {"stoPropertyDirectoryNative", "stoPropertyDirectory", false},
        {"stoPropertyFullpathNative", "stoPropertyFullpath", false},
        {"stoPropertyFilenameOwner", "stoPropertyFilename", true},
        {"stoPropertyDirectoryOwner", "stoPropertyDirectory", true},
        {"stoPropertyFullpathOwner", "stoPropertyFullpath", true},
    };
    for (const Case& c : cases) {
        proClass* cls = proClassRegistry::FindClass(c.name);
        ASSERT_NE(cls, nullptr) << c.name;
        ASSERT_NE(cls->GetParent(), nullptr) << c.name;
        EXPECT_EQ(cls->GetParent()->GetName(), c.parent);
        std::unique_ptr<proObject> made(proClassRegistry::CreateInstance(c.name));
        EXPECT_EQ(made != nullptr, c.factory) << c.name;
        if (made) {
            EXPECT_EQ(dynamic_cast<proProperty*>(made.get())->GetDataType(), DT_string) << c.name;
            // The object has to report the very class entry it was made from, not that of its
            // parent.
            EXPECT_EQ(made->GetClass(), cls) << c.name;
        }
    }
    for (const char* name : {"Texture", "Folder", "File"})
        EXPECT_EQ(ClassProperty("annoTestBase", name)->GetDataType(), DT_string) << name;
}

} // namespace
