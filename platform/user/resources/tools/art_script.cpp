#include "art_script.h"

#include <algorithm>
#include <cctype>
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

    // Row-major 0x00RRGGBB.
    std::vector<uint32_t> Pixels() const
    {
        std::vector<uint32_t> out;
        for (const Rgb& p : m_pixels) {
            auto v = [](double c) { return uint32_t(std::lround(std::clamp(c, 0.0, 255.0))); };
            out.push_back(v(p.r) << 16 | v(p.g) << 8 | v(p.b));
        }
        return out;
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

// A 5 x 7 glyph font for short labels: seven rows per character, bit 4 the leftmost column.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    { 'A', { 0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 } }, { 'B', { 0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E } },
    { 'C', { 0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E } }, { 'D', { 0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E } },
    { 'E', { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F } }, { 'F', { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10 } },
    { 'G', { 0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F } }, { 'H', { 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 } },
    { 'I', { 0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E } }, { 'J', { 0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C } },
    { 'K', { 0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11 } }, { 'L', { 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F } },
    { 'M', { 0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11 } }, { 'N', { 0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11 } },
    { 'O', { 0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E } }, { 'P', { 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10 } },
    { 'Q', { 0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D } }, { 'R', { 0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11 } },
    { 'S', { 0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E } }, { 'T', { 0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04 } },
    { 'U', { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E } }, { 'V', { 0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04 } },
    { 'W', { 0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A } }, { 'X', { 0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11 } },
    { 'Y', { 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04 } }, { 'Z', { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F } },
    { '0', { 0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E } }, { '1', { 0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E } },
    { '2', { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F } }, { '3', { 0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E } },
    { '4', { 0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02 } }, { '5', { 0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E } },
    { '6', { 0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E } }, { '7', { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08 } },
    { '8', { 0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E } }, { '9', { 0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C } },
    { '-', { 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00 } }, { '.', { 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C } },
    { '/', { 0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10 } }, { '>', { 0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08 } },
    { '+', { 0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00 } }, { ' ', { 0, 0, 0, 0, 0, 0, 0 } },
};

const Glyph* FindGlyph(char c)
{
    c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kFont) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

// Label text at (x, y), each glyph cell `scale` pixels square, one empty column between characters.
bool TextShape(const std::vector<double>& n, const std::string& text, Inside& inside)
{
    for (char c : text) {
        if (FindGlyph(c) == nullptr) {
            return false;
        }
    }
    inside = [=](double x, double y) {
        const double scale = n[2];
        const int col = int(std::floor((x - n[0]) / scale));
        const int row = int(std::floor((y - n[1]) / scale));
        if (col < 0 || row < 0 || row >= 7 || size_t(col / 6) >= text.size() || col % 6 == 5) {
            return false;
        }
        return ((FindGlyph(text[size_t(col / 6)])->rows[row] >> (4 - col % 6)) & 1) != 0;
    };
    return true;
}

// Which numbers of a drawing line are x and y coordinates, moved by a `use` offset: pairs from the start.
size_t CoordinateNumbers(const std::string& op)
{
    if (op == "line") {
        return 4;
    }
    if (op == "tri") {
        return 6;
    }
    return op == "fill" ? 0 : 2;
}

struct Words {
    std::vector<std::string> w;
};

Words Split(const std::string& raw)
{
    std::istringstream words(raw.substr(0, raw.find('#')));
    Words out;
    for (std::string word; words >> word;) {
        out.w.push_back(word);
    }
    return out;
}

// The pictures of one look: its base drawing and, for an animated look, each frame's own lines on top.
struct LookLines {
    int width = 0;
    int height = 0;
    int bits = 24;
    struct Line {
        std::vector<std::string> w;
        double dx = 0;
        double dy = 0;
        bool hard = false;
        int number = 0;
    };
    std::vector<Line> base;
    std::vector<std::vector<Line>> frames;
    std::vector<int> delays;
};

}  // namespace

namespace {

// Reads the script: checks every line, keeps the parts, and collects the lines of the look named `look`
// with the parts it uses spread out in place.
bool ReadLook(const std::string& script, const std::string& look, LookLines& out, std::string& error)
{
    std::istringstream lines(script);
    std::string line;
    int lineNumber = 0;
    enum class In { Nothing, OtherLook, Look, Part } in = In::Nothing;
    bool found = false;
    bool hard = false;
    std::map<std::string, std::vector<LookLines::Line>> parts;
    std::vector<LookLines::Line>* part = nullptr;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    auto target = [&]() -> std::vector<LookLines::Line>& { return out.frames.empty() ? out.base : out.frames.back(); };
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::vector<std::string> w = Split(line).w;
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
            const bool mine = !found && w[1] == look;   // the whole script is checked, the first such look drawn
            found = found || mine;
            in = mine ? In::Look : In::OtherLook;
            hard = false;
            if (mine) {
                out.width = width;
                out.height = height;
                out.bits = std::atoi(w[4].c_str());
            }
            continue;
        }
        if (w[0] == "part") {
            if (w.size() != 2 || parts.count(w[1]) != 0) {
                return fail("part NAME, once per name");
            }
            part = &parts[w[1]];
            in = In::Part;
            hard = false;
            continue;
        }
        if (w[0] == "soft" || w[0] == "hard") {
            hard = w[0] == "hard";
            continue;
        }
        if (w[0] == "frame") {
            int delay = 0;
            if (w.size() != 2 || (delay = std::atoi(w[1].c_str())) <= 0 || delay > 65535 || in == In::Part) {
                return fail("frame DELAY, in a look");
            }
            if (in == In::Look) {
                out.frames.emplace_back();
                out.delays.push_back(delay);
            }
            continue;
        }
        if (in == In::Nothing) {
            return fail("drawing before the first look or part");
        }
        if (w[0] == "use") {
            double dx = 0;
            double dy = 0;
            if ((w.size() != 2 && w.size() != 4) || parts.count(w[1]) == 0) {
                return fail("use NAME [DX DY] of a part defined above");
            }
            if (w.size() == 4) {
                dx = std::strtod(w[2].c_str(), nullptr);
                dy = std::strtod(w[3].c_str(), nullptr);
            }
            std::vector<LookLines::Line>& to = in == In::Part ? *part : target();
            for (LookLines::Line l : parts[w[1]]) {
                l.dx += dx;
                l.dy += dy;
                if (in != In::OtherLook) {
                    to.push_back(l);
                }
            }
            continue;
        }
        // Check the line now, so a fault anywhere in the script is reported.
        const bool text = w[0] == "text";
        const size_t numbers = text ? 3 : w.size() - 2;
        if (w.size() < 2 || (text && w.size() < 6)) {
            return fail("cannot draw: " + line);
        }
        std::vector<double> n;
        for (size_t i = 1; i <= numbers; ++i) {
            char* end = nullptr;
            n.push_back(std::strtod(w[i].c_str(), &end));
            if (end == w[i].c_str() || *end != 0) {
                return fail("not a number: " + w[i]);
            }
        }
        Rgb colour {};
        Inside inside;
        std::string label;
        for (size_t i = 5; text && i < w.size(); ++i) {
            label += (i > 5 ? " " : "") + w[i];
        }
        const bool shaped = text ? TextShape(n, label, inside) && n[2] > 0 : Shape(w[0], n, inside);
        if (!ParseColour(text ? w[4] : w.back(), colour) || !shaped) {
            return fail("cannot draw: " + line);
        }
        const LookLines::Line parsed { .w = w, .hard = hard, .number = lineNumber };
        if (in == In::Part) {
            part->push_back(parsed);
        } else if (in == In::Look) {
            target().push_back(parsed);
        }
    }
    if (!found) {
        error = "no look named " + look;
        return false;
    }
    return true;
}

void Draw(Canvas& canvas, const std::vector<LookLines::Line>& lines)
{
    for (const LookLines::Line& l : lines) {
        const std::vector<std::string>& w = l.w;
        const bool text = w[0] == "text";
        const size_t count = text ? 3 : w.size() - 2;
        std::vector<double> n;
        for (size_t i = 1; i <= count; ++i) {
            n.push_back(std::strtod(w[i].c_str(), nullptr));
        }
        const size_t coordinates = text ? 2 : CoordinateNumbers(w[0]);
        for (size_t i = 0; i < coordinates && i < n.size(); ++i) {
            n[i] += i % 2 == 0 ? l.dx : l.dy;
        }
        Rgb colour {};
        Inside inside;
        std::string label;
        for (size_t i = 5; text && i < w.size(); ++i) {
            label += (i > 5 ? " " : "") + w[i];
        }
        ParseColour(text ? w[4] : w.back(), colour);
        if (text ? TextShape(n, label, inside) : Shape(w[0], n, inside)) {
            canvas.Paint(inside, colour, l.hard);
        }
    }
}

}  // namespace

bool DrawArt(const std::string& script, const std::string& look, Bytes& bmp, std::string& error)
{
    LookLines lines;
    if (!ReadLook(script, look, lines, error)) {
        return false;
    }
    Canvas canvas(lines.width, lines.height);
    Draw(canvas, lines.base);
    if (!lines.frames.empty()) {
        Draw(canvas, lines.frames.front());
    }
    bmp = canvas.Bmp(lines.bits);
    return true;
}

bool DrawArtGif(const std::string& script, const std::string& look, Bytes& gif, std::string& error)
{
    LookLines lines;
    if (!ReadLook(script, look, lines, error)) {
        return false;
    }
    if (lines.frames.empty()) {
        lines.frames.emplace_back();
        lines.delays.push_back(10);
    }
    std::vector<std::vector<uint32_t>> frames;
    for (const std::vector<LookLines::Line>& frame : lines.frames) {
        Canvas canvas(lines.width, lines.height);
        Draw(canvas, lines.base);
        Draw(canvas, frame);
        frames.push_back(canvas.Pixels());
    }
    gif = GifOfPixels(lines.width, lines.height, frames, lines.delays);
    return true;
}

}  // namespace sim::assets
