// The matcher's searches declared in matcher.h: every offset at once through a Fourier transform,
// and a handful of offsets summed directly.
#include "matcher.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace nimbrel {

namespace {

using Wide = long double;

std::atomic<int> g_threads{0};

int threadsToUse()
{
    const int asked = g_threads.load();
    if (asked > 0)
        return asked;
    return int(std::max(std::thread::hardware_concurrency(), 1u));
}

// A transform length >= n that is fast: the smallest product of 2, 3, 5 and 7, or the next
// power of two where that is not much longer (powers of two transform fastest by far).
int fastLength(int n)
{
    int smooth = std::max(n, 1);
    for (;; ++smooth) {
        int r = smooth;
        for (int p : {2, 3, 5, 7})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            break;
    }
    int power = 1;
    while (power < n)
        power *= 2;
    return power * 5 <= smooth * 6 ? power : smooth;
}

// Memory from FFTW's allocator (aligned as its plans expect), grown when needed and kept.
template <typename T> class FftwArray {
public:
    ~FftwArray() { fftw_free(m_data); }
    T* get(size_t n)
    {
        if (n > m_size) {
            fftw_free(m_data);
            m_data = n > SIZE_MAX / sizeof(T) ? nullptr : static_cast<T*>(fftw_malloc(sizeof(T) * n));
            m_size = m_data ? n : 0;
            if (!m_data)
                throw std::bad_alloc();
        }
        return m_data;
    }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
};

// A forward and an inverse real transform of one size, planned once and kept: the search run
// asks for the same size frame after frame.
struct Plans {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
};

std::mutex g_planLock; // FFTW's planner is not reentrant
std::map<std::pair<int, int>, Plans> g_plans;

Plans plansFor(int n0, int n1)
{
    std::lock_guard<std::mutex> hold(g_planLock);
    auto it = g_plans.find({n0, n1});
    if (it != g_plans.end())
        return it->second;
    FftwArray<double> in;
    FftwArray<fftw_complex> out;
    const size_t real = size_t(n0) * size_t(n1);
    const size_t spectrum = size_t(n0) * size_t(n1 / 2 + 1);
    // Measuring finds a faster plan; the time limit keeps the first search of a size short.
    fftw_set_timelimit(0.25);
    Plans p;
    p.forward = fftw_plan_dft_r2c_2d(n0, n1, in.get(real), out.get(spectrum), FFTW_MEASURE);
    p.inverse = fftw_plan_dft_c2r_2d(n0, n1, out.get(spectrum), in.get(real), FFTW_MEASURE);
    if (!p.forward || !p.inverse) {
        if (p.forward)
            fftw_destroy_plan(p.forward);
        if (p.inverse)
            fftw_destroy_plan(p.inverse);
        throw std::bad_alloc();
    }
    g_plans.emplace(std::make_pair(n0, n1), p);
    return p;
}

// One helper thread, started at the first search that can use it and kept for the next.
class Helper {
public:
    ~Helper()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_quit = true;
            }
            m_wake.notify_one();
            m_thread.join();
        }
    }
    void start(std::function<void()> job)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
        m_job = std::move(job);
        m_done = false;
        hold.unlock();
        m_wake.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_finished.wait(hold, [this] { return m_done; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_wake.wait(hold, [this] { return m_quit || m_job; });
            if (m_quit)
                return;
            std::function<void()> job = std::move(m_job);
            m_job = nullptr;
            hold.unlock();
            job();
            hold.lock();
            m_done = true;
            m_finished.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake, m_finished;
    std::function<void()> m_job;
    bool m_done = true;
    bool m_quit = false;
    std::thread m_thread;
};

// Everything one search needs beside its inputs, kept between searches of the same thread.
struct Workspace {
    FftwArray<double> regionReal, targetReal;
    FftwArray<fftw_complex> regionSpectrum, targetSpectrum;
    std::vector<int64_t> colSum, colSquares, rowSum, rowSquares;
    std::vector<Wide> colSumWide, colSquaresWide, rowSumWide, rowSquaresWide;
    std::vector<double> means, vars;
    Helper helper;
};

// Sums over the column and row stretches of the windows, from which the running window
// statistics follow. Grey levels from a bitmap are thirds of whole numbers; their sums are
// kept exact as whole numbers of thirds (ninths for squares). Any other values are summed in
// extended precision.
template <typename Sum> struct StretchSums {
    const Sum* colSum;
    const Sum* colSquares;
    const Sum* rowSum;
    const Sum* rowSquares;
    int stride; // prefix entries per column
    Wide unit;  // what one unit of a sum is worth
    Wide squareUnit;
    int W, H;

    Wide column(const Sum* prefix, int c, int y) const
    {
        const Sum* p = prefix + size_t(c) * stride;
        return Wide(p[y + H] - p[y]);
    }
};

// Prefix sums down each column, and sums along each row of the first W columns, of the values
// and their squares. With whole numbers of thirds the sums are of 3 * value; false when a value
// is not such a number.
template <typename Sum>
bool prefixSums(const PixelArray& region, int usedW, int usedH, int W, std::vector<Sum>& colSum,
                std::vector<Sum>& colSquares, std::vector<Sum>& rowSum, std::vector<Sum>& rowSquares)
{
    const size_t stride = size_t(usedH) + 1;
    colSum.resize(size_t(usedW) * stride);
    colSquares.resize(size_t(usedW) * stride);
    rowSum.assign(size_t(usedH), Sum(0));
    rowSquares.assign(size_t(usedH), Sum(0));
    for (int c = 0; c < usedW; ++c) {
        const double* column = region[c];
        Sum* s = colSum.data() + size_t(c) * stride;
        Sum* q = colSquares.data() + size_t(c) * stride;
        s[0] = q[0] = Sum(0);
        for (int k = 0; k < usedH; ++k) {
            Sum v;
            if constexpr (std::is_integral_v<Sum>) {
                const double t = column[k] * 3.0;
                if (!(std::abs(t) <= 1.0e6))
                    return false;
                v = Sum(t);
                if (double(v) != t || double(v) / 3.0 != column[k])
                    return false;
            } else {
                v = Sum(column[k]);
            }
            s[k + 1] = s[k] + v;
            q[k + 1] = q[k] + v * v;
        }
        if (c < W) {
            for (int k = 0; k < usedH; ++k) {
                rowSum[k] += s[k + 1] - s[k];
                rowSquares[k] += q[k + 1] - q[k];
            }
        }
    }
    return true;
}

// The window statistics of every offset, along the scan's chain, each floored at 1.0 as the
// chain goes: means and vars are n x n, row by row.
template <typename Sum>
void chainStatistics(const StretchSums<Sum>& sums, int n, double* means, double* vars)
{
    const int W = sums.W;
    const int H = sums.H;
    const Wide N = Wide(int64_t(W) * int64_t(H));
    auto floored = [](Wide v) { return double(std::max(v, Wide(1.0))); };

    // The first window in full.
    Wide s = 0.0L, q = 0.0L;
    for (int j = 0; j < W; ++j) {
        s += sums.column(sums.colSum, j, 0);
        q += sums.column(sums.colSquares, j, 0);
    }
    s *= sums.unit;
    q *= sums.squareUnit;
    double m0 = floored(s / N);
    double v0 = floored((q - 2.0L * Wide(m0) * s + N * Wide(m0) * Wide(m0)) / N);

    for (int y = 0; y < n; ++y) {
        if (y > 0) {
            const double mold = m0;
            const Wide d = Wide(sums.rowSum[y - 1 + H] - sums.rowSum[y - 1]) * sums.unit;
            m0 = floored(Wide(mold) + d / N);
            const Wide d2 = Wide(sums.rowSquares[y - 1 + H] - sums.rowSquares[y - 1]) * sums.squareUnit;
            v0 = floored(Wide(v0) + d2 / N - Wide(m0) * m0 + Wide(mold) * mold);
        }
        double* rowMeans = means + size_t(y) * n;
        double* rowVars = vars + size_t(y) * n;
        rowMeans[0] = m0;
        rowVars[0] = v0;
        double mold = m0, vold = v0;
        for (int x = 1; x < n; ++x) {
            const Wide d = (sums.column(sums.colSum, x - 1 + W, y) - sums.column(sums.colSum, x - 1, y)) * sums.unit;
            const double m = floored(Wide(mold) + d / N);
            const Wide d2 = (sums.column(sums.colSquares, x - 1 + W, y) - sums.column(sums.colSquares, x - 1, y))
                            * sums.squareUnit;
            const double v = floored(Wide(vold) + d2 / N - Wide(m) * m + Wide(mold) * mold);
            rowMeans[x] = m;
            rowVars[x] = v;
            mold = m;
            vold = v;
        }
    }
}

void windowStatistics(Workspace& ws, const PixelArray& region, int usedW, int usedH, int W, int H, int n)
{
    ws.means.resize(size_t(n) * n);
    ws.vars.resize(size_t(n) * n);
    if (prefixSums<int64_t>(region, usedW, usedH, W, ws.colSum, ws.colSquares, ws.rowSum, ws.rowSquares)) {
        const StretchSums<int64_t> sums{ws.colSum.data(), ws.colSquares.data(), ws.rowSum.data(), ws.rowSquares.data(),
                                        usedH + 1, 1.0L / 3.0L, 1.0L / 9.0L, W, H};
        chainStatistics(sums, n, ws.means.data(), ws.vars.data());
    } else {
        prefixSums<Wide>(region, usedW, usedH, W, ws.colSumWide, ws.colSquaresWide, ws.rowSumWide,
                         ws.rowSquaresWide);
        const StretchSums<Wide> sums{ws.colSumWide.data(), ws.colSquaresWide.data(), ws.rowSumWide.data(),
                                     ws.rowSquaresWide.data(), usedH + 1, 1.0L, 1.0L, W, H};
        chainStatistics(sums, n, ws.means.data(), ws.vars.data());
    }
}

} // namespace

void setSearchThreads(int threads)
{
    g_threads.store(std::max(threads, 0));
}

SearchResult search(const MyTargetImage& target, const PixelArray& region, int offsets, PixelArray& corrmap,
                    locationarray& windowmeans, locationarray& windowvars)
{
    SearchResult result;
    const int W = target.Width;
    const int H = target.Height;
    if (offsets <= 0 || W <= 0 || H <= 0)
        return result;
    const int n = offsets;
    const int usedW = W + n - 1; // columns and rows of the region that some window covers
    const int usedH = H + n - 1;
    const double N = double(int64_t(W) * int64_t(H));
    corrmap.setSize(n, n);
    windowmeans.resize(size_t(n));
    windowvars.resize(size_t(n));

    thread_local Workspace ws;
    const int n0 = fastLength(usedW);
    const int n1 = fastLength(usedH);
    const size_t real = size_t(n0) * size_t(n1);
    const size_t spectrum = size_t(n0) * size_t(n1 / 2 + 1);
    const Plans plans = plansFor(n0, n1);
    double* regionReal = ws.regionReal.get(real);
    double* targetReal = ws.targetReal.get(real);
    fftw_complex* regionSpectrum = ws.regionSpectrum.get(spectrum);
    fftw_complex* targetSpectrum = ws.targetSpectrum.get(spectrum);

    // The covariance sum at (x, y) is the sum of (T - mean) * R over the window less the window
    // mean times the sum of (T - mean); the first part, for all offsets at once, is a
    // correlation done in the frequency domain.
    double centredSum = 0.0;
    auto transformTarget = [&] {
        for (int j = 0; j < W; ++j) {
            const double* column = target.Pixels[j];
            double* out = targetReal + size_t(j) * n1;
            for (int i = 0; i < H; ++i)
                out[i] = column[i] - target.Mean;
            std::fill(out + H, out + n1, 0.0);
        }
        std::fill(targetReal + size_t(W) * n1, targetReal + real, 0.0);
        double s = 0.0;
        for (int j = 0; j < W; ++j)
            for (int i = 0; i < H; ++i)
                s += targetReal[size_t(j) * n1 + i];
        centredSum = s;
        fftw_execute_dft_r2c(plans.forward, targetReal, targetSpectrum);
    };
    auto transformRegion = [&] {
        for (int x = 0; x < usedW; ++x) {
            double* out = regionReal + size_t(x) * n1;
            std::copy_n(region[x], usedH, out);
            std::fill(out + usedH, out + n1, 0.0);
        }
        std::fill(regionReal + size_t(usedW) * n1, regionReal + real, 0.0);
        fftw_execute_dft_r2c(plans.forward, regionReal, regionSpectrum);
    };

    // Small searches are over before a second thread would have started.
    if (threadsToUse() > 1 && real >= 160 * 160) {
        ws.helper.start(transformRegion);
        try {
            transformTarget();
            windowStatistics(ws, region, usedW, usedH, W, H, n);
        } catch (...) {
            // The helper works on this workspace: it must be done before the failure goes on.
            ws.helper.wait();
            throw;
        }
        ws.helper.wait();
    } else {
        transformTarget();
        transformRegion();
        windowStatistics(ws, region, usedW, usedH, W, H, n);
    }

    // conj(T) * R, back to space: element (x, y) is the sum over the window at (x, y).
    auto* r = reinterpret_cast<std::complex<double>*>(regionSpectrum);
    const auto* t = reinterpret_cast<const std::complex<double>*>(targetSpectrum);
    for (size_t k = 0; k < spectrum; ++k)
        r[k] *= std::conj(t[k]);
    fftw_execute_dft_c2r(plans.inverse, regionSpectrum, regionReal);
    const double scale = 1.0 / double(real);

    for (int y = 0; y < n; ++y) {
        const double* rowMeans = ws.means.data() + size_t(y) * n;
        const double* rowVars = ws.vars.data() + size_t(y) * n;
        for (int x = 0; x < n; ++x) {
            const double cov = regionReal[size_t(x) * n1 + y] * scale - rowMeans[x] * centredSum;
            const double denominator = std::sqrt(target.Variance * rowVars[x]) * N;
            const double c = denominator == 0.0 ? 0.0 : cov / denominator;
            corrmap[x][y] = c;
            if (c > result.best) {
                result.best = c;
                result.bx = x;
                result.by = y;
            }
        }
    }
    std::copy_n(ws.means.data() + size_t(n - 1) * n, n, windowmeans.begin());
    std::copy_n(ws.vars.data() + size_t(n - 1) * n, n, windowvars.begin());
    return result;
}

SearchResult searchNear(const MyTargetImage& target, const PixelArray& region, int offsets, PixelArray& corrmap,
                        locationarray& windowmeans, locationarray& windowvars)
{
    const int W = target.Width;
    const int H = target.Height;
    const int n = offsets;
    if (n <= 0 || W <= 0 || H <= 0 || n > kNearOffsets)
        return search(target, region, offsets, corrmap, windowmeans, windowvars);
    const double N = double(int64_t(W) * int64_t(H));
    thread_local std::vector<double> centred;
    centred.resize(size_t(W) * size_t(H));
    double centredSum = 0.0;
    for (int j = 0; j < W; ++j)
        for (int i = 0; i < H; ++i) {
            const double d = target.Pixels[j][i] - target.Mean;
            centred[size_t(j) * H + i] = d;
            centredSum += d;
        }
    SearchResult result;
    corrmap.setSize(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double sum = 0.0, squares = 0.0, products = 0.0;
            for (int j = 0; j < W; ++j) {
                const double* r = region[x + j] + y;
                const double* t = centred.data() + size_t(j) * H;
                for (int i = 0; i < H; ++i) {
                    const double v = r[i];
                    sum += v;
                    squares += v * v;
                    products += t[i] * v;
                }
            }
            const double mean = sum / N;
            const double variance = squares / N - mean * mean;
            // Near the floors the running statistics of search may differ from these.
            if (mean < 2.0 || variance < 2.0)
                return search(target, region, offsets, corrmap, windowmeans, windowvars);
            const double denominator = std::sqrt(target.Variance * variance) * N;
            const double c = denominator == 0.0 ? 0.0 : (products - mean * centredSum) / denominator;
            corrmap[x][y] = c;
            if (c > result.best) {
                result.best = c;
                result.bx = x;
                result.by = y;
            }
        }
    return result;
}

} // namespace nimbrel
