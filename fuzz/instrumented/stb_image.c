/* stb_image's decoders compiled into the fuzz programs themselves, so that
   they carry coverage feedback; these definitions take precedence over the
   shared library's. JPEG files are decoded by the system JPEG library
   (compat/gdi/jpeg.cpp), so this copy leaves its own JPEG decoder out. */
#define STBI_NO_JPEG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
