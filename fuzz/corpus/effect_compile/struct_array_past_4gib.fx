struct A { float4x4 a, b, c, d; };
struct B { A a, b, c, d; };
struct C { B a, b, c, d; };
struct D { C a, b, c, d; };
struct E { D a, b, c, d; };
struct F { E a, b, c, d; };
struct G { F a, b, c, d; };
struct H { G g; float x; };
#define Z8 0, 0, 0, 0, 0, 0, 0, 0
#define Z64 Z8, Z8, Z8, Z8, Z8, Z8, Z8, Z8
#define Z512 Z64, Z64, Z64, Z64, Z64, Z64, Z64, Z64
#define Z4096 Z512, Z512, Z512, Z512, Z512, Z512, Z512, Z512
H h[4096] = { Z4096, 0 };
