/*
 * Holds a connection's encryptor and key exchanger, each with a flag telling whether it must be
 * deleted here when replaced, dropped or destroyed with the holder.
 */
#include "shared/mv/net/connection.h"

#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"

namespace Morvane {

ConnectionCiphers::~ConnectionCiphers()
{
    if (m_encryptorOwned)
        delete encryptor;
    if (m_exchangerOwned)
        delete exchanger;
}

void ConnectionCiphers::SetEncryptor(Encryptor* e, bool owned)
{
    // Setting the same pointer again must not delete it; only the ownership flag changes.
    if (m_encryptorOwned && encryptor != e)
        delete encryptor;
    encryptor = e;
    m_encryptorOwned = owned;
}

void ConnectionCiphers::SetKeyExchanger(KeyExchanger* x, bool owned)
{
    if (m_exchangerOwned && exchanger != x)
        delete exchanger;
    exchanger = x;
    m_exchangerOwned = owned;
}

void ConnectionCiphers::DropKeyExchanger()
{
    if (m_exchangerOwned) {
        delete exchanger;
        exchanger = nullptr;
        m_exchangerOwned = false;
    }
}

}  // namespace Morvane
