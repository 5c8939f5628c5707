// The one place where the stb image reader is compiled for the capture server: BMP only, since
// libpng and TurboJPEG read the other two within their headers' bounds.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb_image.h>
