// The fast search against the step-by-step one on targets and regions of any size and content.
#include "fuzzfile.h"
#include "matcher.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace nimbrel;
    Bytes in(data, size);
    MyTargetImage target;
    target.Width = in.range(1, 20);
    target.Height = in.range(1, 20);
    const int offsets = in.range(0, 16);
    target.Pixels.setSize(target.Width, target.Height);
    // Thirds from 0 to 255, the values a mean of three 8-bit channels can take.
    for (int x = 0; x < target.Width; ++x)
        for (int y = 0; y < target.Height; ++y)
            target.Pixels[x][y] = in.range(0, 765) / 3.0;
    PixelArray region;
    // Room for each compared offset: width 20 with 16 offsets gives 36 columns, and the placement
    // at offset 15 ends at column 34.
    region.setSize(target.Width + offsets, target.Height + offsets);
    for (int x = 0; x < region.columns(); ++x)
        for (int y = 0; y < region.rows(); ++y)
            region[x][y] = in.range(0, 765) / 3.0;
    // Has to follow the filling of the pixels, and comes before both searches so that they start
    // from the same statistics.
    TargetStats(target);
    PixelArray refMap, fastMap;
    locationarray m1, v1, m2, v2;
    const SearchResult ref = searchReference(target, region, offsets, refMap, m1, v1);
    const SearchResult fast = search(target, region, offsets, fastMap, m2, v2);
    for (int x = 0; x < offsets; ++x)
        for (int y = 0; y < offsets; ++y)
            if (!(std::abs(refMap[x][y] - fastMap[x][y]) <= 1e-9))
                __builtin_trap();
    if (!(std::abs(ref.best - fast.best) <= 1e-9))
        __builtin_trap();
    return 0;
}
