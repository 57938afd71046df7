#pragma once
// The process-wide threading switch. It is off at process start; while it is
// off no lazily created mutex or condition comes into existence and locking
// one that does not exist does nothing. The client turns it on before it
// starts any worker thread and off after the last one has ended.

void thrEnableThreading();
void thrDisableThreading();
bool thrIsThreadingEnabled();

enum { thrThreadingOn = 1, thrThreadingOff = 2 };
// Mode 1 turns the switch on, 2 off, anything else leaves it; returns the
// resulting state.
bool thrSetThreading(int mode);
