#pragma once
// Single-instance bases: the base stores the object's address in T's
// instance pointer before T's own constructor runs and clears it when the
// base part is destroyed (also when T's construction fails part-way). A newer
// instance replaces the pointer; the bases never create or delete anything.

template <class T>
class utlSingleton {
public:
    static T* GetInstance() { return s_base ? static_cast<T*>(s_base) : nullptr; }

protected:
    // The base part is kept and converted on access: while the base is being
    // built the object is not a T yet.
    utlSingleton() { s_base = this; }
    ~utlSingleton() { s_base = nullptr; }
    utlSingleton(const utlSingleton&) = delete;
    utlSingleton& operator=(const utlSingleton&) = delete;

private:
    static inline utlSingleton* s_base = nullptr;
};

template <class T>
class corSingleton : public utlSingleton<T> {
protected:
    corSingleton() = default;
    ~corSingleton() = default;
};

namespace Morvane
{
// The client's managers: the same pattern, reached by reference.
template <class T>
class Singleton {
public:
    static T& GetSingleton() { return *GetSingletonPtr(); }
    static T* GetSingletonPtr() { return s_base ? static_cast<T*>(s_base) : nullptr; }

protected:
    Singleton() { s_base = this; }
    ~Singleton() { s_base = nullptr; }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    static inline Singleton* s_base = nullptr;
};
} // namespace Morvane
