#pragma once
// Asset objects, their type interfaces and the load contexts that tell the
// loaded forms of one asset apart.
#include "lumarc/assets/assId.h"

#include <cstdint>
#include <string>

class stoFile;
class stoChunkReader;

class assContextBase {
public:
    virtual ~assContextBase() = default;
    virtual uint32_t GetType() const { return assFourCC('A', 's', 'C', 'B'); }
    virtual assContextBase* Clone() const = 0;
    // Called only for another context of the same type.
    virtual bool Equals(const assContextBase& other) const = 0;
};

// Both null, or both set with equal tags and Equals.
bool assContextsMatch(const assContextBase* a, const assContextBase* b);

class assStringContext : public assContextBase {
public:
    explicit assStringContext(std::string text) : m_text(std::move(text)) {}
    uint32_t GetType() const override { return assFourCC('A', 'S', 't', 'C'); }
    assContextBase* Clone() const override { return new assStringContext(m_text); }
    bool Equals(const assContextBase& other) const override
    {
        return m_text == static_cast<const assStringContext&>(other).m_text;
    }
    const std::string& GetText() const { return m_text; }

private:
    std::string m_text;
};

class assPreloadContext : public assContextBase {
public:
    uint32_t GetType() const override { return assFourCC('a', 'P', 'R', 'E'); }
    assContextBase* Clone() const override;
    bool Equals(const assContextBase&) const override { return true; }
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);
};

class assGenericContext : public assContextBase {
public:
    explicit assGenericContext(bool value = false) : m_value(value) {}
    uint32_t GetType() const override { return assFourCC('C', 'G', 'E', 'N'); }
    assContextBase* Clone() const override { return new assGenericContext(m_value); }
    bool Equals(const assContextBase& other) const override
    {
        return m_value == static_cast<const assGenericContext&>(other).m_value;
    }

private:
    bool m_value;
};

// The one preload context the preloader loads with.
assPreloadContext& assGetPreloadContext();
bool assIsPreloadContext(const assContextBase* context);

class assBase {
public:
    explicit assBase(bool loaderThread = false) : m_loaderThread(loaderThread) {}
    virtual ~assBase() = default;
    // 0, or a negative code.
    virtual int Read(stoFile* stream, const assId& loadId, assContextBase* context) = 0;
    // 0..32767 loaded, negative failed.
    virtual int Finish(assContextBase* context) { return 0; }
    bool ReadsOnLoaderThread() const { return m_loaderThread; }

protected:
    bool m_loaderThread;
};

// Masters stored as chunk files.
class assSerializedBase : public assBase {
public:
    using assBase::assBase;
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    virtual int Unserialize(stoChunkReader& reader) = 0;
};

// The whole stream as bytes.
class assBaseGeneric : public assBase {
public:
    assBaseGeneric() : assBase(false) {}
    ~assBaseGeneric() override;
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    const uint8_t* GetData() const { return m_data; }
    int GetLength() const { return m_length; }

private:
    uint8_t* m_data = nullptr;
    int m_length = 0;
};

class assHandleMetaInterface {
public:
    virtual ~assHandleMetaInterface() = default;
    virtual assBase* CreateInstance() = 0;
    virtual assHandleMetaInterface* GetInterface() { return this; }
    virtual const char* GetTypeName() = 0;
};

// The type name an asset class shows; specialise per asset class.
template <class T>
struct assAssetTypeName {
    static const char* Get() { return "UNKNOWN"; }
};

// One per handle type: asset class and load-context class.
template <class T, class Context = assContextBase>
class assHandleMetaInterfaceT : public assHandleMetaInterface {
public:
    assBase* CreateInstance() override { return new T(); }
    const char* GetTypeName() override { return assAssetTypeName<T>::Get(); }
    static assHandleMetaInterfaceT& Instance()
    {
        static assHandleMetaInterfaceT instance;
        return instance;
    }
};
