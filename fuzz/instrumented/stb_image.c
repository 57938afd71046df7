/* stb_image's decoders compiled into the fuzz programs themselves, so that
   they carry coverage feedback; these definitions take precedence over the
   shared library's. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
