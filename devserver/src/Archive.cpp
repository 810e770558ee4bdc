/*
 * Derives avatar traits from an image and packs them into zip archives held in memory.
 * DeriveTraits samples two colour regions and seeds a generator with the image's fingerprint, so
 * equal images give equal traits. CartoonArchive and RealisticArchive turn those traits into text,
 * meshes and textures and hand the entries to MakeZip, whose empty result on failure they pass on.
 * SyntheticSelfie works the other way, painting chosen colours where DeriveTraits samples them.
 * Nothing is kept between calls.
 */
#include "Archive.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#ifdef VELK_DEVSERVER_HAS_SHAPE_MODEL
#include "velk/shape_model/Eigenvalues.h"
#include "velk/text/Number.h"
#endif

namespace velk::devserver {

namespace {

// Deterministic generator (splitmix64) seeded by the image fingerprint.
struct Random {
    // Advances with every draw, so the order and number of draws are part of the output: inserting
    // one changes all values drawn after it.
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and divides by 2^53, so the result is exact in a double and lies in
    // [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
    // Roughly normal: the sum of four uniforms, centred and scaled to unit variance.
    double Normal() {
        // Four uniforms have mean 2 and variance 4/12 = 1/3, hence the 2.0 and the factor sqrt(3).
        // Results stay within about 3.46 of zero.
        return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * std::sqrt(3.0);
    }
};

double Round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// Known ends of the model's table; the middle is interpolated on a log scale.
const double kHead[] = {10,     4.1116, 2.2365,  1.8517,  1.6681,  1.2582,  1.228,  1.0126,
                        0.9431, 0.9048, 0.80288, 0.69104, 0.66703, 0.65022, 0.6284, 0.61346};
// The last four components, 396 to 399.
const double kTail[] = {0.010488, 0.010423, 0.010382, 0.010269};

// Expects k in 0..399, which ShapeSpread checks first. Between the tables t runs from 1/381 at k =
// 16 towards 1 at k = 396; k = 142 gives t = 127/381 = 1/3 and a spread of about 0.158.
double FallbackSpread(int k) {
    if (k < 16) return kHead[k];
    if (k >= kShapeComponents - 4) return kTail[k - (kShapeComponents - 4)];
    double t = static_cast<double>(k - 15) / static_cast<double>((kShapeComponents - 4) - 15);
    return std::exp(std::log(kHead[15]) + t * (std::log(kTail[0]) - std::log(kHead[15])));
}

}  // namespace

double ShapeSpread(int k) {
    if (k < 0 || k >= kShapeComponents) return 0.0;
#ifdef VELK_DEVSERVER_HAS_SHAPE_MODEL
    const auto& table = velk::shape_model::Eigenvalues();
    // A table shorter than kShapeComponents is allowed: components past its end take the fallback
    // values.
    if (static_cast<size_t>(k) < table.size()) return table[static_cast<size_t>(k)];
#endif
    return FallbackSpread(k);
}

AvatarTraits DeriveTraits(const RgbImage& image, const std::string& genderHint) {
    AvatarTraits traits;
    Random random{Fingerprint(image)};
    auto skin = MeanColor(image, 0.38, 0.42, 0.62, 0.62);  // centre of the face region
    auto hair = MeanColor(image, 0.25, 0.0, 0.75, 0.12);   // top band
    traits.skinRgb = skin;
    traits.hairRgb = hair;

    // This draw happens with or without a hint, and a hint draws once more. A hinted avatar
    // therefore differs from an unhinted one of the same image in its later random values too, not
    // just in gender. Hinted values land in 0.85..0.95 or 0.05..0.15, well clear of the 0.5
    // threshold.
    double male = random.Uniform();
    if (genderHint == "male") male = 0.85 + 0.1 * random.Uniform();
    if (genderHint == "female") male = 0.05 + 0.1 * random.Uniform();
    traits.male = male > 0.5;

    // Hair colour scores from the sampled band: brightness and saturation.
    double r = hair[0] / 255.0, g = hair[1] / 255.0, b = hair[2] / 255.0;
    double maxc = std::max({r, g, b}), minc = std::min({r, g, b});
    // Pure black has maxc 0; the test avoids dividing by it.
    double brightness = (r + g + b) / 3.0, saturation = maxc > 0 ? (maxc - minc) / maxc : 0.0;
    // Falls to 0 once brightness reaches 1/3; brightness 0.2 gives 0.4.
    double black = std::clamp(1.0 - brightness * 3.0, 0.0, 1.0);
    // Blond needs both brightness and some saturation, and a band with more blue than red keeps
    // 0.3 of it. Hair (200, 170, 110) has brightness 0.627 and saturation 0.45, which gives blond
    // 0.444.
    double blond = std::clamp((brightness - 0.45) * 2.5, 0.0, 1.0) *
                   std::clamp(saturation * 3.0, 0.0, 1.0) * (r >= b ? 1.0 : 0.3);
    double gray = std::clamp((brightness - 0.4) * 2.0, 0.0, 1.0) *
                  std::clamp(1.0 - saturation * 4.0, 0.0, 1.0);
    // Brown takes what the other three leave. For the (200, 170, 110) example black and gray are
    // 0, so brown is 0.556 and scores 0.113 against -0.113 for blond.
    double brown = std::clamp(1.0 - black - blond - gray, 0.0, 1.0);

    double noBeard = traits.male ? random.Uniform() : 0.9 + 0.1 * random.Uniform();
    // Goatee and mustache are shares of what noBeard leaves, so neither can pass 0.5 unless
    // noBeard is below 0.5. Their scores are thus not positive together with a positive No_Beard.
    double goatee = traits.male ? (1.0 - noBeard) * random.Uniform() : 0.02 * random.Uniform();
    double mustache = traits.male ? (1.0 - noBeard) * random.Uniform() : 0.02 * random.Uniform();
    double sideburns = traits.male ? 0.6 * random.Uniform() : 0.02 * random.Uniform();
    // Stays below 0.3, so the Bald score stays negative. Men use two draws here and women one,
    // which shifts the draws that follow.
    double bald = traits.male ? 0.3 * random.Uniform() * random.Uniform() : 0.01 * random.Uniform();

    // Scores are signed confidences in -1..1 (0 undecided): the app treats a score above its
    // threshold, 0 by default, as the attribute being present.
    auto score = [](double p) { return Round3(2.0 * p - 1.0); };
    Json attributes = Json::object();
    attributes["Male"] = score(male);
    attributes["No_Beard"] = score(noBeard);
    // These three statements still draw from the generator, so reordering them changes the
    // results.
    attributes["Eyeglasses"] = score(0.6 * random.Uniform() * random.Uniform());
    attributes["Wavy_Hair"] = score(random.Uniform());
    attributes["Bangs"] = score(random.Uniform() * (traits.male ? 0.6 : 1.0));
    attributes["Bald"] = score(bald);
    attributes["Goatee"] = score(goatee);
    attributes["Mustache"] = score(mustache);
    attributes["Sideburns"] = score(sideburns);
    attributes["Black_Hair"] = score(black);
    attributes["Blond_Hair"] = score(blond);
    attributes["Brown_Hair"] = score(brown);
    attributes["Gray_Hair"] = score(gray);
    // The colour arrays hold red first; the indices are reversed to store blue first.
    attributes["hair_bgr"] = Json::array({hair[2], hair[1], hair[0]});
    attributes["skin_bgr"] = Json::array({skin[2], skin[1], skin[0]});
    attributes["gender"] = traits.male ? "male" : "female";
    traits.attributes = std::move(attributes);

    // Coefficients of plausible size: about half a spread, rarely beyond two.
    traits.shape.resize(kShapeComponents);
    for (int k = 0; k < kShapeComponents; ++k) {
        double z = std::clamp(random.Normal() * 0.5, -2.0, 2.0);
        // ShapeSpread draws nothing, so a different spread table rescales the coefficients without
        // changing z. With the fallback table, z = 0.5 at k = 0 gives 5.0.
        traits.shape[static_cast<size_t>(k)] = z * ShapeSpread(k);
    }
    return traits;
}

std::string ShapeParamText(const std::vector<double>& shape) {
    std::string text;
    // The local string does not hide the text namespace, because a name before :: is looked up
    // among namespaces and types. The last line ends in a newline too.
    for (double value : shape) text += text::FixedPoint(value, 6) + "\n";
    return text;
}

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source) return {};
    // The archive takes over one reference to the source and zip_close releases it. This extra
    // reference keeps the source alive so the finished bytes can be read back.
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(source);
        return {};
    }
    bool ok = true;
    for (const auto& [name, data] : entries) {
        // The final 0 leaves ownership of the bytes with the caller. libzip reads them at
        // zip_close, so the entries must stay unchanged until then.
        zip_source_t* file = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (!file ||
            zip_file_add(archive, name.c_str(), file, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // A successful zip_file_add takes ownership of the file source; after a failed one it
            // still has to be freed here.
            if (file) zip_source_free(file);
            ok = false;
            break;
        }
    }
    if (!ok || zip_close(archive) != 0) {
        if (ok) zip_discard(archive);
        zip_source_free(source);
        return {};
    }
    std::string bytes;
    zip_stat_t stat;
    if (zip_source_open(source) == 0) {
        if (zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            bytes.resize(stat.size);
            // A short read clears the buffer, so callers get the whole archive or an empty string,
            // not a truncated one.
            if (zip_source_read(source, bytes.data(), stat.size) !=
                static_cast<zip_int64_t>(stat.size))
                bytes.clear();
        }
        zip_source_close(source);
    }
    zip_source_free(source);
    return bytes;
}

std::string CartoonArchive(const AvatarTraits& traits) {
    return MakeZip({{"attribute.json", json::Pretty(traits.attributes)},
                    {"shape.param", ShapeParamText(traits.shape)}});
}

namespace {

// A UV sphere as an OBJ text: positions, texture coordinates, normals and triangles whose
// corners carry all three indices.
std::string SphereObj(double radius, double cx, double cy, double cz, int rings, int segments) {
    std::string text = "# generated by velk-devserver\n";
    // Nine int indices with their separators need at most 111 characters, so a face line fits.
    char line[160];
    for (int i = 0; i <= rings; ++i) {
        double theta = M_PI * i / rings;
        // Runs to j == segments inclusive: the last column repeats the first one's positions with
        // texture coordinate 1 instead of 0, so the texture does not wrap backwards across the
        // seam.
        for (int j = 0; j <= segments; ++j) {
            double phi = 2.0 * M_PI * j / segments;
            double nx = std::sin(theta) * std::cos(phi), ny = std::cos(theta),
                   nz = std::sin(theta) * std::sin(phi);
            text += "v " + text::FixedPoint(cx + radius * nx, 5) + " " +
                    text::FixedPoint(cy + radius * ny, 5) + " " +
                    text::FixedPoint(cz + radius * nz, 5) + "\n";
            text += "vt " + text::FixedPoint(static_cast<double>(j) / segments, 5) + " " +
                    text::FixedPoint(1.0 - static_cast<double>(i) / rings, 5) + "\n";
            text += "vn " + text::FixedPoint(nx, 5) + " " + text::FixedPoint(ny, 5) + " " +
                    text::FixedPoint(nz, 5) + "\n";
        }
    }
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            // OBJ indices start at 1, and b lies one ring below a. With 16 segments, i = 1 and j =
            // 2 give a = 20 and b = 37, hence triangles 20-37-21 and 21-37-38. One index serves
            // all three attributes because the loop above writes one of each per vertex.
            int a = i * (segments + 1) + j + 1, b = a + segments + 1;
            std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b,
                          a + 1, a + 1, a + 1);
            text += line;
            std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a + 1, a + 1, a + 1,
                          b, b, b, b + 1, b + 1, b + 1);
            text += line;
        }
    }
    return text;
}

std::string Texture(std::array<int, 3> rgb, int size) {
    RgbImage image;
    image.width = image.height = size;
    image.pixels.resize(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Shade ranges from 0.70 to 1.0, so the pattern darkens but never brightens: a
            // component of 200 varies between 140 and 200.
            double shade = 0.85 + 0.15 * std::sin(x * 0.2) * std::cos(y * 0.2);
            for (int c = 0; c < 3; ++c)
                image.pixels[(static_cast<size_t>(y) * size + x) * 3 + c] = static_cast<uint8_t>(
                    std::clamp(rgb[static_cast<size_t>(c)] * shade, 0.0, 255.0));
        }
    }
    return EncodeJpeg(image);
}

}  // namespace

std::string RealisticArchive(const AvatarTraits& traits) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back("attribute.json", json::Pretty(traits.attributes));
    // One component per line in the order blue, green, red, as in hair_bgr.
    entries.emplace_back("hair_color.txt", std::to_string(traits.hairRgb[2]) + "\n" +
                                               std::to_string(traits.hairRgb[1]) + "\n" +
                                               std::to_string(traits.hairRgb[0]) + "\n");
    const std::string head = SphereObj(10.0, 0, 160, 0, 12, 16);
    const std::string teeth = SphereObj(2.0, 0, 156, 6, 4, 8);
    // The eye centre is about 8.85 from the head centre, so with radius 1.2 it just breaks the
    // head's surface at 10. The teeth stay inside.
    const std::string eyeL = SphereObj(1.2, 3.2, 162, 8, 6, 8);
    const std::string eyeR = SphereObj(1.2, -3.2, 162, 8, 6, 8);
    const std::string skinTex = Texture(traits.skinRgb, 64);
    // Both folders are written whatever traits.male says, with identical contents; the gender
    // shows in attribute.json alone.
    for (const char* folder : {"bs0701_Male/", "bs1701_Female/"}) {
        std::string f = folder;
        entries.emplace_back(f + "head.obj", head);
        entries.emplace_back(f + "teeth.obj", teeth);
        entries.emplace_back(f + "l_eyeBall.obj", eyeL);
        entries.emplace_back(f + "r_eyeBall.obj", eyeR);
        entries.emplace_back(f + "tex_head_diff_2048_02_03.jpg", skinTex);
        entries.emplace_back(f + "tex_hand_diff_512_02_03.jpg", skinTex);
        entries.emplace_back(f + "tex_body_diff_1024_02_03.jpg", skinTex);
    }
    return MakeZip(entries);
}

// The hair band covers the top 20% of the height and the face ellipse encloses the central region,
// so DeriveTraits samples pure hair and skin colour from the unencoded image.
RgbImage SyntheticSelfie(std::array<int, 3> skin, std::array<int, 3> hair, int size) {
    RgbImage image;
    image.width = image.height = size;
    image.format = "jpeg";
    image.pixels.resize(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double dx = (x - size / 2.0) / (size * 0.3), dy = (y - size * 0.55) / (size * 0.38);
            std::array<int, 3> c = {200, 210, 225};  // background
            // Tested before the ellipse, whose top reaches up to 0.17 of the height and would
            // otherwise cut into the hair band.
            if (y < size * 0.2)
                c = hair;
            else if (dx * dx + dy * dy < 1.0)
                c = skin;
            // Stored without clamping, so skin and hair components must lie in 0..255.
            for (int k = 0; k < 3; ++k)
                image.pixels[(static_cast<size_t>(y) * size + x) * 3 + k] =
                    static_cast<uint8_t>(c[static_cast<size_t>(k)]);
        }
    }
    return image;
}

}  // namespace velk::devserver
