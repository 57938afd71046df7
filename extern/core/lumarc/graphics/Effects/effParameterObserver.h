#pragma once
// A watcher of the parameter values instances are given: what each writer
// sends and in what order, which the block itself cannot show (a later
// value overwrites an earlier one, an unchanged one leaves no trace). One
// process-wide watcher, none by default; without one a set costs a single
// test of a null pointer. Main thread only, like the setters it watches.
class effEffectImpl;

class effParameterObserver {
public:
    // After every set of a value or texture parameter of any instance
    // (vectors, colours, matrices and raw values alike, changed or not);
    // not for a set refused for a bad index.
    virtual void OnParameterSet(const effEffectImpl& instance, int index) = 0;

protected:
    ~effParameterObserver() = default;
};

// Installs the watcher (null removes it); the previous one.
effParameterObserver* effSetParameterObserver(effParameterObserver* observer);
