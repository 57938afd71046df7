/*
 * Wraps a critical section that is created and deleted in every case, but entered and left only
 * when locking is on.
 */
#include "ostrel2/thread/thrCriticalSection.h"

thrCriticalSection::thrCriticalSection(bool locking) : m_locking(locking)
{
    InitializeCriticalSection(&m_section);
}

thrCriticalSection::~thrCriticalSection() { DeleteCriticalSection(&m_section); }

void thrCriticalSection::Enter()
{
    if (m_locking)
        EnterCriticalSection(&m_section);
}

void thrCriticalSection::Leave()
{
    if (m_locking)
        LeaveCriticalSection(&m_section);
}
