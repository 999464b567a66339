#include "art_script.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace sim::assets {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSamples = 4;                      // per axis, for anti-aliased edges

struct Rgb { double r, g, b; };
using Inside = std::function<bool(double x, double y)>;

class Canvas {
public:
    Canvas(int w, int h) : m_w(w), m_h(h), m_pixels(size_t(w) * size_t(h), Rgb { 0, 0, 0 }) {}

    // Covers each pixel by the share of its sample points inside the shape (only its centre when hard).
    void Paint(const Inside& inside, Rgb c, bool hard)
    {
        for (int y = 0; y < m_h; ++y) {
            for (int x = 0; x < m_w; ++x) {
                int hits = 0;
                int total = 0;
                if (hard) {
                    hits = inside(x + 0.5, y + 0.5) ? 1 : 0;
                    total = 1;
                } else {
                    for (int j = 0; j < kSamples; ++j) {
                        for (int i = 0; i < kSamples; ++i) {
                            hits += inside(x + (i + 0.5) / kSamples, y + (j + 0.5) / kSamples) ? 1 : 0;
                        }
                    }
                    total = kSamples * kSamples;
                }
                if (hits == 0) {
                    continue;
                }
                const double a = double(hits) / total;
                Rgb& p = m_pixels[size_t(y) * size_t(m_w) + size_t(x)];
                p = { p.r + (c.r - p.r) * a, p.g + (c.g - p.g) * a, p.b + (c.b - p.b) * a };
            }
        }
    }

    Bytes Bmp(int bits) const
    {
        const int bytesPerPixel = bits / 8;
        const uint32_t stride = uint32_t((m_w * bytesPerPixel + 3) & ~3);
        const uint32_t image = stride * uint32_t(m_h);
        Bytes b;
        auto put16 = [&](uint32_t v) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        };
        auto put32 = [&](uint32_t v) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        };
        b.push_back('B');
        b.push_back('M');
        put32(54 + image);
        put32(0);
        put32(54);
        for (uint32_t v : { 40u, uint32_t(m_w), uint32_t(m_h) }) {
            put32(v);
        }
        put16(1);
        put16(uint32_t(bits));
        for (uint32_t v : { 0u, image, 3780u, 3780u, 0u, 0u }) {
            put32(v);
        }
        for (int y = m_h - 1; y >= 0; --y) {             // bottom-up rows
            Bytes row(stride, 0);
            for (int x = 0; x < m_w; ++x) {
                const Rgb& p = m_pixels[size_t(y) * size_t(m_w) + size_t(x)];
                uint8_t* out = &row[size_t(x * bytesPerPixel)];
                out[0] = uint8_t(std::lround(std::clamp(p.b, 0.0, 255.0)));
                out[1] = uint8_t(std::lround(std::clamp(p.g, 0.0, 255.0)));
                out[2] = uint8_t(std::lround(std::clamp(p.r, 0.0, 255.0)));
                if (bytesPerPixel == 4) {
                    out[3] = 0xFF;
                }
            }
            b.insert(b.end(), row.begin(), row.end());
        }
        return b;
    }

private:
    int m_w;
    int m_h;
    std::vector<Rgb> m_pixels;
};

bool ParseColour(const std::string& text, Rgb& out)
{
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    const unsigned long v = std::stoul(text, nullptr, 16);
    out = { double((v >> 16) & 0xFF), double((v >> 8) & 0xFF), double(v & 0xFF) };
    return true;
}

double Cross(double ax, double ay, double bx, double by, double px, double py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Distance from a point to the segment a-b.
double SegmentDistance(double ax, double ay, double bx, double by, double px, double py)
{
    const double vx = bx - ax;
    const double vy = by - ay;
    const double length2 = vx * vx + vy * vy;
    const double t = length2 > 0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

// The shape of one drawing line, from its numbers (the colour already taken off the end).
bool Shape(const std::string& op, const std::vector<double>& n, Inside& inside)
{
    auto count = [&](size_t k) { return n.size() == k; };
    if (op == "fill" && count(0)) {
        inside = [](double, double) { return true; };
    } else if (op == "rect" && count(4)) {
        inside = [=](double x, double y) { return x >= n[0] && x < n[0] + n[2] && y >= n[1] && y < n[1] + n[3]; };
    } else if (op == "rrect" && count(5)) {
        inside = [=](double x, double y) {
            const double r = std::min({ n[4], n[2] / 2, n[3] / 2 });
            const double cx = std::clamp(x, n[0] + r, n[0] + n[2] - r);
            const double cy = std::clamp(y, n[1] + r, n[1] + n[3] - r);
            return x >= n[0] && x < n[0] + n[2] && y >= n[1] && y < n[1] + n[3] && std::hypot(x - cx, y - cy) <= r;
        };
    } else if (op == "circle" && count(3)) {
        inside = [=](double x, double y) { return std::hypot(x - n[0], y - n[1]) <= n[2]; };
    } else if (op == "arc" && count(6)) {
        inside = [=](double x, double y) {
            const double d = std::hypot(x - n[0], y - n[1]);
            if (d > n[2] || d < n[2] - n[3]) {
                return false;
            }
            double angle = std::atan2(x - n[0], n[1] - y) * 180 / kPi;   // clockwise from up
            if (angle < 0) {
                angle += 360;
            }
            return n[4] <= n[5] ? angle >= n[4] && angle <= n[5] : angle >= n[4] || angle <= n[5];
        };
    } else if (op == "line" && count(5)) {
        inside = [=](double x, double y) { return SegmentDistance(n[0], n[1], n[2], n[3], x, y) <= n[4] / 2; };
    } else if (op == "tri" && count(6)) {
        inside = [=](double x, double y) {
            const double a = Cross(n[0], n[1], n[2], n[3], x, y);
            const double b = Cross(n[2], n[3], n[4], n[5], x, y);
            const double c = Cross(n[4], n[5], n[0], n[1], x, y);
            return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
        };
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool DrawArt(const std::string& script, const std::string& look, Bytes& bmp, std::string& error)
{
    std::istringstream lines(script);
    std::string line;
    int lineNumber = 0;
    bool inLook = false;
    bool found = false;
    bool hard = false;
    int bits = 24;
    Canvas canvas(0, 0);
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        if (w[0] == "look") {
            int width = 0;
            int height = 0;
            if (w.size() != 5 || (width = std::atoi(w[2].c_str())) <= 0 || (height = std::atoi(w[3].c_str())) <= 0 ||
                width > 4096 || height > 4096 || (w[4] != "24" && w[4] != "32")) {
                return fail("look NAME WIDTH HEIGHT 24|32");
            }
            inLook = !found && w[1] == look;       // the whole script is checked, the first such look drawn
            found = found || inLook;
            hard = false;
            if (inLook) {
                bits = std::atoi(w[4].c_str());
                canvas = Canvas(width, height);
            }
            continue;
        }
        if (w[0] == "soft" || w[0] == "hard") {
            hard = w[0] == "hard";
            continue;
        }
        Rgb colour {};
        std::vector<double> numbers;
        for (size_t i = 1; i + 1 < w.size(); ++i) {
            char* end = nullptr;
            numbers.push_back(std::strtod(w[i].c_str(), &end));
            if (end == w[i].c_str() || *end != 0) {
                return fail("not a number: " + w[i]);
            }
        }
        Inside inside;
        if (w.size() < 2 || !ParseColour(w.back(), colour) || !Shape(w[0], numbers, inside)) {
            return fail("cannot draw: " + line);
        }
        if (inLook) {
            canvas.Paint(inside, colour, hard);
        }
    }
    if (!found) {
        error = "no look named " + look;
        return false;
    }
    bmp = canvas.Bmp(bits);
    return true;
}

}  // namespace sim::assets
