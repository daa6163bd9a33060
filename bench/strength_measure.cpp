// How much of a face's identity a pixellation or blur of a given strength leaves, measured on
// the marked faces of a folder (FACES.tsv: file x y w h). Each face is disguised in its own
// photograph by the program's own effects, over its box as the renderer cuts it, at strengths
// given as a share of the box's shorter side; then, for each strength:
//  - "naive": the disguised face is matched by normalised correlation against every original
//    face; the share of faces whose best match is their own original;
//  - "detail": the same with the detail from 6 to 16 cycles across the face alone;
//  - "naive'" and "detail'": the same against the originals framed as another photograph would
//    frame them (the box a tenth larger, a tenth higher);
//  - "band": the share of the original's detail between 6 and 16 cycles across the face (the
//    band faces are told apart by) that the disguise keeps in place, as the projection of the
//    disguised face's band on the original's.
// Prints one line per effect and strength. Usage: bench_strength FACES_FOLDER
//
// On the 18 marked faces of the shared folder (shorter sides 37 to 90 px), for cells of a
// twelfth, a tenth, an eighth and a sixth of the side: detail 1.00, 0.94, 0.67, 0.61, band 0.38,
// 0.29, 0.24, 0.19, naive' 1.00, 1.00, 0.94, 0.89; for a blur of a sixteenth, a twelfth and an
// eighth: detail 0.72, 0.56, 0.44, band 0.20, 0.17, 0.15, naive' 0.89, 0.83, 0.61 (chance is
// 1/18 = 0.06). Detail' is about 0.3 to 0.5 for every strength, the undisguised face included:
// the band does not survive the other framing, so it tells nothing. The safe strengths in
// engine/disguisestrength.h follow from the rest.
#include "effects.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <cstdio>
#include <vector>

using namespace nimbrel;

namespace {

constexpr int kSide = 64; // faces are compared at this size

struct Face {
    QImage photo;
    QRect box;
};

using Grey = std::vector<double>;

// The box of `picture` as kSide x kSide grey levels.
Grey greyOf(const QImage& picture, const QRect& box)
{
    const QImage cut = picture.copy(box).scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
    Grey g(size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(cut.constScanLine(y));
        for (int x = 0; x < kSide; ++x)
            g[size_t(y * kSide + x)] = (qRed(row[x]) + qGreen(row[x]) + qBlue(row[x])) / 3.0;
    }
    return g;
}

double ncc(const Grey& a, const Grey& b)
{
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(a.size());
    mb /= double(b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

using Spectrum = std::vector<std::complex<double>>;

Spectrum dft(const Grey& g)
{
    const double pi = std::acos(-1.0);
    Spectrum rows(g.size()), out(g.size());
    for (int y = 0; y < kSide; ++y)
        for (int u = 0; u < kSide; ++u) {
            std::complex<double> s;
            for (int x = 0; x < kSide; ++x)
                s += g[size_t(y * kSide + x)] * std::polar(1.0, -2 * pi * u * x / kSide);
            rows[size_t(y * kSide + u)] = s;
        }
    for (int u = 0; u < kSide; ++u)
        for (int v = 0; v < kSide; ++v) {
            std::complex<double> s;
            for (int y = 0; y < kSide; ++y)
                s += rows[size_t(y * kSide + u)] * std::polar(1.0, -2 * pi * v * y / kSide);
            out[size_t(v * kSide + u)] = s;
        }
    return out;
}

bool inBand(int u, int v)
{
    const int fu = u <= kSide / 2 ? u : kSide - u;
    const int fv = v <= kSide / 2 ? v : kSide - v;
    const double f = std::sqrt(double(fu * fu + fv * fv));
    return f >= 6 && f <= 16;
}

// Normalised correlation of two faces' detail from 6 to 16 cycles across.
double bandCorrelation(const Spectrum& a, const Spectrum& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (int v = 0; v < kSide; ++v)
        for (int u = 0; u < kSide; ++u) {
            if (!inBand(u, v))
                continue;
            const size_t i = size_t(v * kSide + u);
            ab += (a[i] * std::conj(b[i])).real();
            aa += std::norm(a[i]);
            bb += std::norm(b[i]);
        }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The share of the original's energy from 6 to 16 cycles across the face kept in place.
double bandKept(const Spectrum& original, const Spectrum& disguised)
{
    double dot = 0, energy = 0;
    for (int v = 0; v < kSide; ++v)
        for (int u = 0; u < kSide; ++u) {
            const int fu = u <= kSide / 2 ? u : kSide - u;
            const int fv = v <= kSide / 2 ? v : kSide - v;
            const double f = std::sqrt(double(fu * fu + fv * fv));
            if (f < 6 || f > 16)
                continue;
            const size_t i = size_t(v * kSide + u);
            dot += (disguised[i] * std::conj(original[i])).real();
            energy += std::norm(original[i]);
        }
    return energy > 0 ? dot / energy : 0.0;
}

// The photograph with the face's box disguised as the renderer does: the patch cut, the effect
// painted on it, the patch put back.
QImage disguised(const Face& face, int effect, int value)
{
    QImage photo = face.photo;
    QImage patch = photo.copy(face.box);
    EffectInputs in;
    in.pixsize = value;
    in.blur = value;
    paintEffect(patch, effect, in);
    for (int y = 0; y < patch.height(); ++y)
        std::memcpy(photo.scanLine(face.box.top() + y) + 4 * face.box.left(), patch.constScanLine(y),
                    size_t(4 * patch.width()));
    return photo;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_strength FACES_FOLDER\n");
        return 1;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QFile tsv(dir.filePath(QStringLiteral("FACES.tsv")));
    if (!tsv.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no FACES.tsv in %s\n", argv[1]);
        return 1;
    }
    std::vector<Face> faces;
    QTextStream lines(&tsv);
    lines.readLine();
    while (!lines.atEnd()) {
        const QStringList f = lines.readLine().split(u'\t');
        if (f.size() != 5)
            continue;
        const QImage photo = QImage(dir.filePath(f[0])).convertToFormat(QImage::Format_RGB32);
        faces.push_back({photo, QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()).intersected(photo.rect())});
    }
    // The originals as the box holds them, and as another picture would frame them: no two
    // photographs line up, so the box is made a tenth larger and moved up by a tenth.
    std::vector<Grey> originals, framed;
    std::vector<Spectrum> spectra, framedSpectra;
    for (const Face& f : faces) {
        originals.push_back(greyOf(f.photo, f.box));
        spectra.push_back(dft(originals.back()));
        const QRect b = f.box;
        const QRect other = QRect(b.left() - b.width() / 20, b.top() - b.height() / 10 - b.height() / 20,
                                  b.width() + b.width() / 10, b.height() + b.height() / 10)
                                .intersected(f.photo.rect());
        framed.push_back(greyOf(f.photo, other));
        framedSpectra.push_back(dft(framed.back()));
    }
    int smallest = std::numeric_limits<int>::max(), largest = 0;
    for (const Face& f : faces) {
        smallest = std::min(smallest, std::min(f.box.width(), f.box.height()));
        largest = std::max(largest, std::min(f.box.width(), f.box.height()));
    }
    std::printf("%zu faces, shorter sides %d to %d px\n", faces.size(), smallest, largest);
    std::printf("effect     share   naive detail  band   naive' detail'\n");
    // Strengths as cells (or blur radii) per shorter side: the value is side / divisor.
    const double divisors[] = {32, 24, 16, 12, 10, 9, 8, 7, 6, 5, 4, 3};
    for (int effect : {int(EffectPixellate), int(EffectBlur)}) {
        for (double d : divisors) {
            std::vector<Grey> probes;
            std::vector<Spectrum> probeSpectra;
            double band = 0;
            for (size_t i = 0; i < faces.size(); ++i) {
                const int side = std::min(faces[i].box.width(), faces[i].box.height());
                const int value = std::max(1, int(std::lround(side / d)));
                probes.push_back(greyOf(disguised(faces[i], effect, value), faces[i].box));
                probeSpectra.push_back(dft(probes.back()));
                band += bandKept(spectra[i], probeSpectra.back());
            }
            // The share of faces whose best match among `gallery` is their own.
            const auto identified = [&](const auto& score, const auto& gallery) {
                int found = 0;
                for (size_t i = 0; i < faces.size(); ++i) {
                    size_t best = 0;
                    double value = -2;
                    for (size_t j = 0; j < faces.size(); ++j) {
                        const double v = score(i, gallery[j]);
                        if (v > value) {
                            value = v;
                            best = j;
                        }
                    }
                    found += best == i;
                }
                return found / double(faces.size());
            };
            const auto whole = [&](size_t i, const Grey& g) { return ncc(probes[i], g); };
            const auto detail = [&](size_t i, const Spectrum& g) { return bandCorrelation(probeSpectra[i], g); };
            std::printf("%-9s 1/%-5g %5.2f %6.2f %6.3f %6.2f %6.2f\n", effect == EffectPixellate ? "pixellate" : "blur",
                        d, identified(whole, originals), identified(detail, spectra), band / double(faces.size()),
                        identified(whole, framed), identified(detail, framedSpectra));
        }
    }
    return 0;
}
