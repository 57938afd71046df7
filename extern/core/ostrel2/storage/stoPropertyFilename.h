#pragma once
// String properties whose class tells an editor what the text is: a file
// name without directory, a directory, or a full path. Each has a Native
// form (a member of the owner, through a generated subclass) and an Owner
// form (a value record in the owner's value list).
#include "ostrel2/properties/proPropertyScalar.h"

class stoPropertyFilename : public proPropertyString {
    PRO_DECLARE_CLASS()
    ~stoPropertyFilename() override;
    std::string ToString(proObject* owner) override;
    // Keeps only the last path component: after the last "/" when the text
    // holds one, else after the last "\".
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override;
};

class stoPropertyDirectory : public proPropertyString {
    PRO_DECLARE_CLASS()
    ~stoPropertyDirectory() override;
    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override;
};

class stoPropertyFullpath : public proPropertyString {
    PRO_DECLARE_CLASS()
    ~stoPropertyFullpath() override;
    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override;
};

class stoPropertyFilenameNative : public stoPropertyFilename {
    PRO_DECLARE_CLASS()
    ~stoPropertyFilenameNative() override;
};

class stoPropertyDirectoryNative : public stoPropertyDirectory {
    PRO_DECLARE_CLASS()
    ~stoPropertyDirectoryNative() override;
};

class stoPropertyFullpathNative : public stoPropertyFullpath {
    PRO_DECLARE_CLASS()
    ~stoPropertyFullpathNative() override;
};

class stoPropertyFilenameOwner : public proPropertyOwner<std::string, const std::string&, stoPropertyFilename> {
    PRO_DECLARE_CLASS()
    ~stoPropertyFilenameOwner() override;
};

class stoPropertyDirectoryOwner : public proPropertyOwner<std::string, const std::string&, stoPropertyDirectory> {
    PRO_DECLARE_CLASS()
    ~stoPropertyDirectoryOwner() override;
};

class stoPropertyFullpathOwner : public proPropertyOwner<std::string, const std::string&, stoPropertyFullpath> {
    PRO_DECLARE_CLASS()
    ~stoPropertyFullpathOwner() override;
};
