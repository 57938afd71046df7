#pragma once
// The socket declarations the platform library's sources build on.
#include "compat/winsock/winsock.h"
