/*
 * Copies property annotations between reflected classes and an INI tree in both directions, and
 * merges one such tree into another. Writing goes from class to property to the property's own
 * properties, which are the annotations; applying follows the names back down from the index
 * section through class and property sections. Both directions build section names with the same
 * two helpers, so what one writes the other finds. Nothing is rolled back: a result of -1 can
 * leave the target tree partly filled.
 */
#include "ostrel2/storage/stoProperty.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/storage/stoConfigFile.h"

#include <strings.h>

#include <string>
#include <vector>

namespace
{
const char kSource[] = "storage/stoProperty";
const char kIndexSection[] = "PropertyAnnotations";

using Section = stoConfigFile::Section;

// The match is case-sensitive, unlike the one in IsReplacedInPlace, and it is asked only when
// writing.
bool IsNeverStored(const std::string& name)
{
    return name == "IsNative" || name == "Name" || name == "ObjectType";
}

// Annotations of these keys are typed properties that AddAnnotation will
// not add a second time; applying a file sets the existing one instead.
bool IsReplacedInPlace(const std::string& key)
{
    // Keys from a file may be spelled in any case, so "min" counts as "Min".
    for (const char* name : {"Min", "Max", "Readonly", "Transient"}) {
        if (strcasecmp(key.c_str(), name) == 0)
            return true;
    }
    return false;
}

// "|" separates keys and values in the annotation text, so it cannot be
// part of either.
bool HoldsSeparator(const std::string& text)
{
    return text.find('|') != std::string::npos;
}

// Keeps the first of equal values and their order: A, B, A gives A, B. A class listed twice in the
// index is thus handled once; otherwise ApplyAnnotations would pass its annotations to
// AddAnnotation twice.
std::vector<std::string> UniqueValues(Section* section, const char* key)
{
    std::vector<std::string> values;
    stoConfigFile::GetValues(section, key, values);
    std::vector<std::string> unique;
    for (const std::string& v : values) {
        bool seen = false;
        for (const std::string& u : unique)
            seen = seen || u == v;
        if (!seen)
            unique.push_back(v);
    }
    return unique;
}

std::string ClassSectionName(const std::string& cls)
{
    return "Class_" + cls;
}

// Class "Foo" with property "Bar" gives "Class_Foo_Bar". Writing, merging and applying all depend
// on this form, so changing it makes existing files unreadable.
std::string PropertySectionName(const std::string& cls, const std::string& property)
{
    return "Class_" + cls + "_" + property;
}
} // namespace

int stoProperty::WriteAnnotations(stoConfigFile& tree, const char* className)
{
    proClass* cls = proClassRegistry::FindClass(className);
    if (!cls)
        return -1;
    std::vector<proClass*> classes;
    proClassRegistry::GetSubclasses(classes, cls, true);
    // The named class goes last, after its subclasses. The first class that fails ends the loop,
    // and the classes before it stay in the tree.
    classes.push_back(cls);
    for (proClass* c : classes) {
        if (WriteClassAnnotations(tree, c) != 0)
            return -1;
    }
    return 0;
}

// Creates sections only on demand: a class is listed, and its section made, when its first
// storable annotation turns up, and likewise for each property. Classes and properties without any
// therefore leave no trace in the tree, though the index section itself is added in every case.
int stoProperty::WriteClassAnnotations(stoConfigFile& tree, proClass* cls)
{
    if (!cls)
        return -1;
    Section* index = tree.GetOrAddSection(kIndexSection);
    if (!index)
        return -1;
    const std::string& className = cls->GetName();
    // Null until the first storable annotation of the class is met; propertySection does the same
    // for each property.
    Section* classSection = nullptr;
    const int count = cls->GetPropertyCount();
    for (int i = 0; i < count; ++i) {
        proProperty* property = cls->GetPropertyAt(i);
        if (!property)
            continue;
        const std::string& propertyName = property->GetName();
        Section* propertySection = nullptr;
        const int annotations = property->GetPropertyCount();
        for (int j = 0; j < annotations; ++j) {
            proProperty* annotation = property->GetPropertyAt(j);
            if (!annotation || IsNeverStored(annotation->GetName()))
                continue;
            const std::string& key = annotation->GetName();
            // An annotation is itself a property whose owner object is the annotated property, so
            // that is what ToString receives.
            const std::string value = annotation->ToString(property);
            // Checked before any section is made, so a property whose only annotation is refused
            // does not get listed.
            if (HoldsSeparator(key) || HoldsSeparator(value)) {
                COR_REPORT(kSource, corLevelWarning, "Annotation %s of %s.%s holds \"|\" and is not stored",
                           key.c_str(), className.c_str(), propertyName.c_str());
                continue;
            }
            if (!classSection) {
                stoConfigFile::AddItem(index, "Class", className.c_str(), false);
                classSection = tree.GetOrAddSection(ClassSectionName(className).c_str());
                if (!classSection)
                    return -1;
            }
            if (!propertySection) {
                stoConfigFile::AddItem(classSection, "Property", propertyName.c_str(), false);
                propertySection = tree.GetOrAddSection(PropertySectionName(className, propertyName).c_str());
                if (!propertySection)
                    return -1;
            }
            stoConfigFile::SetValue(propertySection, key.c_str(), value.c_str());
        }
    }
    return 0;
}

// Follows the source's index and copies each listed property's items into the section of the same
// name in the destination. Destination keys that the source does not name are left alone. A
// failure stops the merge with the earlier classes already copied.
int stoProperty::MergeAnnotations(stoConfigFile& source, stoConfigFile& destination)
{
    Section* index = destination.GetOrAddSection(kIndexSection);
    if (!index)
        return -1;
    for (const std::string& cls : UniqueValues(source.FindSection(kIndexSection), "Class")) {
        stoConfigFile::AddItem(index, "Class", cls.c_str(), false);
        const std::string classSectionName = ClassSectionName(cls);
        Section* classSection = destination.GetOrAddSection(classSectionName.c_str());
        if (!classSection)
            return -1;
        std::vector<std::string> properties;
        stoConfigFile::GetValues(source.FindSection(classSectionName.c_str()), "Property", properties);
        for (const std::string& property : properties) {
            stoConfigFile::AddItem(classSection, "Property", property.c_str(), false);
            const std::string name = PropertySectionName(cls, property);
            Section* target = destination.GetOrAddSection(name.c_str());
            if (!target)
                return -1;
            // A property that is listed but has no section gets an empty one added to the source
            // here, so the source tree can change too.
            Section* from = source.GetOrAddSection(name.c_str());
            // The loop runs over a copy, so calls to SetValue cannot disturb it even when source
            // and destination are the same tree.
            const std::vector<stoConfigFile::Item> items = from->items;
            for (const stoConfigFile::Item& item : items)
                stoConfigFile::SetValue(target, item.key.c_str(), item.value.c_str());
        }
    }
    return 0;
}

int stoProperty::ReadAnnotations(const char* path)
{
    stoConfigFile tree;
    if (tree.Load(path) < 0)
        return -1;
    return ApplyAnnotations(tree);
}

// Names that match no class or property, and items that cannot be used, are reported and skipped
// rather than ending the run, so one outdated entry does not block the rest. The result is
// therefore 0 even when nothing was applied.
int stoProperty::ApplyAnnotations(stoConfigFile& tree)
{
    for (const std::string& className : UniqueValues(tree.FindSection(kIndexSection), "Class")) {
        proClass* cls = proClassRegistry::FindClass(className.c_str());
        if (!cls) {
            COR_REPORT_AT(kSource, 152, corLevelWarning, "Annotated class %s not found", className.c_str());
            continue;
        }
        std::vector<std::string> properties;
        stoConfigFile::GetValues(tree.FindSection(ClassSectionName(className).c_str()), "Property", properties);
        for (const std::string& propertyName : properties) {
            proProperty* property = cls->FindProperty(propertyName.c_str());
            if (!property) {
                COR_REPORT_AT(kSource, 146, corLevelWarning, "Annotation property %s of class %s not found.",
                              propertyName.c_str(), className.c_str());
                continue;
            }
            Section* section = tree.GetOrAddSection(PropertySectionName(className, propertyName).c_str());
            const std::vector<stoConfigFile::Item> items = section->items;
            for (const stoConfigFile::Item& item : items) {
                if (item.key.empty() && item.value.empty())
                    continue; // a blank or comment line
                // Exactly one of the two is empty here, since the case of both was passed over
                // above. The message names the half that is present: key "Min" without a value is
                // reported as "Min" having no value.
                if (item.key.empty() || item.value.empty()) {
                    COR_REPORT(kSource, corLevelWarning, "Annotation \"%s\" of %s.%s has no %s and is skipped",
                               item.key.empty() ? item.value.c_str() : item.key.c_str(), className.c_str(),
                               propertyName.c_str(), item.key.empty() ? "name" : "value");
                    continue;
                }
                // WriteAnnotations never stores such text, but a file edited by hand can hold it.
                if (HoldsSeparator(item.key) || HoldsSeparator(item.value)) {
                    COR_REPORT(kSource, corLevelWarning, "Annotation %s of %s.%s holds \"|\" and is skipped",
                               item.key.c_str(), className.c_str(), propertyName.c_str());
                    continue;
                }
                // With "Min" set to 5 in the file and a Min already on the property, the existing
                // one is set to 5 through FromString. When the property has none yet, control
                // falls through to AddAnnotation.
                if (IsReplacedInPlace(item.key)) {
                    if (proProperty* existing = property->FindProperty(item.key.c_str())) {
                        existing->FromString(property, item.value.c_str());
                        continue;
                    }
                }
                property->AddAnnotation(item.key.c_str(), item.value.c_str());
            }
        }
    }
    return 0;
}
