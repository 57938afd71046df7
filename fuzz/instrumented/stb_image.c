/* stb_image's decoders compiled into the fuzz programs themselves, so that
   they carry coverage feedback; these definitions take precedence over the
   shared library's. The JPEG decoder is left out until its open fault is
   mended (crafted Huffman codes index its symbol table out of bounds, or
   fail its assert: see fuzz/README.md); JPEG input then fails to decode. */
#define STBI_NO_JPEG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
