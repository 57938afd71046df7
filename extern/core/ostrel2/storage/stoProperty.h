#pragma once
// Annotations of reflected classes' properties kept in an INI tree: the
// section "PropertyAnnotations" lists the classes, "Class_<class>" lists a
// class's annotated properties, and "Class_<class>_<property>" holds one
// property's annotations as key and value items. Results are 0 or -1.
class stoConfigFile;
class proClass;

namespace stoProperty
{

// The class of that name and every class derived from it.
int WriteAnnotations(stoConfigFile& tree, const char* className);
int WriteClassAnnotations(stoConfigFile& tree, proClass* cls);
int MergeAnnotations(stoConfigFile& source, stoConfigFile& destination);
// Loads the file into a tree of its own and applies it.
int ReadAnnotations(const char* path);
// Values given here replace the ones the classes were built with, "Min",
// "Max", "Readonly" and "Transient" included.
int ApplyAnnotations(stoConfigFile& tree);

} // namespace stoProperty
