#pragma once
// The frontal face detector built a second time for processors with AVX2 and FMA, where it runs
// about twice as fast. It lives in a module of its own (so that none of its code, the library
// templates it instantiates included, can be taken by the rest of the program on a processor
// without those instructions) and is reached through these C functions only.
extern "C" {
// A detector, or null when it cannot be made.
void* nimbrelFastHogMake();
void* nimbrelFastHogCopy(const void* detector);
void nimbrelFastHogFree(void* detector);
// Finds faces in the grey picture: up to `most` boxes, each as left, top, width, height and
// score in `boxes`. Returns how many were found, -1 when there was no memory for the picture.
int nimbrelFastHogDetect(void* detector, const unsigned char* grey, int width, int height, int stride,
                         double* boxes, int most);
}
