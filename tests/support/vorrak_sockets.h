#pragma once
// The socket declarations the platform library's tests use.
#include "compat/winsock/winsock.h"
