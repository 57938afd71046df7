/*
 * Registers the filename, directory and full path property classes with their Native and Owner
 * forms, and defines how the three base kinds turn text into a value. Directory and full path
 * store the text as given, while the filename kind cuts it down first. The derived forms declare
 * no conversions of their own.
 */
#include "ostrel2/storage/stoPropertyFilename.h"

#include <cstring>

// Only the three Owner forms pass a create function; the other six pass null.
PRO_IMPLEMENT_CLASS(stoPropertyFilename, "proPropertyString", nullptr)
PRO_IMPLEMENT_CLASS(stoPropertyDirectory, "proPropertyString", nullptr)
PRO_IMPLEMENT_CLASS(stoPropertyFullpath, "proPropertyString", nullptr)
PRO_IMPLEMENT_CLASS(stoPropertyFilenameNative, "stoPropertyFilename", nullptr)
PRO_IMPLEMENT_CLASS(stoPropertyDirectoryNative, "stoPropertyDirectory", nullptr)
PRO_IMPLEMENT_CLASS(stoPropertyFullpathNative, "stoPropertyFullpath", nullptr)
PRO_IMPLEMENT_CLASS(stoPropertyFilenameOwner, "stoPropertyFilename", proCreate<stoPropertyFilenameOwner>)
PRO_IMPLEMENT_CLASS(stoPropertyDirectoryOwner, "stoPropertyDirectory", proCreate<stoPropertyDirectoryOwner>)
PRO_IMPLEMENT_CLASS(stoPropertyFullpathOwner, "stoPropertyFullpath", proCreate<stoPropertyFullpathOwner>)

stoPropertyFilename::~stoPropertyFilename() = default;
stoPropertyDirectory::~stoPropertyDirectory() = default;
stoPropertyFullpath::~stoPropertyFullpath() = default;
stoPropertyFilenameNative::~stoPropertyFilenameNative() = default;
stoPropertyDirectoryNative::~stoPropertyDirectoryNative() = default;
stoPropertyFullpathNative::~stoPropertyFullpathNative() = default;
stoPropertyFilenameOwner::~stoPropertyFilenameOwner() = default;
stoPropertyDirectoryOwner::~stoPropertyDirectoryOwner() = default;
stoPropertyFullpathOwner::~stoPropertyFullpathOwner() = default;

std::string stoPropertyFilename::ToString(proObject* owner)
{
    return GetValue(owner);
}

// A "/" anywhere wins over every "\": "a\b/c.txt" gives "c.txt", but "a/b\c.txt" gives "b\c.txt".
// Text ending in the separator gives an empty name, and null is stored as empty.
void stoPropertyFilename::FromString(proObject* owner, const char* text)
{
    text = text ? text : "";
    const char* name = text;
    if (const char* slash = strrchr(text, '/'))
        name = slash + 1;
    else if (const char* backslash = strrchr(text, '\\'))
        name = backslash + 1;
    SetValue(owner, std::string(name));
}

// All three kinds answer the same data type, so only the class tells them apart.
int stoPropertyFilename::GetDataType() const
{
    return DT_string;
}

std::string stoPropertyDirectory::ToString(proObject* owner)
{
    return GetValue(owner);
}

// Null becomes empty text, because a std::string must not be built from a null pointer.
void stoPropertyDirectory::FromString(proObject* owner, const char* text)
{
    SetValue(owner, std::string(text ? text : ""));
}

int stoPropertyDirectory::GetDataType() const
{
    return DT_string;
}

std::string stoPropertyFullpath::ToString(proObject* owner)
{
    return GetValue(owner);
}

void stoPropertyFullpath::FromString(proObject* owner, const char* text)
{
    SetValue(owner, std::string(text ? text : ""));
}

int stoPropertyFullpath::GetDataType() const
{
    return DT_string;
}
