#define A(x) x
#if defined(SP_2) && A(2) > 1
float a = A(3);
#elif 0
#else
#endif
#include "y"
