/*
 * Together the two classes carry an object's string properties through memory: the object writes
 * itself into a TextWriter, and its `values` map, handed to a TextReader, answers reads under the
 * same names. Object boundaries are not recorded, so the table is flat.
 */
#pragma once
// A writer that keeps the string values written by property name, and a
// reader that serves such a table back (nothing for names it lacks); values
// of other types pass through both untouched.
#include "ostrel2/properties/proObject.h"

#include <map>
#include <string>
#include <utility>

namespace mvtest {

class TextWriter : public proObjectWriter {
public:
    void WriteObject(proObject* object) override { object->Write(this); }
    bool CheckReference(proObject*) override { return false; }
    void BeginObject(const char*, int) override {}
    // The object is dropped without a WriteObject call, so this overload collects none of its
    // strings.
    void PutPropValue(const char*, proObject*) override {}
    void PutPropValue(const char*, unsigned int) override {}
    void PutPropValue(const char*, float) override {}
    void PutPropValue(const char*, const std::wstring&) override {}
    // Assignment by key means a name written twice, even by different objects, keeps only the last
    // value.
    void PutPropValue(const char* name, const std::string& value) override { values[name] = value; }
    void PutPropValue(const char*, bool) override {}
    void PutPropValue(const char*, int) override {}
    void PutPropTyped(const char*, const char*, const char*) override {}
    void EndObject() override {}
    std::map<std::string, std::string> values;
};

class TextReader : public proObjectReader {
public:
    TextReader() = default;
    // Taken by value, so the reader owns its table and later writes to the source map do not reach
    // it.
    explicit TextReader(std::map<std::string, std::string> stored) : values(std::move(stored)) {}
    proObject* ReadObject(bool&) override { return nullptr; }
    proProperty* ReadDynamicProperty(proObject*) override { return nullptr; }
    int BeginObject(const char*, int&) override { return 0; }
    void GetPropValue(const char*, proObject*&, bool&) override {}
    void GetPropValue(const char*, unsigned int&) override {}
    void GetPropValue(const char*, float&) override {}
    void GetPropValue(const char*, std::wstring&) override {}
    void GetPropValue(const char* name, std::string& value) override
    {
        auto it = values.find(name);
        // A missing name leaves the caller's value as it was, while a stored empty string
        // overwrites it.
        if (it != values.end())
            value = it->second;
    }
    void GetPropValue(const char*, bool&) override {}
    void GetPropValue(const char*, int&) override {}
    std::map<std::string, std::string> values;
};

} // namespace mvtest
