// Writes the demo's assets: the map (map.x and its texture map.bmp), the sky (sky.bmp), the shot
// globe's texture (earth.bmp) and the fire seed (fire.bmp). The output depends on nothing but
// this file, so every build produces the same bytes.
//
// usage: assetgen OUTPUT_FOLDER
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Noise: value noise over an integer hash, optionally periodic in x so that a texture wrapped
// around a cylinder or a globe has no seam.

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<uint32_t>(x) * 0x85EBCA6Bu;
    h = (h ^ (h >> 13)) * 0xC2B2AE35u;
    h ^= static_cast<uint32_t>(y) * 0x27D4EB2Fu;
    h = (h ^ (h >> 15)) * 0x165667B1u;
    return h ^ (h >> 16);
}

double Lattice(int32_t x, int32_t y, uint32_t seed, int32_t periodX) {
    if (periodX > 0) {
        x %= periodX;
        if (x < 0) x += periodX;
    }
    return (Hash(x, y, seed) & 0xFFFFFF) / double(0xFFFFFF);
}

double Smooth(double t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// Value noise in [0, 1]; periodX > 0 makes it repeat every periodX units in x.
double ValueNoise(double x, double y, uint32_t seed, int32_t periodX = 0) {
    double fx = std::floor(x), fy = std::floor(y);
    int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    double tx = Smooth(x - fx), ty = Smooth(y - fy);
    double a = Lattice(ix, iy, seed, periodX), b = Lattice(ix + 1, iy, seed, periodX);
    double c = Lattice(ix, iy + 1, seed, periodX), d = Lattice(ix + 1, iy + 1, seed, periodX);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of octaves, normalised to [0, 1]. With periodX > 0 every octave repeats within it.
double Fbm(double x, double y, int octaves, uint32_t seed, int32_t periodX = 0) {
    double sum = 0, amplitude = 1, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * ValueNoise(x, y, seed + 101u * i, periodX);
        total += amplitude;
        amplitude *= 0.5;
        x *= 2;
        y *= 2;
        periodX *= 2;
    }
    return sum / total;
}

double Clamp01(double v) {
    return std::min(1.0, std::max(0.0, v));
}
double SmoothStep(double e0, double e1, double v) {
    double t = Clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

struct Rgb {
    double r, g, b;
};
Rgb Mix(const Rgb& a, const Rgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb Scale(const Rgb& a, double s) {
    return {a.r * s, a.g * s, a.b * s};
}

// ---------------------------------------------------------------------------------------------
// 24-bit bottom-up BMP.

class Image {
  public:
    Image(int width, int height) : width_(width), height_(height), pixels_(width * height) {}
    int width() const { return width_; }
    int height() const { return height_; }
    void Set(int x, int y, const Rgb& c) { pixels_[y * width_ + x] = c; }

    bool WriteBmp(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const uint32_t rowBytes = (width_ * 3 + 3) & ~3u;
        const uint32_t dataBytes = rowBytes * height_;
        uint8_t header[54] = {'B', 'M'};
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                header[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put32(2, 54 + dataBytes);
        put32(10, 54);
        put32(14, 40);
        put32(18, width_);
        put32(22, height_);
        header[26] = 1;  // planes
        header[28] = 24; // bits per pixel
        put32(34, dataBytes);
        put32(38, 2835); // 72 dpi
        put32(42, 2835);
        bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
        std::vector<uint8_t> row(rowBytes, 0);
        for (int y = height_ - 1; y >= 0 && ok; --y) {
            for (int x = 0; x < width_; ++x) {
                const Rgb& c = pixels_[y * width_ + x];
                row[x * 3 + 0] = Byte(c.b);
                row[x * 3 + 1] = Byte(c.g);
                row[x * 3 + 2] = Byte(c.r);
            }
            ok = std::fwrite(row.data(), 1, rowBytes, f) == rowBytes;
        }
        return std::fclose(f) == 0 && ok;
    }

  private:
    static uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0)); }
    int width_, height_;
    std::vector<Rgb> pixels_;
};

// ---------------------------------------------------------------------------------------------
// The map: a valley of low rolling hills inside a bank, on a disc of radius 5.55 around the
// origin, a single height per (x, z) so that the camera under the map sees all of it.
//
// The orbit lets the eye go anywhere at height 0.5 or more within 5 of the axis, so inside the
// sky (radius 5) the ground stays below 0.45: no camera ends up under it looking at faces it
// cannot see. The ground runs on past the sky's foot, so that its open bottom never shows and
// every pixel of every view is sky or ground. Towards the rim it rises onto a bank at about
// 0.4: there the camera under the map, whose view widens with height, still sees every piece
// of ground that lies inside the sky, so all ground in any view has burn-map coordinates
// inside the burn map. Only the bank's outer strip, hidden behind the sky from every camera,
// reaches outside the burn map, where no mark can be recorded; and the ground ends well short
// of the corners of the under-map view, so the burn map's corner texels never take a mark.

constexpr double kMapRadius = 5.55;
constexpr int kMapRings = 37;
constexpr int kMapSegments = 80;

double MapHeight(double x, double z) {
    const double r = std::sqrt(x * x + z * z);
    const double a = std::atan2(z, x);
    // Two broad hills and a low saddle in the valley.
    const double hills = 0.3 * std::exp(-((x - 1.3) * (x - 1.3) + (z + 0.9) * (z + 0.9)) / 1.4) +
                         0.24 * std::exp(-((x + 1.6) * (x + 1.6) + (z - 1.2) * (z - 1.2)) / 1.1) +
                         0.07 * std::exp(-((x + 0.3 * z - 0.2) * (x + 0.3 * z - 0.2)) / 0.4);
    const double rough = Fbm(x * 0.6 + 17.0, z * 0.6 + 5.0, 5, 7u);
    const double valley = hills * (1.0 - SmoothStep(2.6, 3.8, r)) + 0.05 + 0.14 * (rough - 0.42);
    // The bank's crest varies a little around the rim, periodic in the angle.
    const double crest = 0.39 + 0.04 * Fbm(a / (2 * kPi) * 9.0, 0.5, 3, 11u, 9) +
                         0.01 * Fbm(x * 1.3 + 3.0, z * 1.3 + 9.0, 3, 29u);
    const double bank = SmoothStep(3.6, 4.8, r);
    const double h = valley * (1.0 - bank) + crest * bank;
    return std::min(0.44, std::max(0.0, h));
}

// The burn map's layout: the point as the camera under the map sees it, u mirrored as the
// accumulation quad mirrors it. tan(pi/7) is half the under-map camera's field of view.
void BurnMapUv(double x, double y, double z, double* u, double* v) {
    const double scale = 2.0 * (y + 10.0) * std::tan(kPi / 7.0);
    *u = 0.5 + x / scale;
    *v = 0.5 - z / scale;
}

struct MapVertex {
    double x, y, z, u, v, nx, ny, nz;
};

// relief > 1 exaggerates the slopes, for shading that the low hills alone would not give.
void MapNormal(double x, double z, double* nx, double* ny, double* nz, double relief = 1.0) {
    const double e = 0.02;
    double dx = relief * (MapHeight(x + e, z) - MapHeight(x - e, z)) / (2 * e);
    double dz = relief * (MapHeight(x, z + e) - MapHeight(x, z - e)) / (2 * e);
    double len = std::sqrt(dx * dx + 1 + dz * dz);
    *nx = -dx / len;
    *ny = 1 / len;
    *nz = -dz / len;
}

std::vector<MapVertex> MapVertices() {
    std::vector<MapVertex> out;
    auto add = [&](double x, double z) {
        MapVertex mv{};
        mv.x = x;
        mv.z = z;
        mv.y = MapHeight(x, z);
        BurnMapUv(mv.x, mv.y, mv.z, &mv.u, &mv.v);
        MapNormal(x, z, &mv.nx, &mv.ny, &mv.nz);
        out.push_back(mv);
    };
    add(0, 0);
    for (int ring = 1; ring <= kMapRings; ++ring) {
        double r = kMapRadius * ring / kMapRings;
        for (int s = 0; s < kMapSegments; ++s) {
            double a = 2 * kPi * s / kMapSegments;
            add(r * std::cos(a), r * std::sin(a));
        }
    }
    return out;
}

// Faces wound clockwise when seen from above (Direct3D's front faces), so that the main camera
// sees their fronts and the camera under the map sees their backs.
std::vector<int> MapFaces() {
    std::vector<int> faces;
    auto ringVertex = [](int ring, int s) {
        return 1 + (ring - 1) * kMapSegments + s % kMapSegments;
    };
    for (int s = 0; s < kMapSegments; ++s) {
        faces.insert(faces.end(), {0, ringVertex(1, s + 1), ringVertex(1, s)});
    }
    for (int ring = 1; ring < kMapRings; ++ring) {
        for (int s = 0; s < kMapSegments; ++s) {
            int a = ringVertex(ring, s), b = ringVertex(ring, s + 1);
            int c = ringVertex(ring + 1, s), d = ringVertex(ring + 1, s + 1);
            faces.insert(faces.end(), {a, b, c});
            faces.insert(faces.end(), {b, d, c});
        }
    }
    return faces;
}

bool WriteMapX(const std::string& path) {
    std::vector<MapVertex> vertices = MapVertices();
    std::vector<int> faces = MapFaces();
    const size_t faceCount = faces.size() / 3;
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "xof 0303txt 0032\n\n// Brandwake's map: a valley of low hills inside a bank, "
                    "heights 0 to 0.44.\n");
    std::fprintf(f, "Mesh Island {\n %zu;\n", vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i)
        std::fprintf(f, " %.6f;%.6f;%.6f;%s\n", vertices[i].x, vertices[i].y, vertices[i].z,
                     i + 1 < vertices.size() ? "," : ";");
    std::fprintf(f, " %zu;\n", faceCount);
    for (size_t i = 0; i < faceCount; ++i)
        std::fprintf(f, " 3;%d,%d,%d;%s\n", faces[3 * i], faces[3 * i + 1], faces[3 * i + 2],
                     i + 1 < faceCount ? "," : ";");
    std::fprintf(f, "\n MeshNormals {\n  %zu;\n", vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i)
        std::fprintf(f, "  %.6f;%.6f;%.6f;%s\n", vertices[i].nx, vertices[i].ny, vertices[i].nz,
                     i + 1 < vertices.size() ? "," : ";");
    std::fprintf(f, "  %zu;\n", faceCount);
    for (size_t i = 0; i < faceCount; ++i)
        std::fprintf(f, "  3;%d,%d,%d;%s\n", faces[3 * i], faces[3 * i + 1], faces[3 * i + 2],
                     i + 1 < faceCount ? "," : ";");
    std::fprintf(f, " }\n\n MeshTextureCoords {\n  %zu;\n", vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i)
        std::fprintf(f, "  %.6f;%.6f;%s\n", vertices[i].u, vertices[i].v,
                     i + 1 < vertices.size() ? "," : ";");
    std::fprintf(f, " }\n\n MeshMaterialList {\n  1;\n  %zu;\n", faceCount);
    for (size_t i = 0; i < faceCount; ++i)
        std::fprintf(f, "  0%s\n", i + 1 < faceCount ? "," : ";");
    std::fprintf(f, "  Material {\n   1.000000;1.000000;1.000000;1.000000;;\n   0.000000;\n"
                    "   0.000000;0.000000;0.000000;;\n   0.000000;0.000000;0.000000;;\n"
                    "   TextureFilename {\n    \"map.bmp\";\n   }\n  }\n }\n}\n");
    return std::fclose(f) == 0;
}

// The map's texture in the burn map's layout. Each texel is traced back to the ground point
// that lands on it (the layout depends on the height, so the height is found by iteration) and
// coloured by height and slope, with the sunlight baked in.
Image MapTexture() {
    const int size = 512;
    Image img(size, size);
    const double tanHalf = std::tan(kPi / 7.0);
    const Rgb sand{0.78, 0.70, 0.50}, grass{0.30, 0.52, 0.20}, meadow{0.48, 0.60, 0.25},
        rock{0.50, 0.45, 0.40}, earth{0.42, 0.33, 0.22};
    // Light from the upper left, as the sky's bright side suggests.
    double lx = -0.45, ly = 0.8, lz = 0.4;
    double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    lx /= ll, ly /= ll, lz /= ll;
    for (int ty = 0; ty < size; ++ty) {
        for (int tx = 0; tx < size; ++tx) {
            double u = (tx + 0.5) / size, v = (ty + 0.5) / size;
            double y = 0, x = 0, z = 0;
            for (int it = 0; it < 6; ++it) {
                double scale = 2.0 * (y + 10.0) * tanHalf;
                x = (u - 0.5) * scale;
                z = (0.5 - v) * scale;
                y = MapHeight(x, z);
            }
            double nx, ny, nz;
            MapNormal(x, z, &nx, &ny, &nz, 2.5);
            double detail = Fbm(x * 3.0, z * 3.0, 4, 31u);
            double fine = Fbm(x * 14.0, z * 14.0, 3, 47u);
            Rgb c = Mix(grass, meadow, SmoothStep(0.3, 0.7, Fbm(x * 0.9, z * 0.9, 3, 13u)));
            c = Mix(c, earth, SmoothStep(0.55, 0.75, detail) * 0.6);
            c = Mix(c, sand, 1.0 - SmoothStep(0.0, 0.04, y));
            double slope = 1.0 - ny;
            c = Mix(c, rock, SmoothStep(0.18, 0.35, slope + 0.15 * (detail - 0.5)));
            // Hilltops and the bank's crest dry out to bare earth and stone.
            c = Mix(c, Mix(earth, rock, 0.5), SmoothStep(0.34, 0.43, y) * 0.55);
            c = Scale(c, 0.85 + 0.3 * fine);
            double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
            c = Scale(c, 0.35 + 0.75 * diffuse);
            img.Set(tx, ty, c);
        }
    }
    return img;
}

// ---------------------------------------------------------------------------------------------
// The sky: wraps once around the cylinder (u = angle / 2 pi), v 0 at the top ring (height 10)
// and 1 at the ground ring. Every pattern repeats exactly once across the width: no seam.

Image SkyTexture() {
    const int width = 1024, height = 512;
    Image img(width, height);
    const Rgb zenith{0.08, 0.16, 0.42}, high{0.24, 0.42, 0.75}, horizon{0.93, 0.66, 0.45},
        glow{1.0, 0.85, 0.55}, farHills{0.30, 0.33, 0.45}, nearHills{0.18, 0.22, 0.28};
    for (int py = 0; py < height; ++py) {
        double v = (py + 0.5) / height; // 0 top, 1 ground
        for (int px = 0; px < width; ++px) {
            double u = (px + 0.5) / width;
            double a = 2 * kPi * u;
            Rgb c = Mix(zenith, high, SmoothStep(0.0, 0.55, v));
            c = Mix(c, horizon, SmoothStep(0.55, 0.9, v));
            // The sun's glow on one side of the sky.
            double sunSide = 0.5 + 0.5 * std::cos(a - 2.4);
            c = Mix(c, glow, SmoothStep(0.6, 0.92, v) * std::pow(sunSide, 6.0) * 0.8);
            // Clouds, drifting bands periodic in u.
            double cloud = Fbm(u * 8.0, v * 10.0, 5, 3u, 8);
            double band = SmoothStep(0.15, 0.45, v) * (1.0 - SmoothStep(0.7, 0.85, v));
            double cover = SmoothStep(0.5, 0.72, cloud) * band;
            Rgb cloudColour =
                Mix(Rgb{0.95, 0.93, 0.95}, Rgb{1.0, 0.78, 0.62}, SmoothStep(0.4, 0.8, v));
            cloudColour = Scale(cloudColour, 0.8 + 0.25 * sunSide);
            c = Mix(c, cloudColour, cover * 0.85);
            // Two rows of distant hills above the ground ring (v 1 is height 0, v 0.85 is 1.5).
            double far = 0.91 - 0.06 * Fbm(u * 6.0, 1.5, 4, 19u, 6);
            double near = 0.95 - 0.04 * Fbm(u * 11.0, 4.5, 4, 23u, 11);
            if (v > far) c = Mix(farHills, c, 0.25 * (1.0 - SmoothStep(far, far + 0.02, v)));
            if (v > near) c = Mix(nearHills, farHills, 0.3 * (1.0 - SmoothStep(near, 1.0, v)));
            img.Set(px, py, c);
        }
    }
    return img;
}

// ---------------------------------------------------------------------------------------------
// The globe: an equirectangular little earth, u with longitude (periodic), v 0 at the north
// pole and 1 at the south pole.

Image EarthTexture() {
    const int width = 256, height = 128;
    Image img(width, height);
    const Rgb deep{0.02, 0.10, 0.35}, shallow{0.08, 0.35, 0.62}, green{0.18, 0.45, 0.14},
        desert{0.72, 0.62, 0.38}, ice{0.95, 0.97, 1.0};
    for (int py = 0; py < height; ++py) {
        double v = (py + 0.5) / height;
        double latitude = (0.5 - v) * kPi;
        for (int px = 0; px < width; ++px) {
            double u = (px + 0.5) / width;
            double land = Fbm(u * 6.0, v * 3.0, 5, 61u, 6);
            double dry = Fbm(u * 10.0, v * 5.0, 3, 67u, 10);
            Rgb c = Mix(deep, shallow, SmoothStep(0.35, 0.52, land));
            if (land > 0.52) {
                c = Mix(green, desert,
                        SmoothStep(0.45, 0.7, dry) * (1.0 - std::fabs(latitude) / 1.6));
            }
            double polar = SmoothStep(1.1, 1.3, std::fabs(latitude) + 0.1 * (dry - 0.5));
            c = Mix(c, ice, polar);
            double cloud = SmoothStep(0.6, 0.8, Fbm(u * 12.0, v * 6.0, 4, 71u, 12));
            c = Mix(c, ice, cloud * 0.6);
            img.Set(px, py, c);
        }
    }
    return img;
}

// ---------------------------------------------------------------------------------------------
// The fire seed: 128 by 128 (the size of the fire pattern), a flame-coloured noise of hot cores
// and dark gaps at several scales, so that every cut of the fold mesh carries contrast.

Image FireTexture() {
    const int size = 128;
    Image img(size, size);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double x = px / double(size), y = py / double(size);
            double n = Fbm(x * 8.0, y * 8.0, 5, 89u, 8);
            double sparks = Lattice(px, py, 97u, 0);
            double heat = SmoothStep(0.42, 0.8, n);
            if (sparks > 0.985) heat = std::max(heat, 0.9);
            // Black, deep red, orange, yellow, pale yellow.
            Rgb c = Mix(Rgb{0, 0, 0}, Rgb{0.55, 0.05, 0.0}, SmoothStep(0.0, 0.3, heat));
            c = Mix(c, Rgb{0.95, 0.35, 0.02}, SmoothStep(0.3, 0.6, heat));
            c = Mix(c, Rgb{1.0, 0.8, 0.15}, SmoothStep(0.6, 0.85, heat));
            c = Mix(c, Rgb{1.0, 0.97, 0.7}, SmoothStep(0.85, 1.0, heat));
            img.Set(px, py, c);
        }
    }
    return img;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: assetgen OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    struct {
        const char* name;
        bool ok;
    } results[] = {
        {"map.x", WriteMapX(dir + "map.x")},
        {"map.bmp", MapTexture().WriteBmp(dir + "map.bmp")},
        {"sky.bmp", SkyTexture().WriteBmp(dir + "sky.bmp")},
        {"earth.bmp", EarthTexture().WriteBmp(dir + "earth.bmp")},
        {"fire.bmp", FireTexture().WriteBmp(dir + "fire.bmp")},
    };
    int status = 0;
    for (const auto& r : results) {
        if (!r.ok) {
            std::fprintf(stderr, "assetgen: cannot write %s%s\n", dir.c_str(), r.name);
            status = 1;
        }
    }
    return status;
}
