/*
 * Extends the counted handle with assignments that return the derived type, while acquiring and
 * releasing stay with the base's Set and destructor.
 */
#pragma once
// The core library's public form of the counted handle.
#include "ostrel2/util/utlRefCount.h"

template <class T>
class corRefHandle : public utlRefHandle<T> {
public:
    corRefHandle() = default;
    corRefHandle(T* object) : utlRefHandle<T>(object) {}
    corRefHandle(const corRefHandle&) = default;
    corRefHandle& operator=(T* object)
    {
        this->Set(object);
        return *this;
    }
    corRefHandle& operator=(const corRefHandle& other)
    {
        this->Set(other.Get());
        return *this;
    }
};
