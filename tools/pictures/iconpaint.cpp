// iconpaint: draws the program's 128 × 128 picture — an open book on a
// teal tile with an orange arrow pointing down into it — and writes it as
// an XPM image with two characters per pixel.
//
//   iconpaint src/gui/tomeferry.xpm
//
// The picture is drawn at four times the size and scaled down, so edges are
// smooth; colours are then rounded just enough to fit the XPM codes. The
// output is committed; run this again only to change the picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Size = 128;
constexpr int Scale = 4;  // sub-samples per pixel along each axis
constexpr double Pi = 3.14159265358979323846;

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

Rgba rgb(int hex) {
    return Rgba{((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0,
                1.0};
}

Rgba mix(const Rgba& from, const Rgba& to, double t) {
    return Rgba{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
                from.b + (to.b - from.b) * t, 1.0};
}

// ---- shapes, in picture pixels (0..128), tested at sub-sample centres ----

bool inRoundedTile(double x, double y) {
    const double lo = 4, hi = 124, radius = 22;
    if (x < lo || x > hi || y < lo || y > hi) return false;
    double cx = std::clamp(x, lo + radius, hi - radius);
    double cy = std::clamp(y, lo + radius, hi - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// 0 at the spine, 1 at the outer edge of either page.
double pageSpan(double x) { return std::fabs(x - 64) / 46.0; }

// The top edge of the pages: rising from the spine, falling to the edge.
double pageTop(double x) { return 50 - 13 * std::sin(Pi * 0.8 * pageSpan(x)); }

bool inPages(double x, double y) {
    if (pageSpan(x) > 1) return false;
    return y >= pageTop(x) && y <= pageTop(x) + 50;
}

bool inCover(double x, double y) {
    double span = std::fabs(x - 64) / 50.0;
    if (span > 1) return false;
    double top = 54 - 13 * std::sin(Pi * 0.8 * span);
    return y >= top && y <= top + 52;
}

bool inTextLine(double x, double y) {
    double span = pageSpan(x);
    if (span < 0.22 || span > 0.86) return false;
    double below = y - pageTop(x);
    for (int line = 0; line < 5; ++line) {
        double lineTop = 12 + 7.5 * line;
        if (below >= lineTop && below <= lineTop + 2.2) return true;
    }
    return false;
}

bool inSpine(double x, double y) {
    return std::fabs(x - 64) <= 1.0 && y >= pageTop(64) && y <= pageTop(64) + 50;
}

// The arrow, grown by `grow` pixels on every side (for its outline).
bool inArrow(double x, double y, double grow) {
    bool shaft = std::fabs(x - 64) <= 8 + grow && y >= 12 - grow && y <= 58;
    double apex = 86 + grow * 1.9;
    double base = 54 - grow;
    double halfWidth = 25 + grow * 1.9;
    bool head = false;
    if (y >= base && y <= apex) {
        double t = (apex - y) / (apex - base);  // 1 at the base, 0 at the apex
        head = std::fabs(x - 64) <= halfWidth * t;
    }
    return shaft || head;
}

// The colour of one sub-sample: layers painted back to front.
Rgba sample(double x, double y) {
    Rgba c;  // transparent
    if (inRoundedTile(x, y)) c = mix(rgb(0x2a8fa3), rgb(0x12505f), (y - 4) / 120.0);
    if (inCover(x, y)) c = mix(rgb(0xb3421f), rgb(0x7a2812), pageSpan(x));
    if (inPages(x, y)) {
        // Pages darken towards the spine, where they curve into the binding.
        c = mix(rgb(0xd9d0bc), rgb(0xfffaf0), std::min(1.0, pageSpan(x) * 3));
        if (inTextLine(x, y)) c = rgb(0xa9bcc8);
        if (inSpine(x, y)) c = rgb(0x8a7f6a);
    }
    if (inArrow(x, y, 2.6)) c = rgb(0x0d3b47);
    if (inArrow(x, y, 0)) c = mix(rgb(0xffb347), rgb(0xf07c12), (y - 12) / 74.0);
    return c;
}

// One picture pixel: the average of its sub-samples, colour weighted by
// coverage.
Rgba pixel(int px, int py) {
    Rgba sum;
    for (int sy = 0; sy < Scale; ++sy) {
        for (int sx = 0; sx < Scale; ++sx) {
            Rgba s = sample(px + (sx + 0.5) / Scale, py + (sy + 0.5) / Scale);
            sum.r += s.r * s.a;
            sum.g += s.g * s.a;
            sum.b += s.b * s.a;
            sum.a += s.a;
        }
    }
    if (sum.a > 0) {
        sum.r /= sum.a;
        sum.g /= sum.a;
        sum.b /= sum.a;
    }
    sum.a /= Scale * Scale;
    return sum;
}

// XPM has on/off transparency only: a pixel is drawn when at least half of
// it is covered. Colour channels are rounded to multiples of `step`.
int colourKey(const Rgba& p, int step) {
    if (p.a < 0.5) return -1;
    auto channel = [step](double v) {
        int c = static_cast<int>(std::lround(v * 255));
        return std::min(255, (c + step / 2) / step * step);
    };
    return (channel(p.r) << 16) | (channel(p.g) << 8) | channel(p.b);
}

const std::string CodeChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";

std::string code(size_t index) {
    return std::string(1, CodeChars[index / CodeChars.size()]) +
           CodeChars[index % CodeChars.size()];
}

std::string hexColour(int key) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(key) & 0xffffffu);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: iconpaint OUTPUT.xpm\n";
        return 2;
    }
    std::vector<Rgba> pixels;
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) pixels.push_back(pixel(x, y));

    // The finest rounding whose colours (and "None") fit the two-character codes.
    const size_t maxCodes = CodeChars.size() * CodeChars.size();
    std::map<int, size_t> codes;
    for (int step = 1;; ++step) {
        codes.clear();
        for (const Rgba& p : pixels) codes.emplace(colourKey(p, step), 0);
        if (codes.size() <= maxCodes) {
            size_t next = 0;
            for (auto& entry : codes) entry.second = next++;
            std::vector<std::string> rows;
            std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
            out << "/* XPM */\n"
                << "/* Tomeferry's picture, drawn by tools/pictures/iconpaint.cpp. */\n"
                << "static const char* const tomeferry_xpm[] = {\n"
                << "\"" << Size << " " << Size << " " << codes.size() << " 2\",\n";
            for (const auto& entry : codes)
                out << "\"" << code(entry.second) << " c "
                    << (entry.first < 0 ? std::string("None") : hexColour(entry.first))
                    << "\",\n";
            for (int y = 0; y < Size; ++y) {
                out << "\"";
                for (int x = 0; x < Size; ++x)
                    out << code(codes[colourKey(pixels[y * Size + x], step)]);
                out << (y + 1 < Size ? "\",\n" : "\"\n");
            }
            out << "};\n";
            if (!out) {
                std::cerr << "iconpaint: cannot write " << argv[1] << "\n";
                return 1;
            }
            std::cout << "iconpaint: " << codes.size() << " colours (rounded to " << step
                      << ")\n";
            return 0;
        }
    }
}
